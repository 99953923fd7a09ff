#include "IniRewrite.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

#include "INIArgument.h"

namespace {
bool fail(QString *error, const QString &text) {
  if (error != nullptr) *error = text;
  return false;
}

// The INI text of the new file, composed in a scratch file of the same name.
bool compose(const QString &name, const QString &entry, const QString &count_key, const QStringList &values,
             QByteArray *text, QString *error) {
  QTemporaryDir dir;
  if (!dir.isValid()) return fail(error, QStringLiteral("no temporary folder: %1").arg(dir.errorString()));
  const QString staged = dir.filePath(name);
  {
    QSettings settings(staged, QSettings::IniFormat);
    for (int r = 0; r < values.size(); ++r)
      if (!values[r].isNull()) settings.setValue(QStringLiteral("%1%2/value").arg(entry).arg(r), values[r]);
    settings.setValue(count_key, QString::number(values.size()));
    settings.sync();
    if (settings.status() != QSettings::NoError) return fail(error, QStringLiteral("could not write %1").arg(staged));
  }
  QFile in(staged);
  if (!in.open(QIODevice::ReadOnly)) return fail(error, in.errorString());
  *text = in.readAll();
  return true;
}
}  // namespace

bool rewrite_ini_list(INIArgument &database, const QString &entry, const QString &count_key,
                      const QStringList &values, QString *error) {
  const QString path = database.fileName();
  QByteArray text;
  if (!compose(QFileInfo(path).fileName(), entry, count_key, values, &text, error)) return false;

  const QFileInfo before(path);
  const QDateTime old_time = before.exists() ? before.lastModified() : QDateTime();
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
    return fail(error, QStringLiteral("could not replace %1: %2").arg(path, out.errorString()));
  // Readers notice a changed file by its size and time; the time must move
  // even when the new file is written within the same millisecond.
  if (old_time.isValid() && QFileInfo(path).lastModified() <= old_time) {
    QFile touched(path);
    if (touched.open(QIODevice::ReadWrite))
      touched.setFileTime(old_time.addMSecs(1), QFileDevice::FileModificationTime);
  }
  database.sync();
  return true;
}

#include "nand_chip_database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

#include "INIArgument.h"
#include "nand_chip_info.h"
#include "nand_log.h"

namespace {
bool fail(QString *error, const QString &text) {
  NAND_LOG() << "NAND chip database not saved:" << text;
  if (error != nullptr) *error = text;
  return false;
}

// The INI text of the new database, written by the settings library itself
// so that it reads back exactly as written.
bool compose(const QList<QStringList> &chips, QByteArray *text, QString *error) {
  QTemporaryDir dir;
  if (!dir.isValid()) return fail(error, QStringLiteral("no temporary folder: %1").arg(dir.errorString()));
  const QString path = dir.filePath(QStringLiteral("nandinfo.cfg"));
  {
    QSettings settings(path, QSettings::IniFormat);
    for (int r = 0; r < chips.size(); ++r)
      settings.setValue(QStringLiteral("key%1/value").arg(r), chips[r].join(QLatin1Char(',')));
    settings.setValue(QStringLiteral("nand/count"), QString::number(chips.size()));
    settings.sync();
    if (settings.status() != QSettings::NoError)
      return fail(error, QStringLiteral("could not write %1").arg(path));
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return fail(error, f.errorString());
  *text = f.readAll();
  return true;
}
}  // namespace

bool rewrite_nand_chip_database(INIArgument &database, const QList<QStringList> &chips, QString *error) {
  const QString path = database.fileName();
  if (path.isEmpty()) return fail(error, QStringLiteral("the chip database is not open"));

  for (int r = 0; r < chips.size(); ++r) {
    const QStringList &c = chips[r];
    // A field holding "," would shift every later field of the entry.
    const int fields = c.join(QLatin1Char(',')).split(QLatin1Char(',')).size();
    if (c.size() != nand_chip_info::kFieldCount || fields != nand_chip_info::kFieldCount)
      return fail(error, QStringLiteral("Row %1 has %2 fields, %3 expected")
                             .arg(r)
                             .arg(fields)
                             .arg(nand_chip_info::kFieldCount));
    if (c[0].isEmpty()) return fail(error, QStringLiteral("Row %1 has no ID").arg(r));
  }
  for (int n = 0; n < chips.size(); ++n)
    for (int m = n + 1; m < chips.size(); ++m)
      if (chips[n][0] == chips[m][0] && chips[n][1] == chips[m][1])
        return fail(error, QCoreApplication::translate("NandForm", "The id and extid of Row %1 is equal to Row %2")
                               .arg(n)
                               .arg(m));

  QByteArray text;
  if (!compose(chips, &text, error)) return false;

  const QFileInfo before(path);
  const QDateTime old_time = before.exists() ? before.lastModified() : QDateTime();
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
    return fail(error, QStringLiteral("could not replace %1: %2").arg(path, out.errorString()));

  // Readers notice a changed file by its size and time; make sure the time
  // moves even when the new file was written within the same millisecond.
  if (old_time.isValid() && QFileInfo(path).lastModified() <= old_time) {
    QFile touched(path);
    if (touched.open(QIODevice::ReadWrite))
      touched.setFileTime(old_time.addMSecs(1), QFileDevice::FileModificationTime);
  }
  database.sync();
  return true;
}

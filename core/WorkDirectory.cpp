/*
 * Picks the work directory from the folders found in the start directory and, failing that, from a
 * path kept in a hidden INI file there.
 */
#include "WorkDirectory.h"

#include <QDir>
#include <QStringList>
#include <QVariant>

#include "INIArgument.h"

namespace {
QString select_path_value(const QString &current_dir) {
  // Read directly: a missing file or key is an empty text, never an error.
  INIArgument ini;
  ini.setFile(current_dir + QStringLiteral("/.select_path.ini"));
  const QVariant value = ini.value(QStringLiteral("path"), QStringLiteral("value"));
  return value.type() == QVariant::String ? value.toString() : QString();
}
}  // namespace

QString choose_work_directory(const QString &current_dir) {
  // Hidden is needed so that the dot folder ".tmp" shows up in the listing.
  const QStringList dirs =
      QDir(current_dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  if (dirs.contains(QStringLiteral(".tmp"))) return current_dir + QStringLiteral("/.tmp");
  // Any one missing folder is enough to consult the INI file; for example, with only "firmwares"
  // absent its non-empty value is returned.
  for (const char *name : {"configs", "ddrs", "firmwares"}) {
    if (dirs.contains(QLatin1String(name))) continue;
    const QString value = select_path_value(current_dir);
    if (!value.isEmpty()) return value;
  }
  return QString();
}

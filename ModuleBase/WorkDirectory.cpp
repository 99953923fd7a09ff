/*
 * Picks a work directory for a process, and checks whether a candidate directory holds every file
 * that a configuration load opens. choose_work_directory prefers a ".tmp" folder, and otherwise
 * falls back to the path stored in ".select_path.ini". work_directory_problem goes from the
 * platforms file to its [current] selection, then to the board and firmware files, and then to the
 * policy files. It returns the first problem as text, so an empty text means the directory can
 * serve.
 */
#include "WorkDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariant>

#include "INIArgument.h"
#include "ModuleKeys.h"
#include "PlainName.h"

namespace {
namespace policy = module_keys::policy;
namespace selection = module_keys::selection;

QString select_path_value(const QString &current_dir) {
  // Read directly: a missing file or key is an empty text, never an error.
  INIArgument ini;
  ini.setFile(current_dir + QStringLiteral("/.select_path.ini"));
  const QVariant value = ini.value(QStringLiteral("path"), QStringLiteral("value"));
  // Only a string value counts; any other answer, such as the one for a missing key, gives an
  // empty text.
  return value.type() == QVariant::String ? value.toString() : QString();
}

QString missing(const QString &path) {
  return QFileInfo(path).isFile() ? QString() : QStringLiteral("Not found %1").arg(path);
}
}  // namespace

QString choose_work_directory(const QString &current_dir) {
  const QStringList dirs =
      QDir(current_dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  if (dirs.contains(QStringLiteral(".tmp"))) return current_dir + QStringLiteral("/.tmp");
  // One missing folder is enough to use the stored path; when all three folders are present, the
  // result is empty.
  for (const char *name : {"configs", "ddrs", "firmwares"})
    if (!dirs.contains(QLatin1String(name))) return select_path_value(current_dir);
  return QString();
}

QString work_directory_problem(const QString &dir) {
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) return QStringLiteral("no folder %1").arg(dir);
  const QString platforms = dir + QLatin1Char('/') + selection::kFile;
  QString problem = missing(platforms);
  if (!problem.isEmpty()) return problem;

  INIArgument current;
  current.setFile(platforms);
  const QString platform_value = ini::to_text(current.value(selection::kCurrentGroup, selection::kPlatform));
  // The second comma field names the platform folder: "a,b" uses "b", and a value without a comma
  // fails.
  const QStringList fields = platform_value.split(QLatin1Char(','));
  if (fields.size() < 2 || !is_plain_name(fields.at(1)))
    return QStringLiteral("invalid [current] platform \"%1\" in %2").arg(platform_value, platforms);
  const QString board = ini::to_text(current.value(selection::kCurrentGroup, selection::kBoard));
  if (!is_plain_name(board)) return QStringLiteral("invalid [current] board \"%1\" in %2").arg(board, platforms);

  const QString board_file = dir + QStringLiteral("/configs/%1/%2").arg(fields.at(1), board);
  problem = missing(board_file);
  if (problem.isEmpty()) problem = missing(dir + QStringLiteral("/firmwares/%1/config.cfg").arg(fields.at(1)));
  if (!problem.isEmpty()) return problem;

  INIArgument board_ini;
  board_ini.setFile(board_file);
  // Policy files are needed only when the board's policy count is above zero.
  if (ini::to_int(board_ini.value(policy::kGroup, policy::kPolicyCount)) > 0) {
    for (QLatin1String name : {policy::kSnDeviceFile, policy::kMacDeviceFile, policy::kRulesFile}) {
      problem = missing(dir + QStringLiteral("/configs/") + name);
      if (!problem.isEmpty()) return problem;
    }
  }
  return QString();
}

#include "PackageArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "FileAttributes.h"
#include "INIArgument.h"
#include "RegularFile.h"
#include "PackageEntries.h"
#include "PolicyGroups.h"
#include "PolicyKeys.h"
#include "PolicyOps.h"
#include "PolicyText.h"

Q_LOGGING_CATEGORY(lcPackage, "kilnar.policy.package")

namespace package {
namespace {

// Files below this size are copied in one piece; larger ones in about a
// hundred chunks (so the progress moves in percent steps), each at most
// kMaxChunk bytes, for as many chunks as the file needs.
constexpr qint64 kOnePiece = 51200;
constexpr qint64 kMaxChunk = 0x900000;
// Above this many bytes in all, entries are written in zip64 form.
constexpr qint64 kZip64Threshold = 0xF0000000LL;
constexpr qint64 kUnpackChunk = 1 << 16;

const char *const kTrees[] = {"configs", "ddrs", "firmwares"};

// A folder's subfolders, then its files, each group ordered by name compared
// character by character; hidden entries and "." / ".." left out.
QFileInfoList list_folder(const QString &folder) {
  QFileInfoList dirs;
  QFileInfoList files;
  const QFileInfoList all =
      QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo &info : all) {
    if (info.fileName().startsWith(QLatin1Char('.'))) continue;
    if (info.isDir())
      dirs.append(info);
    else if (info.isFile())
      files.append(info);
  }
  const auto by_name = [](const QFileInfo &a, const QFileInfo &b) {
    return QString::compare(a.fileName(), b.fileName(), Qt::CaseSensitive) < 0;
  };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  return dirs + files;
}

Entry make_entry(const QFileInfo &info, const QString &prefix) {
  Entry e;
  e.name = prefix + info.fileName();
  e.source = info.absoluteFilePath();
  e.folder = info.isDir();
  return e;
}

// One of the four trees: its own files and the entries of its immediate
// subfolders; a folder two levels down is one empty entry.
void list_tree(const QString &work_dir, const QString &tree, QList<Entry> *out) {
  const QString root = work_dir + QLatin1Char('/') + tree + QLatin1Char('/');
  for (const QFileInfo &item : list_folder(root)) {
    if (item.isDir()) {
      const QString prefix = tree + QLatin1Char('/') + item.fileName() + QLatin1Char('/');
      for (const QFileInfo &inner : list_folder(item.absoluteFilePath())) out->append(make_entry(inner, prefix));
    } else {
      out->append(make_entry(item, tree + QLatin1Char('/')));
    }
  }
}

QString last_step(QString path) {
  while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) path.chop(1);
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

bool remove_file(const QString &path) { return !QFile::exists(path) || QFile::remove(path); }

// Copies one source into the open archive as `entry`.
WriteResult copy_entry(QuaZip &zip, const Entry &entry, bool zip64, const std::atomic<bool> &stop,
                       const Progress &progress, QString *error) {
  const QString file_name = last_step(entry.name);
  if (progress) progress(0, file_name);
  QFile in(entry.source);
  qint64 size = 0;
  if (!entry.folder) {
    if (!in.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("cannot read \"%1\": %2").arg(entry.source, in.errorString());
      return WriteResult::Failed;
    }
    size = in.size();
  }
  zip.setZip64Enabled(zip64);
  QuaZipFile out(&zip);
  const QuaZipNewInfo info(entry.name, entry.source);
  if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 0, false, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)) {
    *error = QStringLiteral("cannot add the entry \"%1\" (zip error %2)").arg(entry.name, QString::number(out.getZipError()));
    return WriteResult::Failed;
  }
  const qint64 chunk = size < kOnePiece ? std::max<qint64>(size, 1)
                                        : std::min<qint64>(size / 100 + (size % 100 != 0 ? 1 : 0), kMaxChunk);
  QByteArray buffer;
  qint64 done = 0;
  int step = 0;
  while (done < size) {
    buffer.resize(int(std::min(chunk, size - done)));
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n <= 0) {
      *error = QStringLiteral("cannot read \"%1\": %2").arg(entry.source, n < 0 ? in.errorString()
                                                                                 : QStringLiteral("file ended early"));
      out.close();
      return WriteResult::Failed;
    }
    if (stop.load()) {
      out.close();
      return WriteResult::Cancelled;
    }
    if (out.write(buffer.constData(), n) != n) {
      *error = QStringLiteral("cannot write the entry \"%1\" (zip error %2)").arg(entry.name, QString::number(out.getZipError()));
      out.close();
      return WriteResult::Failed;
    }
    done += n;
    if (progress) progress(size < kOnePiece ? 99 : std::min(step, 99), file_name);
    ++step;
  }
  if (!entry.folder && !in.atEnd()) {
    *error = QStringLiteral("\"%1\" grew while it was packed").arg(entry.source);
    out.close();
    return WriteResult::Failed;
  }
  if (size == 0 && progress) progress(99, file_name);
  out.close();
  if (out.getZipError() != ZIP_OK) {
    *error = QStringLiteral("cannot complete the entry \"%1\" (zip error %2)").arg(entry.name, QString::number(out.getZipError()));
    return WriteResult::Failed;
  }
  return WriteResult::Written;
}

}  // namespace

bool is_confined_name(const QString &name) {
  if (name.isEmpty() || name.contains(QLatin1Char('\\'))) return false;
  if (name.startsWith(QLatin1Char('/'))) return false;
  if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return false;
  for (const QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  const QStringList steps = name.split(QLatin1Char('/'));
  for (const QString &step : steps)
    if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String("..")) return false;
  return true;
}

QString with_package_suffix(const QString &chosen) {
  const int dot = chosen.lastIndexOf(QLatin1Char('.'));
  const QString suffix = dot < 0 ? chosen : chosen.mid(dot + 1);
  return suffix == QLatin1String("talvori") ? chosen : chosen + QStringLiteral(".talvori");
}

bool list_entries(const QString &work_dir, const QStringList &images, QList<Entry> *out, QString *error) {
  QList<Entry> entries;
  for (const char *tree : kTrees) list_tree(work_dir, QLatin1String(tree), &entries);
  QHash<QString, QString> image_names;
  for (const QString &text : images) {
    const QFileInfo info(text);
    if (text.isEmpty() || !info.exists()) continue;
    // Reading a FIFO or a device would wait or never end.
    if (!info.isFile() && !info.isDir()) {
      *error = QStringLiteral("\"%1\" is no regular file and cannot be packed").arg(text);
      return false;
    }
    const QString name = last_step(text);
    if (image_names.contains(name)) {
      *error = QStringLiteral("two images are named \"%1\": \"%2\" and \"%3\"; rename one of them")
                   .arg(name, image_names.value(name), text);
      return false;
    }
    image_names.insert(name, text);
    Entry e;
    e.name = policy_keys::package_image_entry(name);
    e.source = info.absoluteFilePath();
    e.folder = info.isDir();
    entries.append(e);
  }
  list_tree(work_dir, QStringLiteral("security"), &entries);
  *out = entries;
  return true;
}

WriteResult write_package(const QString &path, const QList<Entry> &entries, const std::atomic<bool> &stop,
                          const Progress &progress, QString *error) {
  const QFileInfo target(path);
  const QString part = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part-") +
                       QUuid::createUuid().toString(QUuid::Id128).left(12);
  qint64 total = 0;
  for (const Entry &e : entries)
    if (!e.folder) total += QFileInfo(e.source).size();
  const bool zip64 = total >= kZip64Threshold;

  WriteResult result = WriteResult::Written;
  {
    QuaZip zip(part);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate)) {
      *error = QStringLiteral("cannot create the package \"%1\" (zip error %2)").arg(path, QString::number(zip.getZipError()));
      remove_file(part);
      return WriteResult::Failed;
    }
    for (const Entry &entry : entries) {
      if (stop.load()) {
        result = WriteResult::Cancelled;
        break;
      }
      result = copy_entry(zip, entry, zip64, stop, progress, error);
      if (result != WriteResult::Written) break;
    }
    zip.close();
    if (result == WriteResult::Written && zip.getZipError() != ZIP_OK) {
      *error = QStringLiteral("cannot complete the package \"%1\" (zip error %2)").arg(path, QString::number(zip.getZipError()));
      result = WriteResult::Failed;
    }
  }
  if (result != WriteResult::Written) {
    remove_file(part);
    if (result == WriteResult::Cancelled) *error = QStringLiteral("cancelled");
    return result;
  }
  if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
    *error = QStringLiteral("cannot move the package to \"%1\"").arg(path);
    remove_file(part);
    return WriteResult::Failed;
  }
  if (progress) progress(100, QStringLiteral("finish"));
  return WriteResult::Written;
}

namespace {

// Streams the archive's current entry into `dest`, or, with an empty
// `dest`, reads it through: either way its data is checked against the
// entry's CRC when it is closed.
bool unpack_current(QuaZip &zip, const QString &name, const QString &dest, QString *error) {
  QuaZipFile in(&zip);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the package entry \"%1\" (zip error %2)").arg(name, QString::number(in.getZipError()));
    return false;
  }
  QFile out(dest);
  if (!dest.isEmpty() && !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *error = QStringLiteral("cannot create \"%1\": %2").arg(dest, out.errorString());
    return false;
  }
  QByteArray buffer(int(kUnpackChunk), Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0) {
      *error = QStringLiteral("the package entry \"%1\" is damaged (zip error %2)").arg(name, QString::number(in.getZipError()));
      return false;
    }
    if (n == 0) break;
    if (!dest.isEmpty() && out.write(buffer.constData(), n) != n) {
      *error = QStringLiteral("cannot write \"%1\": %2").arg(dest, out.errorString());
      return false;
    }
  }
  in.close();
  if (in.getZipError() != UNZ_OK) {
    *error = QStringLiteral("the package entry \"%1\" is damaged (zip error %2)").arg(name, QString::number(in.getZipError()));
    return false;
  }
  if (dest.isEmpty()) return true;
  out.close();
  if (out.error() != QFileDevice::NoError) {
    *error = QStringLiteral("cannot write \"%1\": %2").arg(dest, out.errorString());
    return false;
  }
  return true;
}

bool is_plain_name(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Points the enabled file rows of the unpacked board file at the package.
bool repoint_rows(const QString &board_path, const QString &package_path, const QStringList &image_names,
                  ImportResult *result, QString *error) {
  INIArgument board;
  board.setFile(board_path);
  const QVariant count_value = board.value(policy_keys::kGroup, policy_keys::kPolicyCount);
  const int count = policy_text::is_absent(count_value) ? policy_keys::kDefaultPolicyCount
                                                        : std::max(0, ini::to_int(count_value));
  // Only the groups present below the count are walked: a missing group
  // is neither enabled nor re-pointed.
  QList<int> rows;
  for (int n : present_policy_groups(&board))
    if (n < count) rows.append(n);
  if (policy_rows_present(rows, count) < count)
    qCWarning(lcPackage).noquote() << QStringLiteral(
                                          "policy_count of the package's board file is %1, but its policy groups "
                                          "end before policy%2")
                                          .arg(count)
                                          .arg(policy_rows_present(rows, count));
  QSet<int> repointed;
  const auto group = [](int i) { return policy_keys::item_group(i); };
  // Only a key that holds 1 counts here (an absent one is left alone).
  const auto enabled = [&](int i) { return ini::to_int(board.value(group(i), policy_keys::kEnabled)) == 1; };
  for (const QString &image : image_names) {
    for (int i : qAsConst(rows)) {
      if (repointed.contains(i) || !enabled(i)) continue;
      if (ini::to_int(board.value(group(i), policy_keys::kType)) != PolicyType::FILE) continue;
      const QVariant attribute = board.value(group(i), policy_keys::kAttribute);
      if (policy_text::is_absent(attribute) || last_step(attribute.toString()) != image) continue;
      board.setValue(group(i), policy_keys::kAttribute, package_path + QLatin1Char('|') + image);
      board.setValue(group(i), policy_keys::kZip, QString::number(policy_keys::kZipPackageEntry));
      repointed.insert(i);
      ++result->repointed;
    }
  }
  for (int i : qAsConst(rows))
    if (enabled(i)) result->labels.append(ini::to_text(board.value(group(i), policy_keys::kLabel)));
  if (!board.sync()) {
    *error = QStringLiteral("cannot write the unpacked board file \"%1\"").arg(board_path);
    return false;
  }
  return true;
}

// The unpacked tree is the user's own: its folders and files get the modes
// a program creates them with (0777 and 0666 less the umask), not the
// private modes of the staging folder and of rewritten files.
void give_user_modes(const QString &root) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto set = [mask](const QString &path, mode_t mode) {
    if (::chmod(QFile::encodeName(path).constData(), mode & ~mask) != 0)
      qCWarning(lcPackage).noquote() << QStringLiteral("cannot set the mode of %1").arg(path);
  };
  set(root, 0777);
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (!info.isSymLink()) set(path, info.isDir() ? 0777 : 0666);
  }
}

bool remove_tree(const QString &path) { return !QFileInfo::exists(path) || QDir(path).removeRecursively(); }

// Reads the names of the archive's entries and checks them all before
// anything is written: each must stay inside the folder it is unpacked to,
// and none may be one that nothing can be read from (two entries of one
// name, an entry stored as a symbolic link).
bool check_entry_names(QuaZip &zip, const QString &package_path, QStringList *names, QString *error) {
  QList<package_entries::Entry> entries;
  if (!package_entries::read(zip, &entries, error)) {
    *error = QStringLiteral("the package \"%1\" is damaged: %2").arg(package_path, *error);
    return false;
  }
  for (const package_entries::Entry &entry : qAsConst(entries)) {
    const QString &name = entry.name;
    const QString bare = name.endsWith(QLatin1Char('/')) ? name.left(name.size() - 1) : name;
    if (!is_confined_name(bare)) {
      *error = QStringLiteral("the package entry \"%1\" would be unpacked outside its folder; the package is refused")
                   .arg(name);
      return false;
    }
    names->append(name);
  }
  const QString refusal = package_entries::first_refusal(entries);
  if (!refusal.isEmpty()) {
    *error = refusal + QStringLiteral("; the package is refused");
    return false;
  }
  return true;
}

// Unpacks the configuration tree into `stage` and reads every other entry
// through, collecting the file names of the top-level images.
bool unpack_to_staging(QuaZip &zip, const QString &package_path, const QStringList &names, const QString &stage,
                       QStringList *images, QString *error) {
  int index = 0;
  for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
    const QString name = names.at(index);
    if (name.endsWith(QLatin1Char('/'))) continue;  // folder entries of other packers
    const QStringList steps = name.split(QLatin1Char('/'));
    // The images are burned from the package and files at the top level
    // or deeper than two levels are no part of a configuration tree (the
    // packer never writes them): none is unpacked, but each is read back,
    // so a damaged package is refused before anything burns from it.
    const bool image = steps.first() == policy_keys::kPackageImagesFolder;
    if (image || steps.size() < 2 || steps.size() > 3) {
      if (!unpack_current(zip, name, QString(), error)) return false;
      if (image && steps.size() == 2) images->append(steps.last());
      continue;
    }
    const QString dest = stage + QLatin1Char('/') + name;
    if (!QDir().mkpath(QFileInfo(dest).absolutePath())) {
      *error = QStringLiteral("cannot create the folder for \"%1\"").arg(dest);
      return false;
    }
    if (!unpack_current(zip, name, dest, error)) return false;
  }
  if (zip.getZipError() != UNZ_OK) {
    *error = QStringLiteral("the package \"%1\" is damaged (zip error %2)").arg(package_path, QString::number(zip.getZipError()));
    return false;
  }
  return true;
}

// The unpacked tree must name a board it carries: its platforms.cfg names
// a platform and a board by plain names, and that board file is there.
bool find_board_file(const QString &stage, QString *board_path, QString *error) {
  const QString platforms_path = stage + QLatin1Char('/') + policy_keys::kSelectionFile;
  if (!QFileInfo(platforms_path).isFile()) {
    *error = QStringLiteral("the package has no configs/platforms.cfg");
    return false;
  }
  INIArgument platforms;
  platforms.setFile(platforms_path);
  const QStringList platform_fields =
      ini::to_text(platforms.value(policy_keys::kCurrentGroup, policy_keys::kPlatform)).split(QLatin1Char(','));
  const QString platform = platform_fields.size() >= 2 ? platform_fields.at(1) : QString();
  const QString board = ini::to_text(platforms.value(policy_keys::kCurrentGroup, policy_keys::kBoard));
  if (!is_plain_name(platform) || !is_plain_name(board)) {
    *error = QStringLiteral("the package's platforms.cfg names platform \"%1\" and board \"%2\": both must be plain names")
                 .arg(platform, board);
    return false;
  }
  *board_path = stage + QStringLiteral("/configs/") + platform + QLatin1Char('/') + board;
  if (!QFileInfo(*board_path).isFile()) {
    *error = QStringLiteral("the package has no board file configs/%1/%2").arg(platform, board);
    return false;
  }
  return true;
}

// Replaces "<current>/.tmp" with the staging folder in one step; the former
// one comes back on failure and is removed on success.
bool commit_staging(QTemporaryDir &staging, const QDir &current, QString *tmp_out, QString *error) {
  const QString stage = staging.path();
  const QString tmp = current.absoluteFilePath(QStringLiteral(".tmp"));
  QString former;
  if (QFileInfo::exists(tmp)) {
    former = current.absoluteFilePath(QStringLiteral(".tmp-former-") + QUuid::createUuid().toString(QUuid::Id128).left(12));
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(former).constData()) != 0) {
      *error = QStringLiteral("cannot move the former .tmp aside");
      return false;
    }
  }
  if (std::rename(QFile::encodeName(stage).constData(), QFile::encodeName(tmp).constData()) != 0) {
    if (!former.isEmpty()) std::rename(QFile::encodeName(former).constData(), QFile::encodeName(tmp).constData());
    *error = QStringLiteral("cannot move the unpacked package to \"%1\"").arg(tmp);
    return false;
  }
  staging.setAutoRemove(false);
  if (!former.isEmpty() && !remove_tree(former))
    qCWarning(lcPackage).noquote() << QStringLiteral("the former .tmp stays at %1").arg(former);
  *tmp_out = tmp;
  return true;
}

}  // namespace

// Validate the names, unpack into a staging folder, check the unpacked
// board and re-point its rows, then commit the staging folder as ".tmp".
bool import_package(const QString &package_path, const QString &current_dir, ImportResult *result,
                    QString *error) {
  *result = ImportResult();
  // Only a regular file is read as the package: a FIFO or a device chosen
  // in its place would be waited on for ever.
  QString why;
  const int fd = platform::open_regular_file(package_path, &why, O_RDONLY);
  QFile package(package_path);
  if (fd < 0 || !package.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (fd >= 0) ::close(fd);
    *error = QStringLiteral("\"%1\" cannot be opened as a package: %2")
                 .arg(package_path, fd < 0 ? why : package.errorString());
    return false;
  }
  QuaZip zip(&package);
  if (!zip.open(QuaZip::mdUnzip)) {
    *error = QStringLiteral("\"%1\" cannot be opened as a package (zip error %2)").arg(package_path, QString::number(zip.getZipError()));
    return false;
  }
  QStringList names;
  if (!check_entry_names(zip, package_path, &names, error)) return false;

  const QDir current(current_dir);
  QTemporaryDir staging(current.absoluteFilePath(QStringLiteral(".tmp-import-XXXXXX")));
  if (!staging.isValid()) {
    *error = QStringLiteral("cannot create a staging folder in \"%1\"").arg(current_dir);
    return false;
  }
  QStringList images;
  if (!unpack_to_staging(zip, package_path, names, staging.path(), &images, error)) return false;
  zip.close();

  QString board_path;
  if (!find_board_file(staging.path(), &board_path, error)) return false;
  if (!repoint_rows(board_path, package_path, images, result, error)) return false;
  give_user_modes(staging.path());

  QString tmp;
  if (!commit_staging(staging, current, &tmp, error)) return false;
  platform::set_hidden_attribute(tmp);
  result->work_dir = tmp + QLatin1Char('/');
  return true;
}

}  // namespace package

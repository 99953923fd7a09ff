#include "PackageCreation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <sys/stat.h>

#include "CompressProgress.h"
#include "DialogConfig.h"
#include "EditorHost.h"
#include "EditorPrompts.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModulePolicy.h"
#include "PackageArchive.h"
#include "PolicyKeys.h"
#include "PolicyOps.h"
#include "PolicyText.h"
#include "SingleInstance.h"
#include "StationLock.h"

namespace {

// How long remembering the package folder waits for the station lock.
constexpr int kStationLockWaitMs = 10000;

QString tr_form(const char *text) { return QCoreApplication::translate("PolicyForm", text); }

// The import result the request hands out; it lives as long as the module.
QStringList &import_result() {
  static QStringList result;
  return result;
}

// What a row's attribute names when it cannot be packed as a file or an
// empty folder entry: "a FIFO", "a device", "a socket"; empty otherwise.
QString special_file(const QString &path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return QString();
  if (S_ISFIFO(st.st_mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("a device");
  if (S_ISSOCK(st.st_mode)) return QStringLiteral("a socket");
  return QString();
}

// Refuses a row that names a special file, and asks before a package
// without the images of FILE rows that have none to pack. True to go on.
bool confirm_images(QWidget *form, const QList<PackageRow> &rows) {
  for (const PackageRow &row : rows) {
    const QString kind = special_file(row.attribute);
    if (kind.isEmpty()) continue;
    editor_prompts().warning(form, tr_form("Do Image"),
                             tr_form("Row %1 (%2): \"%3\" is %4 and cannot be packed.")
                                 .arg(QString::number(row.number), row.label, row.attribute, kind));
    return false;
  }
  QStringList left_out;
  for (const PackageRow &row : rows) {
    if (row.type != PolicyType::FILE) continue;
    const QFileInfo file(row.attribute);
    if (!row.attribute.isEmpty() && file.exists()) continue;
    const QString reason = row.attribute.contains(QLatin1Char('|'))
                               ? tr_form("a file in a package")
                               : row.attribute.isEmpty() ? tr_form("no file") : tr_form("missing");
    left_out.append(tr_form("Row %1 (%2): %3 (%4)")
                        .arg(QString::number(row.number), row.label, row.attribute, reason));
  }
  if (left_out.isEmpty()) return true;
  return editor_prompts().question(
             form, tr_form("Do Image"),
             tr_form("These enabled FILE rows have no image file that can be packed:\n%1\n"
                     "The package will not carry their images, and a burn from it fails at these rows. "
                     "Make the package without them?")
                 .arg(left_out.join(QLatin1Char('\n'))),
             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

bool start_package_creation(QWidget *form, const QStringList &images) {
  QList<PackageRow> rows;
  for (int i = 0; i < images.size(); ++i) {
    PackageRow row;
    row.number = i + 1;
    row.attribute = images.at(i);
    rows.append(row);
  }
  return start_package_creation_for_rows(form, rows);
}

bool start_package_creation_for_rows(QWidget *form, const QList<PackageRow> &rows) {
  DialogConfig *dialog = config_dialog;
  if (dialog != nullptr && !dialog->checkAll()) return false;
  if (!confirm_images(form, rows)) return false;
  QStringList images;
  for (const PackageRow &row : rows) images.append(row.attribute);
  if (editor_prompts().question(form, tr_form("Save"), tr_form("Do you want to save current configure?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
    return false;
  const QString chosen =
      editor_prompts().getSaveFileName(form, tr_form("Compress File"), QStringLiteral("./"), tr_form("Talvori (*.talvori)"));
  if (chosen.isEmpty()) return false;
  // The package is made from the files on disk: it is only made when they
  // hold what the pages show.
  if (dialog != nullptr && !dialog->saveChecked()) return false;

  const QString path = package::with_package_suffix(chosen);
  const QString board_name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  gmi_debug(QStringLiteral("savefile:%1").arg(path));
  gmi_debug(QStringLiteral("board_name:%1").arg(board_name));

  bool written = false;
  {
    CompressProgress progress(images, board_name, path);
    editor_prompts().exec(&progress);
    written = progress.succeeded();
  }
  if (dialog != nullptr) dialog->accept();
  return written;
}

int package_import_request(void *out, const QString &instance_key) {
  QStringList &result = import_result();
  // A burning core reads the work directory the import replaces; holding
  // its key also keeps one from starting meanwhile. The key is one for the
  // whole machine, whichever folder the core burns in. Asked first, so no
  // package is chosen for an import that cannot run.
  platform::SingleInstance station(instance_key);
  if (!station.claim()) {
    result.clear();
    editor_prompts().warning(nullptr, tr_form("Import"),
                             tr_form("A burning core is running on this machine; stop it before importing a package."));
    return -1;
  }

  const QVariant stored = current_config.fileName().isEmpty()
                              ? QVariant(-1)
                              : current_config.value(policy_keys::kCurrentGroup, policy_keys::kZipPath);
  const QString start = policy_text::is_absent(stored) ? QStringLiteral("./") : ini::to_text(stored);
  const QString chosen = editor_prompts().getOpenFileName(nullptr, tr_form("Burn Talvori Zip File"), start,
                                                          tr_form("Talvori (*.talvori)"));
  if (chosen.isEmpty()) {
    result = QStringList{QStringLiteral("NULL")};
    return -1;
  }
  result.clear();

  // Remembered as the next start folder, when a station is open (a fresh
  // station has no selection file yet).
  // The station's writers take turns through its lock; only this key is
  // written onto the file as it is.
  if (!current_config.fileName().isEmpty()) {
    platform::StationLock lock(get_config_path());
    if (!lock.lock(kStationLockWaitMs)) {
      gmi_debug(QStringLiteral("zip_path not remembered: %1").arg(lock.errorString()));
    } else {
      current_config.setValue(policy_keys::kCurrentGroup, policy_keys::kZipPath, chosen);
      const bool written = current_config.sync();
      lock.unlock();
      if (!written) gmi_debug(QStringLiteral("zip_path not remembered: %1").arg(current_config.errorString()));
    }
  }

  package::ImportResult imported;
  QString error;
  if (!package::import_package(package::with_package_suffix(chosen), QDir::currentPath(), &imported, &error)) {
    editor_prompts().warning(nullptr, tr_form("Import"), tr_form("The package was not imported: %1").arg(error));
    return -1;
  }
  set_config_path(imported.work_dir);
  result = imported.labels;
  if (out != nullptr) *static_cast<QStringList **>(out) = &result;
  return result.size();
}

namespace {
// Installs the import behind the policy module's request when the editor is
// linked in.
struct ImportRegistration {
  ImportRegistration() {
    ModulePolicy::setImportHook([](void *out) { return package_import_request(out, platform::core_instance_key()); });
  }
} g_import_registration;
}  // namespace

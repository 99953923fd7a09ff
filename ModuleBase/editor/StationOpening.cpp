/*
 * Runs the editor's startup: choose and set the work directory, optionally run the module
 * interface's package import, require the platform selection file in the resulting config path,
 * then create the configuration dialog. Each failure prints to standard error and returns an
 * OpenedStation with no dialog and exit code 1.
 */
#include "StationOpening.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#include "DialogConfig.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleKeys.h"
#include "WorkDirectory.h"

namespace {
OpenedStation failed() {
  OpenedStation opened;
  opened.exit_code = 1;
  return opened;
}
}  // namespace

OpenedStation open_station(bool import_package) {
  const QString work_dir = choose_work_directory(QDir::currentPath());
  // An empty answer leaves the config path as it was.
  if (!work_dir.isEmpty()) set_config_path(work_dir);

  if (import_package) {
    // The module interface's package import: it asks for the package,
    // unpacks it into .tmp and makes that the work directory.
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    QStringList *labels = nullptr;
    const int imported = GMI->import_policy_package(&labels);
    if (imported < 0 || labels == nullptr) {
      std::fprintf(stderr, "kilnar_config: no package was imported\n");
      return failed();
    }
    std::printf("kilnar_config: imported into %s, %d enabled policies: %s\n", qPrintable(get_config_path()),
                imported, qPrintable(labels->join(QStringLiteral(", "))));
    std::fflush(stdout);
  }

  // The path is built after the import, because the import may have changed the config path.
  const QString selection = get_config_path() + QLatin1Char('/') + module_keys::selection::kFile;
  if (!QFileInfo::exists(selection)) {
    std::fprintf(stderr, "kilnar_config: Not found %s\n", qPrintable(selection));
    return failed();
  }

  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  OpenedStation opened;
  opened.dialog = GMI->create_config_dialog();
  if (opened.dialog == nullptr) {
    std::fprintf(stderr, "kilnar_config: the configuration editor is not built into this program\n");
    return failed();
  }
  return opened;
}

int closed_editor_exit_code(const DialogConfig &dialog) {
  // Decided by saved() alone; the dialog's finished result is not consulted.
  return dialog.saved() ? kEditorSaved : kEditorClosedWithoutSaving;
}

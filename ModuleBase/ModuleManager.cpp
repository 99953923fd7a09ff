#include "ModuleManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QStringList>

#include <atomic>

#include "EditorHost.h"
#include "FatalReporter.h"
#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleKeys.h"
#include "ModuleManager_p.h"
#include "StationFiles.h"
#include "StationLock.h"
#include "policy_param_info.h"

Q_LOGGING_CATEGORY(lcModuleManager, "kilnar.modulemanager")

ModuleInterface *GMI = nullptr;

void gmi_debug(const QString &message) {
  if (GMI != nullptr) GMI->DebugMsg(message);
}

namespace {
// Debug switch: -1 until a value of 0 or more was read, then kept.
std::atomic<int> g_debug_cache{-1};

// How long a write of the selection file waits for the station lock (a
// burning core holds it only while it writes its counters).
constexpr int kSelectionLockWaitMs = 10000;

using module_manager::is_plain_name;
namespace selection = module_keys::selection;
}  // namespace

ModuleManager *get_module_manager() {
  static ModuleManager manager;
  return &manager;
}

ModuleManager::ModuleManager()
    : m_registry(&module_registry()),
      m_board(&board_config),
      m_current(&current_config),
      m_firmware(&firmware_config) {}

void ModuleManager::DebugMsg(const QString &message) {
  if (core_get_debug() == 0) return;
  QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).debug().noquote() << message;
}

int ModuleManager::core_get_debug() {
  const int cached = g_debug_cache.load();
  if (cached >= 0) return cached;
  QMutexLocker locker(&m_lock);
  const int value = ini::to_int(m_current->value(selection::kDebugGroup, selection::kDebugValue));
  if (value >= 0) g_debug_cache.store(value);
  return value;
}

INIArgument *ModuleManager::get_current_config() { return m_current; }
INIArgument *ModuleManager::get_board_config() { return m_board; }

QString ModuleManager::core_get_chip_name() {
  QMutexLocker locker(&m_lock);
  const QStringList parts = m_board_name.split(QLatin1Char('_'));
  for (const QString &part : parts)
    if (part.contains(m_platform, Qt::CaseInsensitive)) return part;
  return m_platform;
}

QString ModuleManager::core_get_board_name() {
  QMutexLocker locker(&m_lock);
  return m_board_name;
}

ModuleBase *ModuleManager::get_module(const QString &module_name) {
  QString missing;
  ModuleBase *module = nullptr;
  {
    QMutexLocker locker(&m_lock);
    module = registered(module_name, &missing);
  }
  report_missing_module(missing);
  return module;
}

ModuleBase *ModuleManager::registered(const QString &module_name, QString *missing) {
  ModuleBase *module = m_registry->value(module_name, nullptr);
  if (module == nullptr) *missing = module_name;
  return module;
}

void ModuleManager::report_missing_module(const QString &module_name) {
  if (module_name.isEmpty()) return;
  platform::fatal(QCoreApplication::translate("QObject", "No this Module"),
                  QCoreApplication::translate("QObject", "Can't find the module named %1").arg(module_name),
                  1);
}

void ModuleManager::load(const char *log_prefix, bool fatal) {
  QMutexLocker locker(&m_lock);
  // The files the station reads are the ones this load reads (and keeps
  // bound), the firmware its boards can be sent, and the files the items
  // of its burns read: those of the former loads are forgotten.
  platform::begin_station_load();
  m_load_error.clear();
  // The core ends the process on a configuration error; the editor reports
  // it and stays open. The report that ends the process is made with no
  // lock held. Either way the files and the names the last load chose stay
  // as they were.
  auto fail = [&](const QString &text, bool file) {
    if (!fatal) {
      m_load_error = text;
      return;
    }
    locker.unlock();
    if (file)
      INIArgument::reportOpenError(text);
    else
      platform::fatal(QCoreApplication::translate("INIArgument", "Error"), text, 1);
  };
  // The three files are read and judged first and bound only when all of
  // them open, so that the selection file, the board file and the firmware
  // configuration always belong to one station, platform and board.
  const QString work_dir = get_config_path();
  const QString selection_path = work_dir + QLatin1Char('/') + selection::kFile;
  const INIArgument::OpenReading current = m_current->readForOpen(selection_path);
  if (!current.refusal().isEmpty()) {
    fail(current.refusal(), true);
    return;
  }
  // An editor whose first load fails still reads the station's lock switch
  // and language from the selection: nothing else is open to keep.
  const bool first = m_current->fileName().isEmpty();
  auto fail_after_selection = [&](const QString &text, bool file) {
    if (!fatal && first) m_current->bindRead(current);
    fail(text, file);
  };

  // The selection as this load read and judged it (the shared object shows
  // the selection it had until the files are bound).
  const QString platform_value = ini::to_text(current.value(selection::kCurrentGroup, selection::kPlatform));
  const QStringList fields = platform_value.split(QLatin1Char(','));
  const QString board = ini::to_text(current.value(selection::kCurrentGroup, selection::kBoard));
  if (fields.size() < 2 || !is_plain_name(fields.at(1))) {
    fail_after_selection(QStringLiteral("Invalid [current] platform \"%1\" in %2: expected \"<index>,<platform>\"")
             .arg(platform_value, selection_path),
         false);
    return;
  }
  if (!is_plain_name(board)) {
    fail_after_selection(QStringLiteral("Invalid [current] board \"%1\" in %2: expected a file name").arg(board, selection_path), false);
    return;
  }
  const QString platform = fields.at(1);
  const INIArgument::OpenReading board_file =
      m_board->readForOpen(work_dir + QStringLiteral("/configs/%1/%2").arg(platform, board));
  if (!board_file.refusal().isEmpty()) {
    fail_after_selection(board_file.refusal(), true);
    return;
  }
  const INIArgument::OpenReading firmware =
      m_firmware->readForOpen(work_dir + QStringLiteral("/firmwares/%1/config.cfg").arg(platform));
  if (!firmware.refusal().isEmpty()) {
    fail_after_selection(firmware.refusal(), true);
    return;
  }

  m_current->bindRead(current);
  m_board->bindRead(board_file);
  m_firmware->bindRead(firmware);
  m_work_dir = work_dir;
  m_platform = platform;
  m_board_name = board;
  note_firmware_files();
  // The core writes the burn counts into the board file after every board.
  if (fatal) m_board->reserveWrite();
  DebugMsg(QStringLiteral("%1 config path: %2").arg(QLatin1String(log_prefix), m_work_dir));
}

void ModuleManager::core_load_config() { load("core", true); }
// The editor's load never ends the process; last_load_error() tells what
// could not be opened.
void ModuleManager::load_config() { load("mirvex", false); }

void ModuleManager::core_reload_modules() {
  QStringList errors;
  {
    QMutexLocker locker(&m_lock);
    // The files a module could not open are reported here, once no lock
    // is held (this one, and the module's own): the report may end the
    // process, as the load's does.
    INIArgument::DeferredOpenErrors deferred;
    ModuleBase *policy = m_registry->value(module_keys::policy::kGroup, nullptr);
    if (policy != nullptr) policy->reload();
    for (auto it = m_registry->cbegin(); it != m_registry->cend(); ++it)
      if (m_board->hasGroup(it.key())) it.value()->reload();
    if (policy != nullptr) {
      void *record = nullptr;
      if (policy->getInfo(&record, INFO_POLICY_PARAM, nullptr) > 0)
        m_media_flags = static_cast<const policy_param_info *>(record);
    }
    errors = deferred.take();
  }
  errors.removeDuplicates();
  if (!errors.isEmpty()) INIArgument::reportOpenError(errors.join(QLatin1Char('\n')));
}

void ModuleManager::core_init() {
  core_load_config();
  ModuleInterfaceFactory::instance();
  core_reload_modules();
}

// ---- Operations of the configuration editor. They need the editor host,
// which only programs that link the editor have; without it they answer
// "not available" (null, -1, empty text) and change nothing.

DialogConfig *ModuleManager::create_config_dialog() {
  EditorHost *host = editor_host();
  if (host == nullptr) return nullptr;
  load_config();
  ModuleInterfaceFactory::instance();
  // One dialog per process: a later call refreshes it for the files just
  // loaded and hands out the same one.
  m_dialog = host->createDialog();
  return m_dialog;
}

int ModuleManager::get_policy_labels(void *out) {
  if (editor_host() == nullptr) return -1;
  ModuleBase *policy = get_module(module_keys::policy::kGroup);
  return policy != nullptr ? policy->getInfo(out, INFO_POLICY_LABELS, nullptr) : -1;
}

int ModuleManager::import_policy_package(void *out) {
  if (editor_host() == nullptr) return -1;
  ModuleBase *policy = get_module(module_keys::policy::kGroup);
  return policy != nullptr ? policy->getInfo(out, INFO_POLICY_IMPORT, nullptr) : -1;
}

int ModuleManager::get_language() {
  if (editor_host() == nullptr) return -1;
  return ini::to_int(m_current->value(selection::kLanguageGroup, selection::kLanguage));
}

void ModuleManager::set_language(int language) {
  EditorHost *host = editor_host();
  if (host == nullptr) return;
  writeSelection(selection::kLanguageGroup, selection::kLanguage, language);
  if (host->dialog() != nullptr) host->retranslate();
}

void ModuleManager::reload_config_dialog() {
  EditorHost *host = editor_host();
  if (host != nullptr && host->dialog() != nullptr) host->reloadAll();
}

int ModuleManager::get_lock() {
  if (editor_host() == nullptr) return -1;
  return ini::to_int(m_current->value(selection::kCurrentGroup, selection::kLock));
}

void ModuleManager::set_lock(int lock) {
  if (editor_host() == nullptr) return;
  writeSelection(selection::kCurrentGroup, selection::kLock, lock);
}

QString ModuleManager::get_version() {
  if (editor_host() == nullptr) return QString();
  return ini::to_text(m_current->value(selection::kVersionGroup, selection::kVersion));
}

void ModuleManager::writeSelection(const QString &group, const QString &key, int value) {
  QMutexLocker locker(&m_lock);
  // Written at once, onto the file as it is (no page saves these keys),
  // taking turns with the station's other writers through its lock.
  platform::StationLock station(get_config_path());
  if (!station.lock(kSelectionLockWaitMs)) {
    qWarning("%s/%s not written: %s", qUtf8Printable(group), qUtf8Printable(key),
             qUtf8Printable(station.errorString()));
    return;
  }
  m_current->setValue(group, key, QString::number(value));
  if (!m_current->sync())
    qWarning("%s/%s not written: %s", qUtf8Printable(group), qUtf8Printable(key),
             qUtf8Printable(m_current->errorString()));
}

bool ModuleManager::refresh_media_flags(QString *missing) {
  ModuleBase *policy = registered(module_keys::policy::kGroup, missing);
  if (policy == nullptr) return false;
  void *record = nullptr;
  if (policy->getInfo(&record, INFO_POLICY_PARAM, nullptr) <= 0 || record == nullptr) return false;
  m_media_flags = static_cast<const policy_param_info *>(record);
  return true;
}

// The two questions below hold the manager's lock while they ask the
// modules; a module that is not registered is reported once it is let go.
QString ModuleManager::askModules(QString (ModuleManager::*question)(QString *)) {
  if (editor_host() == nullptr) return QString();
  QString missing;
  QString name;
  {
    QMutexLocker locker(&m_lock);
    name = (this->*question)(&missing);
  }
  report_missing_module(missing);
  return name;
}

QString ModuleManager::get_medium_name() { return askModules(&ModuleManager::medium_name); }

QString ModuleManager::medium_name(QString *missing) {
  if (!refresh_media_flags(missing)) return QString();
  const policy_param_info &f = *m_media_flags;
  const struct {
    quint32 flag;
    const char *name;
  } media[] = {{f.use_mmc0, "MMC0"},         {f.use_mmc1, "MMC1"},         {f.use_mmc2, "MMC2"},
               {f.use_nand_mgr, "NAND MGR"}, {f.use_nand_mtd, "NAND MTD"}, {f.use_sfc_nand, "SFC NAND"},
               {f.use_sfc_nor, "SFC NOR"},   {f.use_spi_nand, "SPI NAND"}, {f.use_spi_nor, "SPI NOR"}};
  for (const auto &m : media)
    if (m.flag != 0) return QLatin1String(m.name);
  return QString();
}

QString ModuleManager::get_erase_name() { return askModules(&ModuleManager::erase_name); }

QString ModuleManager::erase_name(QString *missing) {
  if (!refresh_media_flags(missing)) return QString();
  const QString medium = medium_module_name();
  if (medium.isEmpty()) return QString();
  ModuleBase *module = registered(medium, missing);
  const int m = module != nullptr ? module->getInfo(nullptr, INFO_ERASE, nullptr) : -1;
  if (medium == module_keys::mmc::kGroup) {
    if (m == 1) return QStringLiteral("CHIP ERASE");
    if (m == 2) return QStringLiteral("PART ERASE");
    return QStringLiteral("NO ERASE");
  }
  if (medium == module_keys::nand::kGroup) {
    if (m_media_flags->use_nand_mtd != 0) {
      if (m == 1) return QStringLiteral("FORCE ERASE");
      if (m == 2) return QStringLiteral("FACTORY ERASE");
      return QStringLiteral("NO ERASE");
    }
    if (m == 1) return QStringLiteral("NORMAL ERASE");
    if (m == 2) return QStringLiteral("FORCE ERASE");
    if (m == 3) return QStringLiteral("FACTORY ERASE");
    return QStringLiteral("NO ERASE");
  }
  return m > 0 ? QStringLiteral("CHIP ERASE") : QStringLiteral("PART ERASE");
}

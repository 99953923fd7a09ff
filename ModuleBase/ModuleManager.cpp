#include "ModuleManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QStringList>

#include <atomic>

#include "FatalReporter.h"
#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager_p.h"

Q_LOGGING_CATEGORY(lcModuleManager, "kilnar.modulemanager")

ModuleInterface *GMI = nullptr;

void gmi_debug(const QString &message) {
  if (GMI != nullptr) GMI->DebugMsg(message);
}

namespace {
// Debug switch: -1 until a value of 0 or more was read, then kept.
std::atomic<int> g_debug_cache{-1};

using module_manager::is_plain_name;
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
  QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).debug() << message;
}

int ModuleManager::core_get_debug() {
  const int cached = g_debug_cache.load();
  if (cached >= 0) return cached;
  QMutexLocker locker(&m_lock);
  const int value = ini::to_int(m_current->value(QStringLiteral("debug"), QStringLiteral("value")));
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
  QMutexLocker locker(&m_lock);
  ModuleBase *module = m_registry->value(module_name, nullptr);
  if (module != nullptr) return module;
  platform::fatal(QCoreApplication::translate("QObject", "No this Module"),
                  QCoreApplication::translate("QObject", "Can't find the module named %1").arg(module_name),
                  1);
  return nullptr;
}

void ModuleManager::load(const char *log_prefix) {
  QMutexLocker locker(&m_lock);
  m_work_dir = get_config_path();
  if (m_current->open(get_config_path() + QStringLiteral("/configs/platforms.cfg")) != 0) return;

  const QString platform_value = ini::to_text(m_current->value(QStringLiteral("current"), QStringLiteral("platform")));
  const QStringList fields = platform_value.split(QLatin1Char(','));
  const QString board = ini::to_text(m_current->value(QStringLiteral("current"), QStringLiteral("board")));
  if (fields.size() < 2 || !is_plain_name(fields.at(1))) {
    platform::fatal(QCoreApplication::translate("INIArgument", "Error"),
                    QStringLiteral("Invalid [current] platform \"%1\" in %2: expected \"<index>,<platform>\"")
                        .arg(platform_value, m_current->fileName()),
                    1);
    return;
  }
  if (!is_plain_name(board)) {
    platform::fatal(QCoreApplication::translate("INIArgument", "Error"),
                    QStringLiteral("Invalid [current] board \"%1\" in %2: expected a file name")
                        .arg(board, m_current->fileName()),
                    1);
    return;
  }
  m_platform = fields.at(1);
  m_board_name = board;
  if (m_board->open(m_work_dir + QStringLiteral("/configs/%1/%2").arg(m_platform, m_board_name)) != 0) return;
  if (m_firmware->open(m_work_dir + QStringLiteral("/firmwares/%1/config.cfg").arg(m_platform)) != 0) return;
  DebugMsg(QStringLiteral("%1 config path: %2").arg(QLatin1String(log_prefix), m_work_dir));
}

void ModuleManager::core_load_config() { load("core"); }
void ModuleManager::load_config() { load("mirvex"); }

void ModuleManager::core_reload_modules() {
  QMutexLocker locker(&m_lock);
  ModuleBase *policy = m_registry->value(QStringLiteral("policy"), nullptr);
  if (policy != nullptr) policy->reload();
  for (auto it = m_registry->cbegin(); it != m_registry->cend(); ++it)
    if (m_board->hasGroup(it.key())) it.value()->reload();
  if (policy != nullptr) {
    void *record = nullptr;
    if (policy->getInfo(&record, INFO_POLICY_PARAM, nullptr) > 0)
      m_media_flags = static_cast<const policy_param_info *>(record);
  }
}

void ModuleManager::core_init() {
  core_load_config();
  ModuleInterfaceFactory::instance();
  core_reload_modules();
}

// ---- Operations of the configuration editor, which this program does not
// build. They answer "not available".

DialogConfig *ModuleManager::create_config_dialog() { return nullptr; }
int ModuleManager::get_policy_labels(void *) { return -1; }
int ModuleManager::import_policy_package(void *) { return -1; }
int ModuleManager::get_language() { return -1; }
void ModuleManager::set_language(int) {}
void ModuleManager::reload_config_dialog() {}
int ModuleManager::get_lock() { return -1; }
void ModuleManager::set_lock(int) {}
QString ModuleManager::get_version() { return QString(); }
QString ModuleManager::get_medium_name() { return QString(); }
QString ModuleManager::get_erase_name() { return QString(); }

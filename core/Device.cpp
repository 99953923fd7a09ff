#include "Device.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <cstdio>

#include "BurnLog.h"
#include "DeviceLog.h"
#include "IEventManager.h"
#include "IInteraction.h"
#include "INIArgument.h"
#include "IPolicy.h"
#include "ModuleInterface.h"
#include "ModuleKeys.h"
#include "ConsoleOutput.h"

QMutex Device::current_policy_mutex;
QMutex Device::adb_mutex;

namespace {
// Texts from the board, the counters or the operator travel as the value of
// a wire line, which a ";" would end: it is replaced.
QString wire_safe(const QString &text) {
  QString safe = text;
  safe.replace(QLatin1Char(';'), QLatin1Char('_'));
  return safe;
}

// What a burn cut loose from its board talks to: every operation fails at
// once, so the rest of the burn ends as a stopped one without touching the
// board, whose protocol its listener may delete meanwhile.
class NoBoard : public IProtocol {
 public:
  NoBoard(qint32 id_, qint32 slot_) {
    id = id_;
    slot = slot_;
  }
  void set_device(IDevice *) override {}
  bool is_valid() override { return false; }
  int send_stage1_global_info(const unsigned char *, int, quint32, bool) override { return PROTOCOL_EPERM; }
  int run_stage1_firmware(const unsigned char *, int, quint32, int, bool, bool) override { return PROTOCOL_EPERM; }
  int run_stage2_firmware(const unsigned char *, int, quint32, bool, bool) override { return PROTOCOL_EPERM; }
  int stage2_init(int, int, const StopFlag *) override { return PROTOCOL_EPERM; }
  int stage2_write(const unsigned char *, quint64, quint64, quint64, quint32, const StopFlag *, int, int,
                   bool) override {
    return PROTOCOL_EPERM;
  }
  int stage2_read(unsigned char *, quint64, quint64 *, quint64, quint64, quint32, const StopFlag *) override {
    return PROTOCOL_EPERM;
  }
  int send_cmd_reboot() override { return PROTOCOL_EPERM; }
  int send_cmd_poweroff() override { return PROTOCOL_EPERM; }
  int send_cmd_sync_time() override { return PROTOCOL_EPERM; }
  int stage2_send_cmd_config(bool, bool, const unsigned char *, quint32, const StopFlag *) override {
    return PROTOCOL_EPERM;
  }
  int stage2_get_cpu_info(char *, int) override { return PROTOCOL_EPERM; }
  int stage2_send_file_length(quint64) override { return PROTOCOL_EPERM; }
  int get_flash_info(unsigned char *) override { return PROTOCOL_EPERM; }
  int send_cmd_bootrom(quint32, quint32, unsigned char *) override { return PROTOCOL_EPERM; }
  int send_security_start(const StopFlag *) override { return PROTOCOL_EPERM; }
  int send_security_en(const unsigned char *, const StopFlag *) override { return PROTOCOL_EPERM; }
  int send_security_rckey(const StopFlag *) override { return PROTOCOL_EPERM; }
  int send_security_burn_en(const StopFlag *) override { return PROTOCOL_EPERM; }
  int get_cpu_info(char *, int) override { return PROTOCOL_EPERM; }
  bool is_adb_device() override { return false; }
};
}  // namespace

Device::Device(IProtocol *protocol_, QObject *parent)
    : QThread(parent), protocol(protocol_), m_slot(protocol_ != nullptr ? protocol_->slot : -1) {
  load_settings();
  platform::console_printf("Device%d add\n", m_slot);
}

Device::~Device() {
  while (!policy_list.isEmpty()) delete policy_list.takeFirst();
  // The key of this board's released value requests goes with it; the
  // protocol is only compared there, never used.
  if (interaction_instance != nullptr) interaction_instance->resume_requests(protocol);
  platform::console_printf("Device%d del\n", m_slot);
}

// Each call answers from the settings objects, which guard themselves, or
// under the module manager's lock; the platform file locks itself for its
// read of the ADB tool. The controller creates the
// burn threads one after the other on its own thread, which is also the
// only one that reloads the configuration, so two copies made together are
// equal.
void Device::load_settings() {
  force_reset = power_off = sync_time = log = transfer_data_chk = read_back_chk = erase_enabled =
      partition_erase = boot_stage_send_length = flash_supported = overflow = false;
  current_policy = -1;
  if (GMI == nullptr) return;
  chip_name = GMI->core_get_chip_name();
  board_name = GMI->core_get_board_name();
  cpu_info_length = GMI->core_get_cpu_info_length();
  transfer_size = GMI->core_get_transfer_size();
  stage2_init_timeout = GMI->core_get_stage2_init_timeout();
  boot_stage_send_length = GMI->core_get_boot_stage_send_length();
  erase_enabled = GMI->core_get_erase_enabled();
  power_off = GMI->core_get_power_off();
  force_reset = GMI->core_get_force_reset();
  sync_time = GMI->core_get_sync_time();
  transfer_data_chk = GMI->core_get_transfer_data_chk();
  read_back_chk = GMI->core_get_read_back_chk();
  security_burnkey = GMI->core_get_security_burnkey();
  security_enable = GMI->core_get_security_enable();
  efuse_status_address = GMI->core_get_efuse_status_address();
  if (efuse_status_address == 0 || efuse_status_address == 0xFFFFFFFFu)
    efuse_status_address = module_keys::efuse::kDefaultEfuseStatusAddress;
  log = GMI->core_get_log();
  if (log) device_log = DeviceLog::instance(board_name);

  m_adb_tool = QStringLiteral("adb");
  if (INIArgument *platform = GMI->get_current_config()) {
    const QString tool =
        ini::to_text(platform->value(module_keys::selection::kAdbGroup, module_keys::selection::kAdbTool)).trimmed();
    if (!tool.isEmpty() && tool != QLatin1String("-1")) m_adb_tool = tool;
  }
}

void Device::init_policy_data() {
  // The new list is built aside and swapped in under the lock that stop()
  // reads the list with; the former items belong to this Device alone and
  // are deleted after the swap, outside the lock.
  QList<IPolicy *> scanned;
  if (GMI->core_scan_policys(&scanned) != 0) qCWarning(lcBurn, "(%d) the policy list could not be read", m_slot);
  {
    QMutexLocker locker(&current_policy_mutex);
    policy_list.swap(scanned);
  }
  qDeleteAll(scanned);
  if (policy_list.isEmpty()) qCDebug(lcBurn, "have no policy to burn!!!");
}

int Device::start_burn() {
  stop_flag = false;
  // A board that arrives in the slot of a stopped one may ask for values
  // again.
  if (interaction_instance != nullptr) interaction_instance->resume_requests(protocol);
  start(QThread::InheritPriority);
  return 0;
}

void Device::request_stop() {
  stop_flag = true;
  {
    QMutexLocker locker(&current_policy_mutex);
    if (current_policy >= 0 && current_policy < policy_list.size()) policy_list.at(current_policy)->forceStop();
  }
  // A burn thread waiting for the operator's value is released at once: the
  // policy then ends without a value and the run ends.
  if (interaction_instance != nullptr) interaction_instance->cancel_requests(protocol);
}

bool Device::in_database_work() {
  QMutexLocker locker(&m_work_lock);
  return m_database_work;
}

void Device::database_work_callback(bool inside, void *context) {
  auto *device = static_cast<Device *>(context);
  if (device == nullptr) return;
  QMutexLocker locker(&device->m_work_lock);
  device->m_database_work = inside;
}

bool Device::detach() {
  IProtocol *board = nullptr;
  int seq = -1;
  {
    QMutexLocker work(&m_work_lock);
    if (m_detached) return true;
    if (!m_database_work) return false;
    // The burn thread does not read the protocol inside database work, and
    // leaves it only under this lock: from then on it finds the stand-in.
    board = protocol;
    m_no_board = std::make_unique<NoBoard>(board->id, board->slot);
    protocol = m_no_board.get();
    m_detached = true;
    QMutexLocker locker(&current_policy_mutex);
    if (current_policy >= 0 && current_policy < policy_list.size()) seq = policy_list.at(current_policy)->seq;
  }
  // The burn makes no value request for the board any more; one it might
  // still make is released at once.
  if (interaction_instance != nullptr) {
    interaction_instance->cancel_requests(protocol);
    interaction_instance->resume_requests(board);
  }
  // The end a stopped burn reports, now: nothing the burn reports later
  // reaches the front-end.
  if (event_manager != nullptr) event_manager->notify(board, EVENT_FINISH, seq, -1);
  return true;
}

bool Device::stop() {
  request_stop();
  return wait();
}

QString Device::input_policy_callback(qint32, void *context) {
  auto *device = static_cast<Device *>(context);
  if (device == nullptr || interaction_instance == nullptr) {
    if (device != nullptr) device->m_value_missing = true;
    return QString();
  }
  bool ok = false;
  const QString value = interaction_instance->input_policy(device->protocol, &ok);
  if (!ok) {
    device->m_value_missing = true;
    return QString();
  }
  return value;
}

QString Device::scanner_policy_callback(qint32 seq, void *context) {
  auto *device = static_cast<Device *>(context);
  if (device == nullptr || interaction_instance == nullptr) {
    if (device != nullptr) device->m_value_missing = true;
    return QString();
  }
  bool ok = false;
  const QString value = interaction_instance->scanner_policy(device->protocol, seq, &ok);
  if (!ok) {
    device->m_value_missing = true;
    return QString();
  }
  return value;
}

// A burn cut loose from its board reports nothing more (detach() reported
// its end).
void Device::progress(int arg, int percent) {
  if (event_manager != nullptr && !m_detached) event_manager->notify(protocol, EVENT_PROGRESS, arg, percent);
}

void Device::status(int arg, const QString &text) {
  if (event_manager != nullptr && !m_detached) event_manager->notify(protocol, EVENT_STATUS, arg, wire_safe(text));
}

void Device::finish(int arg, int value) {
  m_finished = true;
  if (event_manager != nullptr && !m_detached) event_manager->notify(protocol, EVENT_FINISH, arg, value);
}

Device::StageEnd Device::fail_step(const char *text) {
  protocol->busy = 0;
  status(-1, QString::fromLatin1(text));
  finish(-1, -1);
  return StageEnd::Failed;
}

void Device::pause(int ms) const {
  QElapsedTimer timer;
  timer.start();
  while (!stopped()) {
    const qint64 left = ms - timer.elapsed();
    if (left <= 0) return;
    QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, 20)));
  }
}

void Device::run() {
  m_finished = false;
  if (GMI == nullptr || protocol == nullptr) {
    qCWarning(lcBurn, "(%d) no configuration or no board: nothing burned", m_slot);
    finish(-1, -1);
    return;
  }
  if (adb_erase()) {
    // An ADB erase that ended without its result (stopped, or the board
    // left) still tells the front-end that this board's run is over.
    if (!m_finished) finish(-1, -1);
    return;
  }
  if (boot_and_configure()) burn_policies();
  // Every run ends with a result and with the board no longer busy, also
  // one that ended early on a stop.
  protocol->busy = 0;
  if (!m_finished) finish(-1, -1);
  if (m_detached) qCDebug(lcBurn, "(%d) the burn that was left waiting in a database statement has ended", m_slot);
}

// The settings of a burn and the questions that depend on the storage medium.

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <thread>

#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleKeys.h"
#include "ModuleManager.h"
#include "ModuleManager_p.h"
#include "policy_param_info.h"

using module_manager::is_absent;

namespace info = module_keys::info;
namespace debug = module_keys::debug;
namespace efuse = module_keys::efuse;
namespace selection = module_keys::selection;

namespace {
// More USB id entries than this is a broken count, not a list to walk.
constexpr int kMaxUsbIds = 1024;

// "<vendor>,<product>", both hexadecimal with or without "0x".
bool parse_id_pair(const QString &text, QPair<unsigned int, unsigned int> *pair) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return false;
  pair->first = ini::to_hex(QVariant(parts.at(0)));
  pair->second = ini::to_hex(QVariant(parts.at(1)));
  return true;
}

bool any_sfc_flag(const policy_param_info *f) {
  return f->use_sfc_nor != 0 || f->use_sfc_nand != 0 || f->use_spi_nand != 0 || f->use_spi_nor != 0;
}
}  // namespace

// ---- Plain settings, read from the files at every call ----
//
// The settings objects guard themselves: no manager lock is held while a
// file is read again.

int ModuleManager::core_get_str_to_hex() {
  return ini::to_int(m_board->value(debug::kGroup, debug::kStrToHex));
}

int ModuleManager::core_get_stage2_init_timeout() {
  const int v = ini::to_int(m_board->value(debug::kGroup, debug::kStage2InitTimeout));
  return v < 1 ? 1 : v;
}

int ModuleManager::core_get_cpu_info_length() {
  const int v = ini::to_int(m_board->value(debug::kGroup, debug::kCpuInfoLength));
  return v < 0 ? debug::kDefaultCpuInfoLength : v;
}

bool ModuleManager::core_get_boot_stage_send_length() {
  return ini::to_bool(m_board->value(debug::kGroup, debug::kBootStageSendLength));
}

int ModuleManager::core_get_transfer_size() {
  const int v = ini::to_int(m_board->value(debug::kGroup, debug::kTransferSize));
  return v <= 0 ? debug::kDefaultTransferSize : v;
}

int ModuleManager::core_get_burnway() {
  return ini::to_int(m_current->value(selection::kCurrentGroup, selection::kBurnWay));
}

bool ModuleManager::core_get_force_reset() {
  return ini::to_bool(m_board->value(info::kGroup, info::kForceReset));
}

bool ModuleManager::core_get_power_off() {
  return ini::to_bool(m_board->value(info::kGroup, info::kPowerOff));
}

bool ModuleManager::core_get_sync_time() {
  return ini::to_bool(m_board->value(info::kGroup, info::kSyncTime));
}

bool ModuleManager::core_get_log() {
  return ini::to_bool(m_board->value(debug::kGroup, debug::kLog));
}

bool ModuleManager::core_get_read_back_chk() {
  return ini::to_bool(m_board->value(debug::kGroup, debug::kReadBackChk));
}

bool ModuleManager::core_get_transfer_data_chk() {
  return ini::to_bool(m_board->value(debug::kGroup, debug::kTransferDataChk));
}

bool ModuleManager::core_get_security_burnkey() {
  return ini::to_int(m_board->value(efuse::kGroup, efuse::kSecurityBurnkey)) > 0;
}

bool ModuleManager::core_get_security_enable() {
  return ini::to_int(m_board->value(efuse::kGroup, efuse::kSecurityEnable)) > 0;
}

unsigned int ModuleManager::core_get_efuse_status_address() {
  return ini::to_hex(m_board->value(efuse::kGroup, efuse::kEfuseStatusAddress));
}

bool ModuleManager::core_get_erase_uboot() {
  return ini::to_bool(m_current->value(selection::kAdbGroup, selection::kEraseUboot));
}

// ---- Counters ----

namespace {
// The reason given when a board's stop ended its wait for the counts' turn.
const char kStoppedWaiting[] = "stopped while waiting for its turn";
// The background writer waits for the station lock in turns of at most this
// long, letting a board's count in between, and pauses this long after a
// turn it did not get (so that a wait of 0 does not spin) and after a write
// that failed (no space, a file that cannot be read).
constexpr int kWriterTurnMs = 1000;
constexpr int kWriterNoTurnPauseMs = 50;
constexpr int kWriterFailurePauseMs = 1000;
}  // namespace

void ModuleManager::setCounterWaitMs(int ms) { m_counter_wait_ms = ms; }

void ModuleManager::setEndCounterWaitMs(int ms) { m_end_counter_wait_ms = ms; }

namespace {
// "counter [info] count (+2)", or with both keys "counters [info] count (+2)
// and complete (+1)".
QString owed_counters(qint64 count, qint64 complete) {
  QStringList keys;
  if (count != 0) keys << QStringLiteral("%1 (+%2)").arg(info::kCount).arg(count);
  if (complete != 0) keys << QStringLiteral("%1 (+%2)").arg(info::kComplete).arg(complete);
  return QStringLiteral("%1 [info] %2")
      .arg(keys.size() > 1 ? QStringLiteral("counters") : QStringLiteral("counter"), keys.join(QStringLiteral(" and ")));
}
}  // namespace

// A count is added to the ledger and written at once, waiting for the
// station lock as a counter commit does; one that could not be written (the
// wait ran out, the burn was stopped while it waited, no space) stays owed
// and the background writer writes it as soon as it can, whether or not
// another board counts. The count is written outside the manager's lock:
// only the board file's name is taken under it.
void ModuleManager::core_add_count(bool complete, const std::atomic<bool> *stop) {
  QString file;
  QString station;
  {
    QMutexLocker locker(&m_lock);
    file = m_board->fileName();
    station = m_work_dir;
  }
  quint64 ticket = 0;
  {
    QMutexLocker owed(&m_counts_lock);
    OwedCounts &counts = m_owed[file];
    counts.station = station;
    ++(complete ? counts.complete : counts.count);
    ticket = ++counts.added;
  }
  // Another writer of the counts may hold their turn while it waits for the
  // station lock: its write takes this count as well once it gets the lock.
  // That wait counts against the count's own, and a stop ends it too; the
  // count then stays owed.
  const int wait = m_counter_wait_ms;
  QElapsedTimer waited;
  waited.start();
  while (!m_counts_write_lock.tryLock(20)) {
    if (countWritten(file, ticket)) return;
    QString why;
    if (stop != nullptr && stop->load())
      why = QLatin1String(kStoppedWaiting);
    else if (waited.elapsed() >= wait)
      why = QStringLiteral("waited %1 ms behind another write of the counts").arg(wait);
    else
      continue;
    reportUnwritten(file, why, Report::Owed);
    QMutexLocker owed(&m_counts_lock);
    startCountsWriter();
    return;
  }
  // The board's own file only: counts owed to another file (a board file
  // used before a reload) are the background writer's, so that a board
  // never waits for a file it does not burn from.
  bool done = countWritten(file, ticket);
  if (!done) done = writeOwedCounts(file, stop, int(qMax<qint64>(0, wait - waited.elapsed())), Report::Owed);
  m_counts_write_lock.unlock();
  QMutexLocker owed(&m_counts_lock);
  bool others = false;
  for (auto it = m_owed.cbegin(); it != m_owed.cend() && !others; ++it)
    others = it.key() != file && (it->count != 0 || it->complete != 0);
  if (!done || others) startCountsWriter();
}

bool ModuleManager::countWritten(const QString &file, quint64 ticket) {
  QMutexLocker owed(&m_counts_lock);
  return m_owed.value(file).written >= ticket;
}

bool ModuleManager::writeOwedCounts(const QString &only, const std::atomic<bool> *stop, int wait_ms, Report report,
                                    bool *write_failed) {
  if (write_failed != nullptr) *write_failed = false;
  QStringList files;
  {
    QMutexLocker owed(&m_counts_lock);
    for (auto it = m_owed.cbegin(); it != m_owed.cend(); ++it)
      if ((it->count != 0 || it->complete != 0) && (only.isEmpty() || it.key() == only)) files.append(it.key());
  }
  QElapsedTimer waited;
  waited.start();
  bool all = true;
  for (const QString &file : qAsConst(files)) {
    // Counts owed to a board file used before a reload go to that file, as
    // long as it is there.
    if (file != m_board->fileName() && !QFileInfo::exists(file)) {
      QMutexLocker owed(&m_counts_lock);
      OwedCounts &counts = m_owed[file];
      qCWarning(lcModuleManager).noquote()
          << QStringLiteral("The counts [info] count +%1, complete +%2 of %3 were not written: the file is gone")
                 .arg(counts.count)
                 .arg(counts.complete)
                 .arg(file);
      counts.count = counts.complete = 0;
      counts.reported_count = counts.reported_complete = 0;
      counts.written = counts.added;
      continue;
    }
    QString error;
    const CountsWrite result =
        writeCounts(file, stop, int(qBound<qint64>(0, wait_ms - waited.elapsed(), wait_ms)), &error);
    if (result == CountsWrite::Written) continue;
    all = false;
    if (result == CountsWrite::Failed && write_failed != nullptr) *write_failed = true;
    reportUnwritten(file, error, report);
  }
  return all;
}

void ModuleManager::reportUnwritten(const QString &file, const QString &error, Report report) {
  QMutexLocker owed(&m_counts_lock);
  OwedCounts &counts = m_owed[file];
  counts.error = error;
  // One line for what is owed: the background writer's retries, another
  // board's count that gives up its wait for the same write, or another
  // reason leave no more owed than the last line named.
  if (report == Report::None || (counts.count <= counts.reported_count && counts.complete <= counts.reported_complete))
    return;
  counts.reported_count = counts.count;
  counts.reported_complete = counts.complete;
  // What is owed stays owed: the background writer writes it once the turn
  // is free, or the end writes it or names it.
  const bool both = counts.count != 0 && counts.complete != 0;
  qCWarning(lcModuleManager).noquote()
      << QStringLiteral("Could not write the %1 to %2: %3; %4 owed and %5 written as soon as the file's turn is free, or "
                        "named when the core ends first")
             .arg(owed_counters(counts.count, counts.complete), file, error,
                  both ? QStringLiteral("they stay") : QStringLiteral("it stays"),
                  both ? QStringLiteral("are") : QStringLiteral("is"));
}

void ModuleManager::startCountsWriter() {
  if (m_counts_writer_running || m_counts_ended) return;
  // A writer that found nothing owed has ended, or is about to: it takes no
  // lock any more.
  if (m_counts_writer.joinable()) m_counts_writer.join();
  m_counts_writer_running = true;
  m_counts_writer = std::thread([this] { runCountsWriter(); });
}

void ModuleManager::stopCountsWriter() {
  std::thread writer;
  {
    QMutexLocker owed(&m_counts_lock);
    m_counts_ended = true;
    writer = std::move(m_counts_writer);
  }
  m_counts_writer_stop = true;
  if (writer.joinable()) writer.join();
}

void ModuleManager::runCountsWriter() {
  // Sleeps in short steps, so that the end of the core ends the pause.
  const auto pause = [this](int ms) {
    for (int slept = 0; slept < ms && !m_counts_writer_stop.load(); slept += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(qMin(10, ms - slept)));
  };
  for (;;) {
    {
      QMutexLocker owed(&m_counts_lock);
      bool any = false;
      for (const OwedCounts &counts : qAsConst(m_owed)) any = any || counts.count != 0 || counts.complete != 0;
      if (!any || m_counts_writer_stop.load()) {
        m_counts_writer_running = false;
        return;
      }
    }
    // A board that counts writes what is owed itself.
    if (!m_counts_write_lock.tryLock()) {
      pause(kWriterNoTurnPauseMs);
      continue;
    }
    bool write_failed = false;
    const int wait = qMin<int>(m_counter_wait_ms, kWriterTurnMs);
    QElapsedTimer took;
    took.start();
    const bool all = writeOwedCounts(QString(), &m_counts_writer_stop, wait, Report::Owed, &write_failed);
    m_counts_write_lock.unlock();
    // A turn refused before its wait was over (the station lock cannot be
    // opened, the board file cannot be resolved) is no busy holder to try
    // again soon: it is tried again after the failure pause.
    if (!all) pause(write_failed || took.elapsed() < wait ? kWriterFailurePauseMs : kWriterNoTurnPauseMs);
  }
}

void ModuleManager::writeOwedCountsAtEnd() {
  stopCountsWriter();
  const int wait = m_end_counter_wait_ms >= 0 ? int(m_end_counter_wait_ms) : int(m_counter_wait_ms);
  QElapsedTimer waited;
  waited.start();
  // No board counts any more: the turn is free, unless a board's count was
  // left running.
  if (m_counts_write_lock.tryLock(wait)) {
    writeOwedCounts(QString(), nullptr, int(qMax<qint64>(0, wait - waited.elapsed())), Report::None);
    m_counts_write_lock.unlock();
  }
  reportOwedAtEnd("kilnar.modulemanager");
}

void ModuleManager::reportOwedAtEnd(const char *category) {
  QMutexLocker owed(&m_counts_lock);
  for (auto it = m_owed.begin(); it != m_owed.end(); ++it) {
    if (it->count == 0 && it->complete == 0) continue;
    QString line = QStringLiteral("The counts [info] count +%1, complete +%2 of %3 were not written before the end")
                       .arg(it->count)
                       .arg(it->complete)
                       .arg(it.key());
    if (!it->error.isEmpty()) line += QStringLiteral(": ") + it->error;
    // The category is named rather than taken from its object: at the end
    // of the process the static objects made after the manager are gone.
    QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, category).warning().noquote() << line;
    it->count = it->complete = 0;
    it->written = it->added;
  }
}

ModuleManager::~ModuleManager() {
  // No file work here: the writer ends (its waits end at once) and what is
  // still owed is named.
  stopCountsWriter();
  reportOwedAtEnd("kilnar.modulemanager");
}

ModuleManager::CountsWrite ModuleManager::writeCounts(const QString &path, const std::atomic<bool> *stop,
                                                      int wait_ms, QString *error) {
  INIArgument own;
  // Counts owed to a former board file go to that file through an object
  // of their own, without waiting for the board file now in use.
  INIArgument *file = m_board;
  if (m_board->fileName() != path) {
    own.setFile(path);
    file = &own;
  }
  QString station;
  {
    QMutexLocker locker(&m_counts_lock);
    station = m_owed.value(path).station;
  }
  for (;;) {
    // The count read is the one the write replaces. The file's writers on
    // its own station take turns through that station's lock, also once the
    // core works in another work directory.
    CounterTurn turn(file, wait_ms, stop, station);
    if (!turn.held()) {
      *error = turn.errorString();
      return CountsWrite::NoTurn;
    }
    // A reload rebinds the board file's object only outside its turn: once
    // the turn is held, the object stays on the file it names.
    if (file->fileName() != path) {
      turn.release();
      own.setFile(path);
      file = &own;
      continue;
    }
    OwedCounts owed;
    {
      QMutexLocker locker(&m_counts_lock);
      owed = m_owed.value(path);
    }
    if (owed.count == 0 && owed.complete == 0) return CountsWrite::Written;
    const struct {
      QLatin1String key;
      qint64 add;
    } keys[] = {{info::kCount, owed.count}, {info::kComplete, owed.complete}};
    // Both counts are read before either is set: a read with a change
    // pending would write that change on its own, and one write of both
    // either lands whole or not at all.
    qint64 now[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      // Absent (or -1) counts as 0, as does text that is not a number.
      const qint64 n = keys[i].add == 0 ? 0 : ini::to_int(file->value(info::kGroup, keys[i].key));
      now[i] = (n == -1 ? 0 : n) + keys[i].add;
    }
    for (int i = 0; i < 2; ++i)
      if (keys[i].add != 0) file->setValue(info::kGroup, keys[i].key, QString::number(now[i]));
    const bool written = file->sync();
    turn.release();
    if (!written) {
      *error = file->errorString();
      return CountsWrite::Failed;
    }
    QMutexLocker locker(&m_counts_lock);
    OwedCounts &counts = m_owed[path];
    counts.count -= owed.count;
    counts.complete -= owed.complete;
    counts.written = qMax(counts.written, owed.added);
    counts.error.clear();
    // A line said that counts were owed: this write took them (what a line
    // named later, while the write ran, stays named).
    if (counts.reported_count != 0 || counts.reported_complete != 0)
      qCInfo(lcModuleManager).noquote() << QStringLiteral("The owed %1 %2 written to %3")
                                               .arg(owed_counters(owed.count, owed.complete),
                                                    owed.count != 0 && owed.complete != 0 ? QStringLiteral("are")
                                                                                          : QStringLiteral("is"),
                                                    path);
    counts.reported_count = qMax<qint64>(0, counts.reported_count - owed.count);
    counts.reported_complete = qMax<qint64>(0, counts.reported_complete - owed.complete);
    return CountsWrite::Written;
  }
}

// ---- USB and ADB ids ----

UsbIdList ModuleManager::core_get_usb_ids() {
  UsbIdList ids;
  int count = ini::to_int(m_current->value(selection::kUsbGroup, selection::kUsbCount));
  if (count > kMaxUsbIds) {
    qCWarning(lcModuleManager).noquote()
        << QStringLiteral("Configuration error: [usb] count = %1 in %2; only the first %3 ids are read")
               .arg(QString::number(count), m_current->fileName(), QString::number(kMaxUsbIds));
    count = kMaxUsbIds;
  }
  for (int i = 0; i < count; ++i) {
    const QVariant v = m_current->value(selection::kUsbGroup, selection::usb_id_key(i));
    if (is_absent(v)) continue;
    QPair<unsigned int, unsigned int> pair;
    if (parse_id_pair(ini::to_text(v), &pair)) ids.append(pair);
  }
  return ids;
}

UsbIdList ModuleManager::core_get_adb_ids() {
  UsbIdList ids;
  const QVariant v = m_current->value(selection::kAdbGroup, selection::kAdbId);
  QPair<unsigned int, unsigned int> pair;
  if (!is_absent(v) && parse_id_pair(ini::to_text(v), &pair)) ids.append(pair);
  return ids;
}

// ---- Questions for the storage medium in use ----

QString ModuleManager::medium_module_name() const {
  const policy_param_info *f = m_media_flags;
  if (f == nullptr) return QString();
  if (f->use_mmc0 != 0 || f->use_mmc1 != 0 || f->use_mmc2 != 0) return module_keys::mmc::kGroup;
  if (f->use_nand_mgr != 0 || f->use_nand_mtd != 0) return module_keys::nand::kGroup;
  if (any_sfc_flag(f)) return module_keys::sfc::kGroup;
  return QString();
}

ModuleBase *ModuleManager::find_module(const QString &module_name) {
  ModuleBase *module = m_registry->value(module_name, nullptr);
  if (module == nullptr)
    qCWarning(lcModuleManager).noquote() << QStringLiteral("The module \"%1\" is not configured").arg(module_name);
  return module;
}

bool ModuleManager::core_get_erase_enabled() {
  QMutexLocker locker(&m_lock);
  const QString medium = medium_module_name();
  if (medium.isEmpty()) return false;
  ModuleBase *module = find_module(medium);
  return module != nullptr && module->getInfo(nullptr, INFO_ERASE, nullptr) > 0;
}

bool ModuleManager::core_get_part_erase(int ops) {
  QMutexLocker locker(&m_lock);
  ModuleBase *policy = find_module(module_keys::policy::kGroup);
  if (policy == nullptr) return false;
  qint32 value = ops;
  return policy->getInfo(nullptr, INFO_ERASE, &value) != 0;
}

int ModuleManager::core_get_erase_time(qint64 offset) {
  QMutexLocker locker(&m_lock);
  if (m_media_flags == nullptr || m_media_flags->use_sfc_nor == 0) return 0;
  ModuleBase *sfc = find_module(module_keys::sfc::kGroup);
  if (sfc == nullptr) return 0;
  qint64 start = offset;
  return sfc->getInfo(nullptr, INFO_ERASE_TIME, &start);
}

int ModuleManager::core_get_flash_name(unsigned int flash_id, QByteArray *flash_name) {
  QMutexLocker locker(&m_lock);
  if (flash_name != nullptr) flash_name->clear();
  if (m_media_flags == nullptr || !any_sfc_flag(m_media_flags)) return 0;
  ModuleBase *sfc = find_module(module_keys::sfc::kGroup);
  if (sfc == nullptr) return 0;
  quint32 id = flash_id;
  const char *text = nullptr;
  const int result = sfc->getInfo(&text, INFO_FLASH_NAME, &id);
  // The chip names of the database are short; the bound only guards against
  // a name that lost its terminating zero.
  if (text != nullptr && flash_name != nullptr) flash_name->append(text, int(qstrnlen(text, 256)));
  return result;
}

int ModuleManager::core_check_overflow(qint64 offset, qint64 size) {
  QMutexLocker locker(&m_lock);
  const policy_param_info *f = m_media_flags;
  // SPI NOR alone has no partition table to check against.
  if (f == nullptr || (f->use_sfc_nand == 0 && f->use_sfc_nor == 0 && f->use_spi_nand == 0)) return 0;
  ModuleBase *sfc = find_module(module_keys::sfc::kGroup);
  if (sfc == nullptr) return 0;
  QMap<qint64, qint64> regions;
  regions.insert(offset, size);
  return sfc->getInfo(nullptr, INFO_CHECK_OVERFLOW, &regions);
}

// The settings of a burn and the questions that depend on the storage medium.

#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>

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

void ModuleManager::setCounterWaitMs(int ms) {
  QMutexLocker locker(&m_counts_lock);
  m_counter_wait_ms = ms;
}

// A count that could not be written (another writer held the board file
// longer than the wait, the burn was stopped while it waited, no space)
// stays in memory and is added by the next write, so no burn is left
// uncounted while the process runs. The count is written outside the
// manager's lock: only the board file's name is taken under it.
void ModuleManager::core_add_count(bool complete, const std::atomic<bool> *stop) {
  QString file;
  {
    QMutexLocker locker(&m_lock);
    file = m_board->fileName();
  }
  // Another board's count may hold the counts while it waits for the
  // station lock: a stop ends this wait too, and the count is left for the
  // next one to write.
  while (!m_counts_lock.tryLock(20)) {
    if (stop == nullptr || !stop->load()) continue;
    QMutexLocker parked(&m_parked_lock);
    m_parked.append(UnwrittenCounts{file, complete ? 0 : 1, complete ? 1 : 0});
    qCWarning(lcModuleManager).noquote()
        << QStringLiteral("Could not write the counter [info] %1 (+1) to %2: %3; the next write adds it")
               .arg(complete ? info::kComplete : info::kCount, file, QStringLiteral("stopped while waiting for its turn"));
    return;
  }
  const struct Held {
    QMutex *lock;
    ~Held() { lock->unlock(); }
  } held{&m_counts_lock};
  {
    QMutexLocker parked(&m_parked_lock);
    for (const UnwrittenCounts &p : qAsConst(m_parked)) {
      auto owed = std::find_if(m_unwritten.begin(), m_unwritten.end(),
                               [&](const UnwrittenCounts &c) { return c.file == p.file; });
      if (owed == m_unwritten.end()) owed = m_unwritten.insert(owed, UnwrittenCounts{p.file, 0, 0});
      owed->count += p.count;
      owed->complete += p.complete;
    }
    m_parked.clear();
  }
  // Counts of a board file used before a reload go to that file; those that
  // cannot be written are given up, unless the burn was stopped while they
  // waited: they then stay for the next count.
  for (auto it = m_unwritten.begin(); it != m_unwritten.end();) {
    if (it->file == file) {
      ++it;
      continue;
    }
    const bool owed = it->count != 0 || it->complete != 0;
    if (owed && QFileInfo::exists(it->file) && writeCounts(&*it, false, stop) == CountsWrite::Stopped) {
      ++it;
      continue;
    }
    if (it->count != 0 || it->complete != 0)
      qCWarning(lcModuleManager).noquote()
          << QStringLiteral("The counts [info] count +%1, complete +%2 of %3 were not written")
                 .arg(it->count)
                 .arg(it->complete)
                 .arg(it->file);
    it = m_unwritten.erase(it);
  }
  auto current = std::find_if(m_unwritten.begin(), m_unwritten.end(),
                              [&](const UnwrittenCounts &c) { return c.file == file; });
  if (current == m_unwritten.end()) current = m_unwritten.insert(current, UnwrittenCounts{file, 0, 0});
  ++(complete ? current->complete : current->count);
  writeCounts(&*current, true, stop);
}

ModuleManager::~ModuleManager() {
  // A board still counting when the process ends is not waited for long.
  if (!m_counts_lock.tryLock(1000)) return;
  {
    QMutexLocker parked(&m_parked_lock);
    m_unwritten += m_parked;
  }
  // The category is named rather than taken from its object: static
  // objects made after the manager are gone by now.
  for (const UnwrittenCounts &c : qAsConst(m_unwritten))
    if (c.count != 0 || c.complete != 0)
      QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, "kilnar.modulemanager").warning().noquote()
          << QStringLiteral("The counts [info] count +%1, complete +%2 of %3 were not written before the end")
                 .arg(c.count)
                 .arg(c.complete)
                 .arg(c.file);
  m_counts_lock.unlock();
}

ModuleManager::CountsWrite ModuleManager::writeCounts(UnwrittenCounts *counts, bool kept,
                                                      const std::atomic<bool> *stop) {
  QString error;
  bool stopped = false;
  INIArgument own;
  // Counts owed to a former board file go to that file through an object
  // of their own, without waiting for the board file now in use.
  INIArgument *file = m_board;
  if (m_board->fileName() != counts->file) {
    own.setFile(counts->file);
    file = &own;
  }
  for (;;) {
    // The count read is the one the write replaces.
    CounterTurn turn(file, m_counter_wait_ms, stop);
    if (!turn.held()) {
      error = turn.errorString();
      stopped = stop != nullptr && stop->load();
      break;
    }
    // A reload rebinds the board file's object only outside its turn: once
    // the turn is held, the object stays on the file it names.
    if (file->fileName() != counts->file) {
      turn.release();
      own.setFile(counts->file);
      file = &own;
      continue;
    }
    const struct {
      QLatin1String key;
      qint64 add;
    } keys[] = {{info::kCount, counts->count}, {info::kComplete, counts->complete}};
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
    if (written) {
      counts->count = 0;
      counts->complete = 0;
      return CountsWrite::Written;
    }
    error = file->errorString();
    break;
  }
  for (const auto &k : {qMakePair(info::kCount, counts->count), qMakePair(info::kComplete, counts->complete)})
    if (k.second != 0)
      qCWarning(lcModuleManager).noquote()
          << QStringLiteral("Could not write the counter [info] %1 (+%2) to %3: %4%5")
                 .arg(k.first)
                 .arg(k.second)
                 .arg(counts->file, error,
                      kept || stopped ? QStringLiteral("; the next write adds it") : QString());
  return stopped ? CountsWrite::Stopped : CountsWrite::Failed;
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

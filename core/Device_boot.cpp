// The boot and configuration steps of a burn: from the boot ROM through the
// first-stage loader into the second-stage firmware, its configuration, the
// secure-boot steps and the preparation of the write.
#include <cstring>

#include "BurnLog.h"
#include "Device.h"
#include "IEventManager.h"
#include "ModuleInterface.h"

namespace {
// The CPU-info buffer holds 32 bytes; a reply keeps its terminating zero.
constexpr int kMaxCpuInfo = 31;
constexpr quint32 kSecureBootBit = 0x100;
// The largest transfer buffer a board gets: 64 MiB.
constexpr int kMaxTransferSize = 64 * 1024 * 1024;

quint32 le32(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}
}  // namespace

bool Device::boot_and_configure() {
  begin_boot();
  StageEnd end = boot_rom_stage();
  if (end == StageEnd::Next) end = first_stage();
  if (end == StageEnd::Next) end = second_stage();
  if (end == StageEnd::Next) end = configuration_blocks();
  if (end == StageEnd::Next) end = secure_boot();
  if (end == StageEnd::Next) end = prepare_write();
  return end == StageEnd::Next;
}

int Device::cpu_info_size() const { return qBound(0, cpu_info_length, kMaxCpuInfo); }

void Device::begin_boot() {
  protocol->busy = 1;
  log_text += QStringLiteral("port:%1\n").arg(m_slot);
  qCDebug(lcBurn, "&&&&&&&&&&&burn_security_key: %d", security_burnkey ? 1 : 0);
  secure_on = false;
}

// The board's boot ROM: whether it already boots securely, and that it is
// in its boot ROM at all.
Device::StageEnd Device::boot_rom_stage() {
  // The efuse status word tells whether the board already boots securely. A
  // board whose word cannot be read is not treated as unsecured: keys burned
  // twice would spoil it.
  if (security_burnkey || security_enable) {
    std::memset(m_info, 0, sizeof m_info);
    if (protocol->send_cmd_bootrom(efuse_status_address, 4, reinterpret_cast<unsigned char *>(m_info)) != 0)
      return fail_step("DETECTED ERR");
    const quint32 word = le32(m_info);
    if (word & kSecureBootBit) {
      secure_on = true;
      qCDebug(lcBurn, "security boot enable");
    }
    qCDebug(lcBurn, "EFUSTATE 0x%x = 0x%x\n", efuse_status_address, word);
  }

  std::memset(m_info, 0, sizeof m_info);
  if (protocol->get_cpu_info(m_info, cpu_info_size()) != 0) return fail_step("DETECTED ERR");
  m_info[sizeof m_info - 1] = '\0';
  // "boot" in the CPU info: the board still runs the second stage of an
  // earlier burn, not its boot ROM.
  if (QString::fromLatin1(m_info).contains(QLatin1String("boot"), Qt::CaseInsensitive))
    return fail_step("NEED RESET");
  progress(-1, 10);
  return StageEnd::Next;
}

// The first-stage loader: the global info it reads, the loader itself, and
// its answer once it started.
Device::StageEnd Device::first_stage() {
  int length = GMI->core_get_ginfo(global_info, &global_info_address);
  if (length < 0 ||
      protocol->send_stage1_global_info(reinterpret_cast<const unsigned char *>(global_info.constData()),
                                        global_info.size(), global_info_address, boot_stage_send_length) != 0)
    return fail_step("GINFO SEND ERR");
  progress(-1, 20);
  if (stopped()) return StageEnd::Stopped;

  length = GMI->core_get_spl(stage1_image, &stage1_address, &stage1_d2i_length, secure_on);
  if (length < 0 ||
      protocol->run_stage1_firmware(reinterpret_cast<const unsigned char *>(stage1_image.constData()),
                                    stage1_image.size(), stage1_address, int(stage1_d2i_length), secure_on,
                                    boot_stage_send_length) != 0)
    return fail_step("STAGE1 RUN ERR");
  progress(-1, 40);
  if (stopped()) return StageEnd::Stopped;

  pause(m_timing.stage1_start_ms);  // the first-stage loader starts
  std::memset(m_info, 0, sizeof m_info);
  // A stop during the wait is a stop, also when it cut the request short.
  if (protocol->get_cpu_info(m_info, cpu_info_size()) != 0) {
    if (stopped()) return StageEnd::Stopped;
    return fail_step("STAGE1 NOT READY");
  }
  progress(-1, 50);
  return stopped() ? StageEnd::Stopped : StageEnd::Next;
}

// The second-stage firmware, and its answer once it runs.
Device::StageEnd Device::second_stage() {
  const int length = GMI->core_get_uboot(stage2_image, &stage2_address, secure_on);
  if (length < 0 ||
      protocol->run_stage2_firmware(reinterpret_cast<const unsigned char *>(stage2_image.constData()),
                                    stage2_image.size(), stage2_address, secure_on, boot_stage_send_length) != 0)
    return fail_step("STAGE2 RUN ERR");
  progress(-1, 60);
  if (stopped()) return StageEnd::Stopped;

  std::memset(m_info, 0, sizeof m_info);
  if (protocol->stage2_get_cpu_info(m_info, cpu_info_size()) != 0) return fail_step("STAGE2 NOT READY");
  progress(-1, 70);
  return stopped() ? StageEnd::Stopped : StageEnd::Next;
}

// Sends one configuration block to the second stage; `length` is what the
// module answered when it built the block (negative: no block).
Device::StageEnd Device::send_config_block(int length, const QByteArray &block, const char *fail_text) {
  if (length < 0 || protocol->stage2_send_cmd_config(transfer_data_chk, read_back_chk,
                                                     reinterpret_cast<const unsigned char *>(block.constData()),
                                                     quint32(block.size()), &stop_flag) != 0) {
    fail_step(fail_text);
    qCDebug(lcBurn) << "args length = " << block.size();
    return StageEnd::Failed;
  }
  return StageEnd::Next;
}

// The second stage's configuration: the policy parameters, the flash chip
// it finds (checked against the chip database), and the configuration made
// for that chip.
Device::StageEnd Device::configuration_blocks() {
  int length = GMI->core_get_policy_param(policy_block);
  if (send_config_block(length, policy_block, "STAGE2 POLICY ERR") != StageEnd::Next) return StageEnd::Failed;
  progress(-1, 75);
  if (stopped()) return StageEnd::Stopped;

  const StageEnd flash = identify_flash();
  if (flash != StageEnd::Next) return flash;

  length = GMI->core_get_stage2_config(stage2_config, &flash_info);
  if (send_config_block(length, stage2_config, "STAGE2 CONFIG ERR") != StageEnd::Next) return StageEnd::Failed;
  progress(-1, 90);
  return stopped() ? StageEnd::Stopped : StageEnd::Next;
}

// The flash chip the second stage reports, looked up in the chip database
// and announced by name.
Device::StageEnd Device::identify_flash() {
  // The second stage reports a 3-byte flash id (little-endian).
  flash_info = 0;
  unsigned char id[4] = {0, 0, 0, 0};
  if (protocol->get_flash_info(id) != 0) return fail_step("STAGE2 FLASH INFO");
  flash_info = quint32(id[0]) | quint32(id[1]) << 8 | quint32(id[2]) << 16;
  // A link without a flash id (serial) cannot be checked against the chip
  // database; its second stage finds the chip itself.
  const bool has_flash_id = protocol->reports_flash_info();
  if (has_flash_id) {
    flash_supported = GMI->core_get_flash_name(flash_info, &flash_name) == 0;
  } else {
    flash_supported = true;
    flash_name.clear();
  }
  if (!flash_supported) return fail_step("FLASH NO SUPPORT");
  progress(-1, 80);
  {
    // Always reported; empty when there was no name to look up.
    const int zero = flash_name.indexOf('\0');
    const QByteArray name = zero >= 0 ? flash_name.left(zero) : flash_name;
    if (event_manager != nullptr)
      event_manager->notify(protocol, EVENT_FLASH_NAME, -1,
                            QString::fromLatin1(name).replace(QLatin1Char(';'), QLatin1Char('_')));
  }
  return stopped() ? StageEnd::Stopped : StageEnd::Next;
}

// Secure boot: the keys, and with secure boot enabled its efuse and a
// reboot that ends the run. A board that already boots securely skips it.
Device::StageEnd Device::secure_boot() {
  qCDebug(lcBurn, "&&&&&&&&&&&&&&bootrom_security_en: %d", secure_on ? 1 : 0);
  if (!security_burnkey || secure_on) return StageEnd::Next;

  // The key material is read and checked before the first secure-boot
  // command: those steps cannot be undone, and a key that is missing or
  // empty would leave the board half provisioned (a key burned from
  // nothing spoils the chip's one-time efuse).
  nku_length = GMI->core_get_nku(nku_data);
  if (nku_length <= 0 || nku_length > nku_data.size()) return fail_step("SEND KU ERR");
  uk_length = GMI->core_get_uk(uk_data);
  if (uk_length <= 0 || uk_length > uk_data.size()) return fail_step("SEND UK ERR");

  const unsigned char burn_key = security_burnkey ? 1 : 0;
  if (protocol->send_security_en(&burn_key, &stop_flag) != 0) return fail_step("SEC EN ERR");
  qCDebug(lcBurn, "SEC EN");
  if (protocol->send_security_start(&stop_flag) != 0) return fail_step("SEC INIT ERR");
  qCDebug(lcBurn, "SEC INIT");
  if (stopped()) return StageEnd::Stopped;
  if (protocol->send_security_rckey(&stop_flag) != 0) return fail_step("SEC RC ERR");
  qCDebug(lcBurn, "SEC RC");
  if (stopped()) return StageEnd::Stopped;

  if (protocol->stage2_write(reinterpret_cast<const unsigned char *>(nku_data.constData()), quint64(nku_length), 0, 0,
                             1, &stop_flag, 50, 0, false) != 0)
    return fail_step("SEND KU ERR");
  qCDebug(lcBurn, "SEND KU");
  if (stopped()) return StageEnd::Stopped;

  if (protocol->stage2_write(reinterpret_cast<const unsigned char *>(uk_data.constData()), quint64(uk_length), 0, 0,
                             2, &stop_flag, 50, 0, false) != 0)
    return fail_step("SEND UK ERR");
  qCDebug(lcBurn, "SEND UK");
  if (stopped()) return StageEnd::Stopped;

  if (!security_enable) {
    // Keys burned, secure boot left off: the policies follow as for any
    // board, and the burn's one finish event comes at its end.
    progress(-1, 100);
    return StageEnd::Next;
  }
  if (protocol->send_security_burn_en(&stop_flag) != 0) return fail_step("SECBOOT EN ERR");
  qCDebug(lcBurn, "SECBOOT EN");
  protocol->send_cmd_reboot();
  qCDebug(lcBurn, "REBOOT");
  protocol->busy = 0;
  progress(-1, 100);
  finish(0, 0);
  return StageEnd::Finished;
}

// The write: the erase announcement, the second stage's write set-up, the
// board counted, the policy list and the transfer buffer.
Device::StageEnd Device::prepare_write() {
  if (erase_enabled) {
    chip_erase_time = GMI->core_get_erase_time(-1);
    status(-1, QStringLiteral("ERASING"));
  }
  if (stopped()) return StageEnd::Stopped;

  if (protocol->stage2_init(stage2_init_timeout, 0, &stop_flag) != 0) return fail_step("STAGE2 INIT ERR");
  progress(-1, 100);
  GMI->core_add_count(false, &stop_flag);
  init_policy_data();

  // Every board allocates and clears a buffer of this size, and a stop
  // waits while it is cleared; no item needs more than a few MiB per chunk.
  // A larger setting fails the board as a buffer that cannot be had does,
  // without allocating it. Either way the second stage cannot be written
  // to, and the status says so before the failure.
  if (transfer_size > kMaxTransferSize) {
    qCWarning(lcBurn, "(%d) [debug] transfer_size = %d is above %d bytes: no transfer buffer", m_slot, transfer_size,
              kMaxTransferSize);
    return fail_step("STAGE2 INIT ERR");
  }
  m_buffer.reset(new (std::nothrow) unsigned char[size_t(qMax(transfer_size, 1))]);
  if (!m_buffer) {
    qCDebug(lcBurn, "malloc transfer buffer failed!!!");
    return fail_step("STAGE2 INIT ERR");
  }
  // Cleared once, so that a text read from it before anything was written
  // is empty instead of stale memory.
  std::memset(m_buffer.get(), 0, size_t(qMax(transfer_size, 1)));
  return StageEnd::Next;
}

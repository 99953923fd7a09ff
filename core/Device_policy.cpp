// The policy loop of a burn and the end of the burn: every enabled policy is
// initialised, checked against its partition, and then written in chunks,
// read back, verified against a scanned value or taken from the database.
#include <QMutexLocker>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>

#include "BurnLog.h"
#include "Device.h"
#include "DeviceLog.h"
#include "IPolicy.h"
#include "LogText.h"
#include "ModuleInterface.h"
#include "ConsoleOutput.h"

namespace {
constexpr int kWriteAttempts = 4;
// The area a scanner verify or the database path hands its policy.
constexpr int kValueArea = 64;
// A framed read leaves a 32-bit little-endian length at byte 0 and the data
// from byte 8 on.
constexpr quint64 kFrameData = 8;

bool is_framed_read(quint32 ops) {
  return ops == PolicyOps::SFC_NAND_SN_READ || ops == PolicyOps::SFC_NAND_MAC_READ ||
         ops == PolicyOps::SFC_NAND_LICENSE_READ;
}

quint32 le32(const unsigned char *b) {
  return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// The text at `data`, up to its first zero byte and at most `limit` bytes.
QByteArray text_at(const unsigned char *data, quint64 limit) {
  const auto *p = reinterpret_cast<const char *>(data);
  const uint n = qstrnlen(p, uint(qMin<quint64>(limit, 0x7FFFFFFF)));
  return QByteArray(p, int(n));
}

QString board_text(const QByteArray &bytes) { return QString::fromLocal8Bit(bytes); }
}  // namespace

void Device::set_current_policy(int index) {
  QMutexLocker locker(&current_policy_mutex);
  current_policy = index;
}

QByteArray Device::framed_text() const {
  const quint64 size = quint64(transfer_size);
  if (size <= kFrameData) return QByteArray();
  const quint64 length = qMin<quint64>(le32(m_buffer.get()), size - kFrameData);
  return text_at(m_buffer.get() + kFrameData, length);
}

void Device::tell_closed_items_of_failure() {
  for (IPolicy *policy : qAsConst(m_closed_items)) policy->burnFailedAfterClose();
  m_closed_items.clear();
}

void Device::clean_up() {
  tell_closed_items_of_failure();
  set_current_policy(-1);
  m_buffer.reset();
  protocol->busy = 0;
  if (log && device_log != nullptr) device_log->write_entry(log_text);
}

Device::PolicyEnd Device::fail_policy(IPolicy *policy, const QString &status_text, const QString &log_line) {
  log_text += log_line;
  status(policy->seq, status_text);
  finish(policy->seq, -1);
  policy->close(false);
  clean_up();
  return PolicyEnd::Failed;
}

Device::PolicyEnd Device::close_ok(int index, IPolicy *policy) {
  // A commit that did not reach the disk (a counter, a database row) fails
  // the policy: the board would carry a value that is handed out again. An
  // image burned from a package fails here when its data did not match the
  // entry's CRC, which is known only once every byte was read.
  if (policy->close(true) != 0) {
    log_text += QStringLiteral("policy%1 close failed.\n").arg(index);
    status(policy->seq, policy->type == PolicyType::SQL ? QStringLiteral("SQL ERR") : policy->closeFailureStatus());
    finish(policy->seq, -1);
    clean_up();
    return PolicyEnd::Failed;
  }
  m_closed_items.append(policy);
  return PolicyEnd::Next;
}

void Device::burn_policies() {
  m_closed_items.clear();
  // An item that refuses the burn whatever comes before it (a device list
  // that holds one value twice) fails it before any item takes a value.
  for (int i = 0; i < policy_list.size(); ++i) {
    IPolicy *policy = policy_list.at(i);
    if (!policy->enabled || !policy->refusesBurn()) continue;
    set_current_policy(i);
    fail_policy(policy, QStringLiteral("INIT ERR"), QStringLiteral("policy%1 init failed.\n").arg(i));
    return;
  }
  int last_seq = -1;
  PolicyEnd end = PolicyEnd::Next;
  for (int i = 0; i < policy_list.size(); ++i) {
    if (stopped()) break;
    IPolicy *policy = policy_list.at(i);
    if (!policy->enabled) continue;
    {
      QMutexLocker locker(&current_policy_mutex);
      current_policy = i;
      last_seq = policy->seq;
      if (stopped()) break;
    }
    end = burn_policy(i, policy);
    if (end != PolicyEnd::Next) break;
  }
  if (end == PolicyEnd::Failed) return;  // reported and cleaned up there

  set_current_policy(-1);
  // A stopped burn is no success: it is reported as a failure of the policy
  // that was current last and is not counted.
  const bool complete = !stopped();
  if (complete) {
    // The completed burn is counted before the board's final steps and
    // before it is reported: the board leaves once it reboots, and its
    // removal (a stop) must not cut the count's wait for the station lock
    // short; a station killed right after the report keeps the count. A
    // stop while the count waits (an operator's, a board unplugged) leaves
    // the count owed, and the module manager writes it as soon as it can:
    // every item was burned, so the burn is reported as the success it is
    // counted as, without the final steps.
    GMI->core_add_count(true, &stop_flag);
    m_closed_items.clear();
  }
  if (!stopped() && sync_time) protocol->send_cmd_sync_time();
  if (!stopped() && force_reset) protocol->send_cmd_reboot();
  if (!stopped() && power_off) protocol->send_cmd_poweroff();
  if (complete) {
    finish(0, 0);
    log_text += QStringLiteral("all policy completed\n");
  } else {
    finish(last_seq, -1);
    tell_closed_items_of_failure();
  }
  protocol->busy = 0;
  m_buffer.reset();
  if (log && device_log != nullptr) device_log->write_entry(log_text);
}

Device::PolicyEnd Device::burn_policy(int index, IPolicy *policy) {
  partition_erase = GMI->core_get_part_erase(int(policy->ops));
  m_value_missing = false;
  // A stop does not wait for a policy inside database work (detach()).
  policy->database_work = &Device::database_work_callback;
  const int ready = policy->init(&Device::input_policy_callback, &Device::scanner_policy_callback, this);
  // The log names the file init opened (or tried to): a relative image path
  // follows the process's current directory, not the work directory.
  const QString source = policy->source_path();
  if (!source.isEmpty()) log_text += QStringLiteral("policy%1 image: %2\n").arg(index).arg(platform::log_text(source));
  // A value request that brought no value (no front-end, the console ended,
  // the burn was stopped) fails the policy whatever the kind made of it.
  if (ready != 0 || m_value_missing) {
    if (stopped()) {
      policy->close(false);
      return PolicyEnd::Stopped;
    }
    return fail_policy(policy, QStringLiteral("INIT ERR"), QStringLiteral("policy%1 init failed.\n").arg(index));
  }

  const quint64 size = policy->size();
  const QString item = QStringLiteral("policy[%1]->").arg(index);
  GMI->DebugMsg(item + QStringLiteral("label:") + platform::log_text(policy->label));
  GMI->DebugMsg(item + QStringLiteral("type:%1").arg(policy->type));
  GMI->DebugMsg(item + QStringLiteral("ops:%1").arg(policy->ops));
  GMI->DebugMsg(item + QStringLiteral("offset:%1").arg(policy->offset));
  GMI->DebugMsg(item + QStringLiteral("attribute:") + platform::log_text(policy->attribute));
  GMI->DebugMsg(item + QStringLiteral("size:%1").arg(size));

  overflow = GMI->core_check_overflow(qint64(policy->offset), qint64(size)) != 0;
  if (overflow)
    return fail_policy(policy, QStringLiteral("OVERFLOW ERR"),
                       QStringLiteral("policy%1 write failed. error = OVERFLOW\n").arg(index));

  if (policy->type == PolicyType::READ) return read_back(index, policy);
  if (policy->type == PolicyType::SCANNER_GUN && is_framed_read(policy->ops)) return verify_scanned(index, policy);
  if (policy->type == PolicyType::SQL) return database(index, policy);
  return write_data(index, policy, size, false, 0);
}

Device::PolicyEnd Device::read_back(int index, IPolicy *policy) {
  unsigned char *buffer = m_buffer.get();
  const quint64 capacity = quint64(transfer_size);
  quint64 read_length = 0;
  const int result = protocol->stage2_read(buffer, capacity, &read_length, 0, policy->offset, policy->ops, &stop_flag);
  if (result != 0 && stopped()) {
    policy->close(false);
    return PolicyEnd::Stopped;
  }
  // The board's lengths are kept within the buffer.
  if (result != 0 || read_length > capacity)
    return fail_policy(policy, QStringLiteral("READ ERR"), QStringLiteral("policy%1 read failed.\n").arg(index));

  int handed = 0;
  QByteArray text;
  bool has_text = false;
  if (is_framed_read(policy->ops)) {
    const quint32 length = capacity > kFrameData ? le32(buffer) : 0;
    if (capacity <= kFrameData || length > capacity - kFrameData)
      return fail_policy(policy, QStringLiteral("READ ERR"), QStringLiteral("policy%1 read failed.\n").arg(index));
    handed = policy->read(reinterpret_cast<char *>(buffer + kFrameData), length);
    text = text_at(buffer + kFrameData, length);
    has_text = true;
  } else if (policy->ops == PolicyOps::EFUSE) {
    const bool hex = GMI->core_get_str_to_hex() != 0;
    for (quint64 b = 0; b < read_length && handed >= 0; ++b) {
      QByteArray piece = hex ? QByteArray::number(buffer[b] & 0xF, 16) : QByteArray(1, char(buffer[b]));
      if (b + 1 == read_length) piece += '\n';
      handed = policy->read(piece.data(), quint64(piece.size()));
      text += piece;
    }
    has_text = true;
  } else {
    const quint64 valid = read_length != 0 ? read_length : capacity;
    handed = policy->read(reinterpret_cast<char *>(buffer), valid);
    if (policy->label.contains(QLatin1String("sn"), Qt::CaseInsensitive) ||
        policy->label.contains(QLatin1String("mac"), Qt::CaseInsensitive)) {
      text = text_at(buffer, valid);
      has_text = true;
    }
  }
  if (handed < 0) return fail_policy(policy, QStringLiteral("FWRITE ERR"));

  progress(policy->seq, 100);
  if (has_text) status(policy->seq, board_text(text));
  return close_ok(index, policy);
}

Device::PolicyEnd Device::verify_scanned(int index, IPolicy *policy) {
  char value[kValueArea] = {};
  const int length = policy->read(value, sizeof value);
  // The value and its terminating zero must fit the area.
  if (length < 0 || length >= kValueArea) return fail_policy(policy, QStringLiteral("CHECK ERR"));
  value[kValueArea - 1] = '\0';
  const QByteArray scanned(value);
  if (scanned != framed_text()) return fail_policy(policy, QStringLiteral("CHECK ERR"));

  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString shown = board_text(scanned);
  shown.replace(blanks, QStringLiteral(" "));
  while (shown.startsWith(QLatin1Char(' '))) shown.remove(0, 1);
  progress(policy->seq, 100);
  status(policy->seq, shown);
  return close_ok(index, policy);
}

Device::PolicyEnd Device::database(int index, IPolicy *policy) {
  // The SQL kind, read with length 0, leaves at the start of the area a
  // pointer to its list of the selected row's values (first field, second
  // field); they are copied at once. A value for the board comes with its
  // row already committed as used: a failure from here on leaves it used.
  alignas(void *) char area[kValueArea] = {};
  if (policy->read(area, 0) != 0) {
    // A stop before the claim was committed rolled it back: the row stays
    // unused, and the stopped burn is no failure of its own.
    if (stopped()) {
      policy->close(false);
      return PolicyEnd::Stopped;
    }
    return fail_policy(policy, QStringLiteral("SQL ERR"));
  }
  const QList<QByteArray> values = sql_policy_values(area);
  if (values.size() < 2) return fail_policy(policy, QStringLiteral("SQL ERR"));
  const QByteArray first = text_at(reinterpret_cast<const unsigned char *>(values.at(0).constData()),
                                   quint64(values.at(0).size()));

  if (is_framed_read(policy->ops)) {
    if (first != framed_text()) return fail_policy(policy, QStringLiteral("CHECK ERR"));
    progress(policy->seq, 100);
    status(policy->seq, board_text(first));
    return close_ok(index, policy);
  }
  if (policy->ops != PolicyOps::SFC_NAND_SN_WRITE && policy->ops != PolicyOps::SFC_NAND_MAC_WRITE) {
    // Only the serial number and the MAC address are written from a row.
    GMI->DebugMsg(QStringLiteral("policy[%1]: no database write for ops %2").arg(index).arg(policy->ops));
    return fail_policy(policy, QStringLiteral("SQL ERR"));
  }
  const QByteArray value = policy->ops == PolicyOps::SFC_NAND_SN_WRITE ? values.at(0) : values.at(1);
  if (value.isEmpty() || quint64(value.size()) > quint64(transfer_size))
    return fail_policy(policy, QStringLiteral("SQL ERR"));
  std::memcpy(m_buffer.get(), value.constData(), size_t(value.size()));
  status(policy->seq, board_text(text_at(reinterpret_cast<const unsigned char *>(value.constData()),
                                         quint64(value.size()))));
  // The value is the whole item: announced with its own length and written
  // as one chunk.
  return write_data(index, policy, quint64(value.size()), true, quint64(value.size()));
}

Device::PolicyEnd Device::write_data(int index, IPolicy *policy, quint64 size, bool preset_chunk, quint64 chunk) {
  unsigned char *buffer = m_buffer.get();
  const quint64 capacity = quint64(transfer_size);
  if (protocol->stage2_send_file_length(size) != 0) {
    if (stopped()) {
      policy->close(false);
      return PolicyEnd::Stopped;
    }
    return fail_policy(policy, QStringLiteral("TIMEOUT"),
                       QStringLiteral("policy%1 send file lenth timeout.\n").arg(index));
  }

  quint64 done = 0;
  while (done < size) {
    if (stopped()) {
      // The item is only partly on the board: nothing of it is committed.
      policy->close(false);
      return PolicyEnd::Stopped;
    }
    if (!preset_chunk) {
      const int produced = policy->read(reinterpret_cast<char *>(buffer), capacity);
      // Every chunk must carry data, fit the buffer and stay within the
      // announced size.
      if (produced <= 0 || quint64(produced) > capacity || quint64(produced) > size - done)
        return fail_policy(policy, QStringLiteral("READ ERR"), QStringLiteral("policy%1 read failed.\n").arg(index));
      chunk = quint64(produced);
    }
    int result = 0;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
      if (done == 0 && partition_erase) {
        m_erase_time = GMI->core_get_erase_time(qint64(policy->offset & 0xFFFFFFFFu));
        status(policy->seq, QStringLiteral("ERASING"));
      }
      result = protocol->stage2_write(buffer, chunk, policy->offset, done, policy->ops, &stop_flag,
                                      stage2_init_timeout, m_erase_time, erase_enabled);
      // The value went out once a byte of it reached the board, whatever
      // becomes of the write; a write refused before its data (a board
      // pulled as the chunk began) sent none.
      if (done == 0 && (result == 0 || protocol->data_sent)) policy->valueSent();
      if (result != 0) {
        platform::console_printf("(%d)stage2_write error(%d), we will retry in 500 ms\n", m_slot, result);
        pause(m_timing.retry_pause_ms);
      }
      if (result == 0 || stopped()) break;
    }
    if (result != 0) {
      if (stopped()) {
        policy->close(false);
        return PolicyEnd::Stopped;
      }
      switch (result) {
        case PROTOCOL_EINVAL:
          return fail_policy(policy, QStringLiteral("CRC ERR"),
                             QStringLiteral("policy%1 write failed. error = EINVAL\n").arg(index));
        case PROTOCOL_EIO:
          return fail_policy(policy, QStringLiteral("EIO ERR"),
                             QStringLiteral("policy%1 write failed. error = EIO\n").arg(index));
        case PROTOCOL_EPERM:
          return fail_policy(policy, QStringLiteral("PERM ERR"),
                             QStringLiteral("policy%1 write failed. error = EPERM\n").arg(index));
        default:
          return fail_policy(policy, QStringLiteral("DISCONNECT"),
                             QStringLiteral("policy%1 write failed. error = EDISCONNECT\n").arg(index));
      }
    }
    done += chunk;
    progress(policy->seq, int(done * 100 / size));
  }

  const PolicyEnd closed = close_ok(index, policy);
  if (closed != PolicyEnd::Next || stopped()) return closed;
  if (policy->type == PolicyType::SN_ADD || policy->type == PolicyType::MAC_ADD)
    status(policy->seq, board_text(text_at(buffer, chunk)));
  else
    progress(policy->seq, 100);
  log_text += QStringLiteral("policy%1 write ret: %2\n").arg(index).arg(QStringLiteral("ok"));
  return PolicyEnd::Next;
}

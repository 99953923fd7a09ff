/*
 * Builds the bytes of the UART boot link without touching a port. These are the boot ROM's fixed
 * 24-byte frames ending in a CRC-7, the data blocks that follow an announce, the decimal text
 * lines of the second stage, and its 36-byte time record. One CRC-7 table is built on first use
 * and shared by every frame and block. classify_reply sorts a received reply into the ReplyClass
 * values that the port code branches on.
 */
#include "SerialFrames.h"

#include <array>

#include "BlockWriter.h"
#include "IProtocol.h"

namespace serial_frames {

const char kBootRomSignature[] = "K37";
const char kStage2Signature[] = "BOOT66XX";
const char kAck[] = "ACK";
const char kYes[] = "YES";
const char kOk[] = "ok\n";

namespace {

// 8 command characters, 10 and 5 argument characters, and one CRC byte; make_frame asserts this
// size.
constexpr int kFrameSize = 24;

// table[i] is the CRC-7 of the byte i; one step is table[(crc << 1) ^ byte].
std::array<quint8, 256> make_crc7_table() {
  std::array<quint8, 256> table{};
  for (int i = 0; i < 256; ++i) {
    unsigned v = unsigned(i);
    // When the top bit leaves, the polynomial 0x09 is applied one bit higher, so the 7-bit
    // register lives in bits 7..1 of v; the shift right by one below brings it down to bits 6..0.
    for (int bit = 0; bit < 8; ++bit) v = (v & 0x80u) ? ((v << 1) ^ (0x09u << 1)) : (v << 1);
    table[size_t(i)] = quint8((v >> 1) & 0x7Fu);
  }
  return table;
}

const std::array<quint8, 256> &crc7_table() {
  // The table is built on the first call and reused by every later call.
  static const std::array<quint8, 256> table = make_crc7_table();
  return table;
}

QByteArray hex_field(quint32 value, int digits) {
  // Lowercase digits padded with zeros, e.g. hex_field(0x1a, 8) gives "0x0000001a", ten
  // characters, the width of a frame's first argument; a wider value is not cut here but by
  // make_frame's truncation.
  return QByteArray("0x") + QByteArray::number(value, 16).rightJustified(digits, '0');
}

}  // namespace

quint8 crc7_calc(quint8 start, const unsigned char *data, int length) {
  const auto &table = crc7_table();
  quint8 crc = start & 0x7F;
  // The cast to quint8 drops the bit that crc << 1 pushes past bit 7, and the table lookup keeps
  // the register at 7 bits.
  for (int i = 0; i < length; ++i) crc = table[quint8((crc << 1) ^ data[i])];
  return crc;
}

quint8 crc7_calc(const QByteArray &data) {
  return crc7_calc(0, reinterpret_cast<const unsigned char *>(data.constData()), data.size());
}

QByteArray make_frame(const char *command, const QByteArray &first, const QByteArray &second) {
  // Padding with spaces and truncating each piece to its exact width makes the frame 23 characters
  // before the CRC, whatever lengths the arguments have.
  QByteArray frame = QByteArray(command).leftJustified(8, ' ', true);
  frame += first.leftJustified(10, ' ', true);
  frame += second.leftJustified(5, ' ', true);
  frame += char(crc7_calc(frame));
  Q_ASSERT(frame.size() == kFrameSize);
  return frame;
}

QByteArray identify_frame() { return make_frame("get_info", "123456789a", "12345"); }

QByteArray announce_frame(quint32 address, int length) {
  // The length field has three hexadecimal digits; callers keep chunks at
  // most 0xFFF bytes long.
  return make_frame("write678", hex_field(address, 8), hex_field(quint32(length) & 0xFFFu, 3));
}

QByteArray flush_frame() { return make_frame("flush678", "123456789a", "12345"); }

// Only the first-stage run carries a length-like second field; the second-stage command differs
// from it in the capital R.
QByteArray run_frame(quint32 address, bool first_stage) {
  return first_stage ? make_frame("run45678", hex_field(address, 8), "0x800")
                     : make_frame("Run45678", hex_field(address, 8), "12345");
}

// The header carries no CRC of its own; only the data block after it does.
QByteArray data_header() { return QByteArrayLiteral("data56789abcdef6789ABCDE"); }

QByteArray data_block(const unsigned char *data, int length) {
  QByteArray block(reinterpret_cast<const char *>(data), length);
  // The block is one byte longer than the chunk; its last byte is the CRC-7 of the chunk alone.
  block += char(crc7_calc(0, data, length));
  return block;
}

int classify_reply(const QByteArray &reply, const QByteArray &expected) {
  const int length = expected.size();
  // An empty expected text matches any reply, even an empty one.
  if (length == 0) return RESP_MATCH;
  if (reply.size() < length) return RESP_NO_REPLY;
  if (reply.startsWith(expected)) return RESP_MATCH;
  const char first = reply.at(0);
  // With expected "ACK", a reply whose first three bytes equal the first three of kStage2Signature
  // is RESP_STAGE2 rather than a mismatch.
  if (first != expected.at(0) && reply.startsWith(QByteArray(kStage2Signature).left(length))) return RESP_STAGE2;
  // An exact-length reply starting with 'B' that is not a stage-2 reply falls through to the ERR
  // test and then to RESP_OTHER.
  if (reply.size() == length && first != expected.at(0) && first != 'B') return RESP_MISMATCH;
  if (reply.startsWith("ERR")) return RESP_ERR;
  return RESP_OTHER;
}

QByteArray baudrate_line(qint32 baud_rate) {
  // baudrate_line(115200) gives "cmd:baudrate,value:115200\n".
  return "cmd:baudrate,value:" + QByteArray::number(baud_rate) + '\n';
}

QByteArray args_line(quint32 length, quint32 crc) {
  return "cmd:args,med:0,addr:0,offs:0,len:" + QByteArray::number(length) + ",ops:0,crc:" +
         QByteArray::number(crc) + '\n';
}

QByteArray init_line() { return QByteArrayLiteral("cmd:init\n"); }

QByteArray write_line(quint64 offset, quint32 written, quint32 length, quint32 ops, quint32 crc,
                      qint32 transfer_size) {
  // The item offset goes in the addr field and the bytes already written go in offs; med is left
  // empty.
  return "cmd:write,med:,addr:" + QByteArray::number(offset) + ",offs:" + QByteArray::number(written) +
         ",len:" + QByteArray::number(length) + ",ops:" + QByteArray::number(ops) +
         ",crc:" + QByteArray::number(crc) + ",transize:" + QByteArray::number(transfer_size) + '\n';
}

QByteArray chunk_line(quint32 crc, int index, int length) {
  return "crc:" + QByteArray::number(crc) + ",index:" + QByteArray::number(index) +
         ",length:" + QByteArray::number(length) + '\n';
}

QByteArray time_line(quint32 crc) {
  return "cmd:time,med:0,addr:0,offs:0,len:" + QByteArray::number(kTimeRecordSize) +
         ",ops:0,crc:" + QByteArray::number(crc) + '\n';
}

QByteArray reset_line() { return QByteArrayLiteral("cmd:reset\n"); }

QByteArray poweroff_line() { return QByteArrayLiteral("cmd:poweroff\n"); }

QByteArray time_record(const QDateTime &when) {
  const QDateTime utc = when.toUTC();
  const QDate d = utc.date();
  const QTime t = utc.time();
  const qint32 words[9] = {
      t.second(), t.minute(), t.hour(), d.day(), d.month() - 1, d.year() - 1900,
      d.dayOfWeek() % 7,  // Qt counts Monday 1 .. Sunday 7
      d.dayOfYear() - 1, -1,
  };
  QByteArray record;
  BlockWriter w(record);
  // Nine 32-bit words make the kTimeRecordSize of 36 bytes.
  for (qint32 word : words) w.i32(word);
  return record;
}

// The starting value 0xFFFFFFFF is supplied here, so callers pass only the data.
quint32 crc32_of(const unsigned char *data, quint64 length) { return crc32_calc(0xFFFFFFFFu, length, data); }

}  // namespace serial_frames

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

// The bytes of the UART boot protocol, built apart from the code that talks
// to the port: the boot ROM's 24-byte command frames with their CRC-7, the
// data blocks of a download, the reply classes, and the second stage's text
// lines with the time record.
namespace serial_frames {

// CRC-7 with polynomial x^7 + x^3 + 1, initial value `start`, no reflection,
// no final XOR; the 7-bit result is in the low bits. Frames start from 0.
quint8 crc7_calc(quint8 start, const unsigned char *data, int length);
quint8 crc7_calc(const QByteArray &data);

// A 24-byte boot-ROM frame: an 8-character command, a 10-character and a
// 5-character argument, then the CRC-7 of those 23 characters.
QByteArray make_frame(const char *command, const QByteArray &first, const QByteArray &second);
QByteArray identify_frame();                                   // "get_info"
QByteArray announce_frame(quint32 address, int length);        // "write678"
QByteArray flush_frame();                                      // "flush678"
QByteArray run_frame(quint32 address, bool first_stage);       // "run45678" / "Run45678"

// The fixed 24-byte header that precedes the data of an announced chunk.
QByteArray data_header();
// The chunk followed by its CRC-7 byte.
QByteArray data_block(const unsigned char *data, int length);

// Answers the boot ROM and the second stage give.
extern const char kBootRomSignature[];  // "K37"
extern const char kStage2Signature[];   // "BOOT66XX"
extern const char kAck[];               // "ACK"
extern const char kYes[];               // "YES"
extern const char kOk[];                // "ok\n"

// Reply classes (the values of SerialProtocol::receive_response).
enum ReplyClass : int {
  RESP_MATCH = 0,
  RESP_STAGE2 = 1,
  RESP_MISMATCH = -1,
  RESP_ERR = -2,
  RESP_NO_REPLY = -3,
  RESP_OTHER = -4,
};
// Classifies a complete reply (at least as long as `expected`) against the
// expected text; a shorter reply is RESP_NO_REPLY.
int classify_reply(const QByteArray &reply, const QByteArray &expected);

// Second-stage lines, each ended by a line feed; numbers in decimal.
QByteArray baudrate_line(qint32 baud_rate);
QByteArray args_line(quint32 length, quint32 crc);
QByteArray init_line();
QByteArray write_line(quint64 offset, quint32 written, quint32 length, quint32 ops, quint32 crc,
                      qint32 transfer_size);
QByteArray chunk_line(quint32 crc, int index, int length);
QByteArray time_line(quint32 crc);
QByteArray reset_line();
QByteArray poweroff_line();

// The 36-byte time record: nine signed 32-bit little-endian words (seconds,
// minutes, hours, day of the month, month 0-11, years since 1900, day of the
// week with Sunday 0, day of the year from 0, daylight-saving flag -1) of
// `when` in UTC.
constexpr int kTimeRecordSize = 36;
QByteArray time_record(const QDateTime &when);

// The CRC-32 of the second stage: reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, no final inversion.
quint32 crc32_of(const unsigned char *data, quint64 length);

}  // namespace serial_frames

// The bytes of the UART boot protocol, checked against values worked out by
// hand from the frame and line formats (CRC-7/MMC and the CRC-32 without
// final inversion computed independently).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "SerialFrames.h"

using namespace serial_frames;

namespace {

QByteArray with_crc(const char *text, quint8 crc) { return QByteArray(text) + char(crc); }

}  // namespace

TEST(SerialFrames, Crc7IsTheMmcCrc) {
  EXPECT_EQ(crc7_calc(QByteArray("123456789")), 0x75);  // the catalogue's check value
  const unsigned char bytes[] = {0, 1, 2, 3};
  // One byte from 0 gives the table entry: 0x00, 0x09, 0x12, 0x1B.
  const quint8 table[] = {0x00, 0x09, 0x12, 0x1B};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(crc7_calc(0, bytes + i, 1), table[i]) << i;
  EXPECT_EQ(crc7_calc(0, bytes, 0), 0);
  // Chained: the CRC of the whole equals the CRC continued from a part.
  EXPECT_EQ(crc7_calc(crc7_calc(0, bytes, 2), bytes + 2, 2), crc7_calc(0, bytes, 4));
}

TEST(SerialFrames, BootRomFramesByteForByte) {
  struct Case {
    const char *name;
    QByteArray frame;
    QByteArray expected;
  } cases[] = {
      {"identify", identify_frame(), with_crc("get_info123456789a12345", 0x1B)},
      {"flush", flush_frame(), with_crc("flush678123456789a12345", 0x52)},
      {"announce", announce_frame(0x80001000u, 0x800), with_crc("write6780x800010000x800", 0x17)},
      {"announce short", announce_frame(0x80000008u, 2), with_crc("write6780x800000080x002", 0x19)},
      {"run first stage", run_frame(0x12345678u, true), with_crc("run456780x123456780x800", 0x28)},
      {"run second stage", run_frame(0x80100000u, false), with_crc("Run456780x8010000012345", 0x6B)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.frame.size(), 24) << c.name;
    EXPECT_EQ(c.frame.toHex(), c.expected.toHex()) << c.name;
  }
}

TEST(SerialFrames, DataBlockCarriesItsCrc7) {
  EXPECT_EQ(data_header(), QByteArray("data56789abcdef6789ABCDE"));
  const unsigned char chunk[] = {1, 2, 3, 4};
  EXPECT_EQ(data_block(chunk, 4).toHex(), QByteArray("0102030464"));
  const unsigned char tail[] = {8, 9};
  EXPECT_EQ(data_block(tail, 2).toHex(), QByteArray("080919"));
}

TEST(SerialFrames, ReplyClasses) {
  struct Case {
    const char *reply;
    const char *expected;
    int klass;
  } cases[] = {
      {"ACK", "ACK", RESP_MATCH},
      {"ACKxyz", "ACK", RESP_MATCH},          // begins with the expected text
      {"K37", "K37", RESP_MATCH},
      {"BOOT66XX", "K37", RESP_STAGE2},
      {"BOOT66XX", "ACK", RESP_STAGE2},
      {"BOO", "ACK", RESP_STAGE2},
      {"BOOT66XX", "BOOT66XX", RESP_MATCH},
      {"XYZ", "ACK", RESP_MISMATCH},
      {"ERR", "ACK", RESP_MISMATCH},          // exactly the expected length
      {"ERR!", "ACK", RESP_ERR},
      {"ACX", "ACK", RESP_OTHER},             // same first character, no match
      {"BXY", "ACK", RESP_OTHER},             // "B" but not the second stage
      {"XYZW", "ACK", RESP_OTHER},
      {"A", "ACK", RESP_NO_REPLY},            // too short
      {"ok\n", "ok\n", RESP_MATCH},
      {"err\n", "ok\n", RESP_OTHER},
      {"BOOT66XX", "ok\n", RESP_STAGE2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(classify_reply(QByteArray(c.reply), QByteArray(c.expected)), c.klass)
        << c.reply << " against " << c.expected;
}

TEST(SerialFrames, SecondStageLines) {
  // Transfer size 4: ten bytes at offset 4096, nothing written yet, ops 0x10002.
  const QByteArray data("0123456789");
  const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
  EXPECT_EQ(crc32_of(p, 10), 1501247545u);
  EXPECT_EQ(write_line(4096, 0, 10, 0x10002, crc32_of(p, 10), 4),
            QByteArray("cmd:write,med:,addr:4096,offs:0,len:10,ops:65538,crc:1501247545,transize:4\n"));
  EXPECT_EQ(chunk_line(crc32_of(p, 4), 0, 4), QByteArray("crc:1503224450,index:0,length:4\n"));
  EXPECT_EQ(chunk_line(crc32_of(p + 4, 4), 1, 4), QByteArray("crc:3002293268,index:1,length:4\n"));
  EXPECT_EQ(chunk_line(crc32_of(p + 8, 2), 2, 2), QByteArray("crc:4139571699,index:2,length:2\n"));
  // Offsets beyond 4 GiB go whole.
  EXPECT_EQ(write_line(Q_UINT64_C(0x123456789), 7, 0, 0, 0xFFFFFFFFu, 4096),
            QByteArray("cmd:write,med:,addr:4886718345,offs:7,len:0,ops:0,crc:4294967295,transize:4096\n"));

  EXPECT_EQ(baudrate_line(921600), QByteArray("cmd:baudrate,value:921600\n"));
  EXPECT_EQ(args_line(28, 4294967295u), QByteArray("cmd:args,med:0,addr:0,offs:0,len:28,ops:0,crc:4294967295\n"));
  EXPECT_EQ(init_line(), QByteArray("cmd:init\n"));
  EXPECT_EQ(time_line(77), QByteArray("cmd:time,med:0,addr:0,offs:0,len:36,ops:0,crc:77\n"));
  EXPECT_EQ(reset_line(), QByteArray("cmd:reset\n"));
  EXPECT_EQ(poweroff_line(), QByteArray("cmd:poweroff\n"));
  EXPECT_EQ(crc32_of(p, 0), 0xFFFFFFFFu);
}

TEST(SerialFrames, TimeRecordIsUtc) {
  // 2024-02-29 23:59:58 UTC, a Thursday, day 59 of the year from 0; given
  // in a zone two hours ahead.
  const QDateTime when(QDate(2024, 3, 1), QTime(1, 59, 58), QTimeZone(2 * 3600));
  const QByteArray record = time_record(when);
  ASSERT_EQ(record.size(), 36);
  const qint32 expected[9] = {58, 59, 23, 29, 1, 124, 4, 59, -1};
  for (int i = 0; i < 9; ++i) {
    const qint32 word = qint32(quint32(quint8(record.at(4 * i))) | quint32(quint8(record.at(4 * i + 1))) << 8 |
                               quint32(quint8(record.at(4 * i + 2))) << 16 |
                               quint32(quint8(record.at(4 * i + 3))) << 24);
    EXPECT_EQ(word, expected[i]) << "word " << i;
  }
  // Sunday is day 0 of the week.
  const QByteArray sunday = time_record(QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(sunday.mid(24, 4).toHex(), QByteArray("00000000"));
  EXPECT_EQ(sunday.mid(28, 4).toHex(), QByteArray("00000000"));
}

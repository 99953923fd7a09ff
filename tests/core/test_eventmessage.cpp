/*
 * Checks the event message's wire form, id:slot:arg:event:value followed by ";", both as built
 * from a board and as parsed from a received line, together with the debug line each built message
 * writes. It also checks the core log's local time and its standard-error message handler, the
 * message type's registration for queued signals, and crc32_calc against a bit-by-bit reference.
 * The board helper yields a scripted protocol that matters here only for its id and slot. Time
 * checks accept the reading before or after the call, since a second may turn over in between.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QMetaType>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTime>

#include <cstring>
#include <unistd.h>
#include <random>
#include <vector>

#include "CoreLog.h"
#include "EventMessage.h"
#include "IProtocol.h"
#include "LogCapture.h"
#include "ScriptedProtocol.h"

namespace {

// Only id and slot are set; the empty script is never run by these tests.
ScriptedProtocol board(int id, int slot) {
  ScriptedProtocol protocol(ScriptedBoard{}, nullptr);
  protocol.id = id;
  protocol.slot = slot;
  return protocol;
}

TEST(EventMessage, BuiltMessagesGiveTheirWireLines) {
  ScriptedProtocol b57 = board(5, 7);
  struct Case {
    EventMessage msg;
    const char *line;
    const char *value;
  };
  // Without a board id and slot are written as 0, the event goes out as its number (EVENT_FINISH
  // as 8), and an empty value leaves nothing between the last colon and the ";".
  const Case cases[] = {
      {EventMessage(nullptr, 0, EVENT_STOPPED, 2), "0:0:0:2:2;", "2"},
      {EventMessage(&b57, 3, EVENT_FINISH, -1), "5:7:3:8:-1;", "-1"},
      {EventMessage(&b57, -1, EVENT_PROGRESS, 100), "5:7:-1:6:100;", "100"},
      {EventMessage(&b57, -1, EVENT_FLASH_NAME, QStringLiteral("GD:25Q128")), "5:7:-1:12:GD:25Q128;",
       "GD:25Q128"},
      {EventMessage(&b57, 2, EVENT_STATUS, QString()), "5:7:2:7:;", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.msg.get_text(), QString::fromUtf8(c.line));
    EXPECT_EQ(c.msg.get_value(), QString::fromUtf8(c.value)) << c.line;
    EXPECT_FALSE(c.msg.is_invalid());
  }
}

TEST(EventMessage, ParsesReceivedLines) {
  struct Case {
    const char *line;
    bool invalid;
    int id, slot, arg, event;
    const char *value;
  };
  // Received lines carry no ";", since the receiver has already split at it; an event number too
  // large for an int makes the line invalid.
  const Case cases[] = {
      {"0:0:0:0:", false, 0, 0, 0, CMD_START, ""},
      {"1:2:3:11:/work/dir", false, 1, 2, 3, CMD_SET_PATH, "/work/dir"},
      {"-4:5:-6:9:typed", false, -4, 5, -6, CMD_INPUT_REPLY, "typed"},
      // The value is everything after the fourth ":", whatever it holds.
      {"0:0:0:12:GD:25Q128", false, 0, 0, 0, 12, "GD:25Q128"},
      {"0:0:0:9:a::b", false, 0, 0, 0, 9, "a::b"},
      {"0:0:0:9::x", false, 0, 0, 0, 9, ":x"},
      {"1:2:3:10::ABC", false, 1, 2, 3, 10, ":ABC"},
      {"0:0:0:9:::", false, 0, 0, 0, 9, "::"},
      {"0:0:0:11:C:\\dir:", false, 0, 0, 0, 11, "C:\\dir:"},
      // Text after a ";" inside the value is cut.
      {"0:0:0:9:abc;def", false, 0, 0, 0, 9, "abc"},
      // Fewer than five fields, or numbers that are no numbers: invalid
      // (never read as 0, which would be the start command).
      {"1:2", true, 0, 0, 0, 0, ""},
      {"0:0:0:0", true, 0, 0, 0, 0, ""},
      {"", true, 0, 0, 0, 0, ""},
      {"a:b:c:d:", true, 0, 0, 0, 0, ""},
      {"0:0:0::x", true, 0, 0, 0, 0, ""},
      {"0:0:0:1x:", true, 0, 0, 0, 0, ""},
      {"0:0:0:99999999999:", true, 0, 0, 0, 0, ""},
  };
  for (const Case &c : cases) {
    const EventMessage msg{QString::fromUtf8(c.line)};
    EXPECT_EQ(msg.is_invalid(), c.invalid) << c.line;
    // The text is the received line unchanged, even when the line is invalid.
    EXPECT_EQ(msg.get_text(), QString::fromUtf8(c.line));
    if (c.invalid) continue;
    EXPECT_EQ(msg.get_id(), c.id) << c.line;
    EXPECT_EQ(msg.get_slot(), c.slot) << c.line;
    EXPECT_EQ(msg.get_arg(), c.arg) << c.line;
    EXPECT_EQ(msg.get_event(), c.event) << c.line;
    EXPECT_EQ(msg.get_value(), QString::fromUtf8(c.value)) << c.line;
    // An empty value is an empty string, never a null one.
    EXPECT_FALSE(msg.get_value().isNull()) << c.line;
  }
}

TEST(EventMessage, RoundTripsAUtf8TextValue) {
  ScriptedProtocol b = board(2, 31);
  // The accented letter, the CJK character and the colon inside the value check both UTF-8 and
  // that the value keeps every colon.
  const QString value = QStringLiteral("S/N \u00e9\u4e2d:01");
  const EventMessage sent(&b, 4, EVENT_STATUS, value);
  // Going through UTF-8 bytes stands in for the wire; the ";" is removed because parsed lines come
  // without it.
  QString line = QString::fromUtf8(sent.get_text().toUtf8());
  line.chop(1);  // the receiver splits at ";"
  const EventMessage received(line);
  EXPECT_EQ(received.get_value(), value);
  EXPECT_EQ(received.get_slot(), 31);
}

TEST(EventMessage, WritesOneDebugLineWithTheLocalMinuteAndSecond) {
  ScriptedProtocol b57 = board(5, 7);
  LogCapture capture;
  const QString before = QTime::currentTime().toString(QStringLiteral("mm:ss"));
  const EventMessage msg(&b57, 3, EVENT_FINISH, -1);
  const QString after = QTime::currentTime().toString(QStringLiteral("mm:ss"));
  ASSERT_EQ(capture.lines().size(), 1);
  // The debug line is the local minute and second, then the category's short name and the quoted
  // wire line.
  const QString rest = QStringLiteral(" core (int)message: \"5:7:3:8:-1;\"");
  const QString line = capture.lines().at(0);
  EXPECT_TRUE(line == before + rest || line == after + rest) << qPrintable(line);

  // With the category's debug output off nothing is written.
  capture.clear();
  // The category is reached only as const, so the cast is needed to switch it; debug output is
  // switched back on at once so later tests still see their lines.
  const_cast<QLoggingCategory &>(lcCore()).setEnabled(QtDebugMsg, false);
  const EventMessage quiet(&b57, -1, EVENT_STATUS, QStringLiteral("ok"));
  const_cast<QLoggingCategory &>(lcCore()).setEnabled(QtDebugMsg, true);
  EXPECT_TRUE(capture.lines().isEmpty());
  // With output off the message is still built in full.
  EXPECT_EQ(quiet.get_text(), QStringLiteral("5:7:-1:7:ok;"));
}

TEST(CoreLog, TheLocalTimeMatchesTheToolkitsClock) {
  // Stamped to the second at either side of the read (a second may turn
  // over in between).
  const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
  const QString before = QDateTime::currentDateTime().toString(format);
  const CoreLocalTime t = core_local_time();
  const QString after = QDateTime::currentDateTime().toString(format);
  const QString read = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                                         t.second);
  EXPECT_TRUE(read == before || read == after) << qPrintable(read + " " + before + " " + after);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond < 1000);
}

TEST(CoreLog, DiagnosticsGoToStandardErrorWithTheirTimeStampAndCategory) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  // Standard error is moved to a temporary file and restored before the file is read, so the
  // test's own failure output still reaches the real stream.
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(file.handle(), STDERR_FILENO), 0);
  install_core_log_output();
  const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  qCDebug(lcCore) << "chunk" << 7;
  qCWarning(lcCore, "warned %d", 3);
  // A message with no category shows only its text after the stamp.
  qDebug("plain");
  // The default handler is put back so later tests do not write through the installed one.
  qInstallMessageHandler(nullptr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  file.seek(0);
  const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << qPrintable(lines.join(QLatin1Char('|')));
  // The stamp ends with three millisecond digits; the category's name and ": " follow it when
  // there is one.
  const QRegularExpression stamp(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d) \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
  const char *rest[] = {"kilnar.core: chunk 7", "kilnar.core: warned 3", "plain"};
  for (int i = 0; i < 3; ++i) {
    const QRegularExpressionMatch m = stamp.match(lines.at(i));
    ASSERT_TRUE(m.hasMatch()) << qPrintable(lines.at(i));
    EXPECT_EQ(m.captured(2), QString::fromLatin1(rest[i]));
    // The day, unless it turned over meanwhile.
    EXPECT_TRUE(m.captured(1) == day || m.captured(1) == QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
  }
}

TEST(EventMessage, IsRegisteredForQueuedSignals) {
  EventMessage::register_type();
  EXPECT_EQ(QMetaType::type("EventMessage"), qMetaTypeId<EventMessage>());
}

// Bit by bit: reflected polynomial 0xEDB88320, given start, no final
// inversion.
quint32 reference_crc(quint32 crc, const std::vector<unsigned char> &data) {
  for (unsigned char byte : data) {
    crc ^= byte;
    // Each step shifts right and applies the polynomial when the bit shifted out was 1; nothing
    // inverts the result, so zero bytes return the start value.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return crc;
}

TEST(Crc32Calc, MatchesTheReflectedCrcWithoutFinalInversion) {
  const char *check = "123456789";
  // The catalogue's check value of CRC-32/JAMCRC.
  EXPECT_EQ(crc32_calc(0xFFFFFFFFu, 9, reinterpret_cast<const unsigned char *>(check)), 0x340BC6D9u);
  // Zero bytes leave the start value as it is.
  for (quint32 initial : {0xFFFFFFFFu, 0u, 0x12345678u})
    EXPECT_EQ(crc32_calc(initial, 0, nullptr), initial);

  // A fixed seed gives the same data on every run, so a failure repeats.
  std::mt19937 rng(7);
  // Sizes around the folding steps of a carry-less multiply, from an odd
  // address too.
  for (std::size_t size : {1u, 3u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 4099u, 65536u + 7u, (1u << 20) + 13u}) {
    std::vector<unsigned char> data(size);
    for (auto &b : data) b = static_cast<unsigned char>(rng());
    // The starts include zero and a mixed bit pattern besides the usual all-ones.
    for (quint32 initial : {0xFFFFFFFFu, 0u, 0xA5A55A5Au}) {
      EXPECT_EQ(crc32_calc(initial, data.size(), data.data()), reference_crc(initial, data))
          << "size " << size << " initial " << initial;
    }
    // The copy starts at an aligned address while data.data() + 1 does not, and both are checked
    // over the same bytes.
    const std::vector<unsigned char> odd(data.begin() + 1, data.end());
    EXPECT_EQ(crc32_calc(0xFFFFFFFFu, odd.size(), data.data() + 1), reference_crc(0xFFFFFFFFu, odd))
        << "size " << size << " from an odd address";
    // Chunks chain: the CRC of the whole equals the CRC continued over parts.
    const quint32 head = crc32_calc(0xFFFFFFFFu, size / 2, data.data());
    EXPECT_EQ(crc32_calc(head, size - size / 2, data.data() + size / 2),
              crc32_calc(0xFFFFFFFFu, size, data.data()));
  }
}

}  // namespace

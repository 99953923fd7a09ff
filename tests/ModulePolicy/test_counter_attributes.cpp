// The attribute texts of the SN_ADD, MAC_ADD and OEM_YJ_OTP counters as the
// burn and the setting dialogs read and write them.
#include <gtest/gtest.h>

#include "CounterAttributes.h"

#include <limits>

namespace {

TEST(CounterAttributes, SerialTextSplitsIntoItsFourPiecesOrIsRefused) {
  const struct {
    const char *text;
    const char *prefix, *serial, *postfix, *count;
  } pieces[] = {
      {"SN;0009;X|3", "SN", "0009", "X", "3"},
      {";00FF;|1", "", "00FF", "", "1"},
      // The count is a text here; the burn reads its number.
      {"A;12-34;B|", "A", "12-34", "B", ""},
  };
  for (const auto &c : pieces) {
    SCOPED_TRACE(c.text);
    counter_attribute::Serial s;
    ASSERT_TRUE(counter_attribute::read(QLatin1String(c.text), &s));
    EXPECT_EQ(s.prefix, QLatin1String(c.prefix));
    EXPECT_EQ(s.serial, QLatin1String(c.serial));
    EXPECT_EQ(s.postfix, QLatin1String(c.postfix));
    EXPECT_EQ(s.count, QLatin1String(c.count));
    EXPECT_EQ(s.text(), QLatin1String(c.text));
  }
  for (const char *text : {"SN;0009;X", "SN;0009|3", "SN;0009;X;Y|3", "SN;0009;X|3|4", "S|N;0009;X|3",
                           // The serial sets the width of every later number: it cannot be empty.
                           "SN;;X|3", ""}) {
    counter_attribute::Serial s;
    EXPECT_FALSE(counter_attribute::read(QLatin1String(text), &s)) << text;
  }
  EXPECT_EQ((counter_attribute::Serial{QStringLiteral("A%1"), QStringLiteral("0010"), QString(),
                                       QStringLiteral("2")}
                 .text()),
            QStringLiteral("A%1;0010;|2"));
}

// The serial is counted in hexadecimal when the serial pattern of the
// rules allows any letter a-f, else in decimal.
TEST(CounterAttributes, SerialBaseFollowsTheLettersOfThePattern) {
  const struct {
    const char *pattern;
    int base;
  } cases[] = {
      {"", 10},           {"[0-9]{6}", 10}, {"[0-9A-F]{4}[0-9]{6}", 16}, {"[0-9a-f]{4}", 16},
      {"[A-Z]{4}", 16},  // A to F among the letters
      {"[G-Z]{4}", 10},
  };
  for (const auto &c : cases) EXPECT_EQ(counter_attribute::serial_base(QLatin1String(c.pattern)), c.base) << c.pattern;
}

TEST(CounterAttributes, SerialReadsAsTheBurnCountsItUnderItsRule) {
  using R = counter_attribute::SerialReading;
  const struct {
    const char *prefix, *serial, *postfix;
    int base, width;
    R reading;
    quint64 value;
  } cases[] = {
      {"SN", "0009", "X", 10, 4, R::Counts, 9},
      {"", "00FF", "", 16, 4, R::Counts, 0xFF},
      {"", "00ff", "", 16, 0, R::Counts, 0xFF},
      {"", " 12", "", 10, 0, R::Counts, 12},  // blanks around the digits are read
      {"", "1000000", "", 10, 0, R::Counts, 1000000},  // no width: the serial may grow
      {"", "00FF", "", 10, 4, R::NotANumber, 0},
      {"", "12x", "", 10, 0, R::NotANumber, 0},
      {"", "GHIJ", "", 16, 4, R::NotANumber, 0},
      {"", "-1", "", 10, 0, R::NotANumber, 0},
      {"", "0x10", "", 16, 0, R::NotANumber, 0},
      {"", "18446744073709551616", "", 10, 0, R::NotANumber, 0},  // beyond 64 bits
      {"", "1000000", "", 10, 6, R::UsedUp, 1000000},
      {"", "18446744073709551615", "", 10, 0, R::Last, 18446744073709551615ull},
      {"", "FFFFFFFFFFFFFFFF", "", 16, 16, R::Last, 18446744073709551615ull},
      {"S\xe2\x82\xac", "0009", "", 10, 4, R::NotLatin1, 9},
      {"", "0009", "\xc3\xa9", 10, 4, R::Counts, 9},  // Latin-1 beyond ASCII
  };
  for (const auto &c : cases) {
    const counter_attribute::Serial pieces{QString::fromUtf8(c.prefix), QString::fromUtf8(c.serial),
                                           QString::fromUtf8(c.postfix), QStringLiteral("3")};
    SCOPED_TRACE(pieces.text().toStdString());
    const counter_attribute::SerialRule rule{c.base, c.width};
    quint64 value = 0;
    EXPECT_EQ(counter_attribute::read_serial(pieces, rule, &value), c.reading);
    EXPECT_EQ(value, c.value);
    quint64 number = 0;
    EXPECT_EQ(counter_attribute::serial_value(pieces.serial, rule, &number), c.reading != R::NotANumber);
    EXPECT_EQ(number, c.value);
  }
}

TEST(CounterAttributes, MacTextReadsAsTheBurnReadsTheAddress) {
  const struct {
    const char *text;
    quint64 value;
    const char *mac, *count;
  } pieces[] = {
      {"00:11:22:33:44:FF|2", 0x0011223344FFull, "00:11:22:33:44:FF", "2"},
      {"aa:bb:cc:dd:ee:01|0", 0xAABBCCDDEE01ull, "aa:bb:cc:dd:ee:01", "0"},
      // Each octet is a hexadecimal number of its own.
      {"0:1:2:3:4:5|3", 0x000102030405ull, "0:1:2:3:4:5", "3"},
      {"0x0a:0b:0c:0d:0e:0f|3", 0x0A0B0C0D0E0Full, "0x0a:0b:0c:0d:0e:0f", "3"},
  };
  for (const auto &c : pieces) {
    SCOPED_TRACE(c.text);
    counter_attribute::Mac m;
    quint64 value = 0;
    ASSERT_TRUE(counter_attribute::read(QLatin1String(c.text), &m, &value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(m.mac, QLatin1String(c.mac));
    EXPECT_EQ(m.count, QLatin1String(c.count));
    EXPECT_EQ(m.text(), QLatin1String(c.text));
  }
  for (const char *text : {"00:11:22:33:44|2", "00:11:22:33:44:55", "00:11:22:33:44:55|2|1", "00:11:22:33:44:1FF|2",
                           "00:11:22:33:44:zz|2", "00:11:22:33:44:|2", "001122334455|2", ""}) {
    counter_attribute::Mac m;
    quint64 value = 7;
    EXPECT_FALSE(counter_attribute::read(QLatin1String(text), &m, &value)) << text;
    EXPECT_EQ(value, 7u) << text;
  }
}

// A piece that holds a separator gives a text that reads otherwise (or not
// at all): the dialog refuses to write it.
TEST(CounterAttributes, SerialPiecesReadBackOnlyWithoutSeparators) {
  const struct {
    const char *prefix, *serial, *postfix;
    bool reads_back;
  } cases[] = {
      {"SN", "0009", "X", true},          {"", "0009", "", true},
      {"A;B", "0009", "X", false},        // reads as A / B / 0009;X
      {"A;B", "C", "", false},            // reads as A / B / C: three pieces, but others
      {"SN", "0009", "X|Y", false},       // two "|"
      {"S|N", "0009", "", false},         {"SN", "00;09", "X", false},
      {"SN", "", "X", false},
  };
  for (const auto &c : cases) {
    const counter_attribute::Serial s{QLatin1String(c.prefix), QLatin1String(c.serial), QLatin1String(c.postfix),
                                      QStringLiteral("3")};
    EXPECT_EQ(s.readsBack(), c.reads_back) << s.text().toStdString();
  }
}

TEST(CounterAttributes, OtpTextReadsAsTheBurnReadsSerialAndAddress) {
  const struct {
    const char *text;
    qint32 serial;
    quint64 mac;
    const char *serial_text, *mac_text, *count;
  } pieces[] = {
      {"7|00:11:22:33:44:55|10", 7, 0x001122334455ull, "7", "00:11:22:33:44:55", "10"},
      // The serial is signed decimal: -1 goes to the board as FF FF FF FF.
      {"-1|00:11:22:33:44:55|10", -1, 0x001122334455ull, "-1", "00:11:22:33:44:55", "10"},
      {"+12|AA:BB:CC:DD:EE:FF|1", 12, 0xAABBCCDDEEFFull, "+12", "AA:BB:CC:DD:EE:FF", "1"},
      {"0010|00:11:22:33:44:55|3", 10, 0x001122334455ull, "0010", "00:11:22:33:44:55", "3"},
      {"-2147483648|0:1:2:3:4:5|3", std::numeric_limits<qint32>::min(), 0x000102030405ull, "-2147483648",
       "0:1:2:3:4:5", "3"},
      {"2147483647|0x0a:0b:0c:0d:0e:0f|3", std::numeric_limits<qint32>::max(), 0x0A0B0C0D0E0Full, "2147483647",
       "0x0a:0b:0c:0d:0e:0f", "3"},
      // The count is a text here; the burn reads its number.
      {"7|00:11:22:33:44:55|", 7, 0x001122334455ull, "7", "00:11:22:33:44:55", ""},
  };
  for (const auto &c : pieces) {
    SCOPED_TRACE(c.text);
    counter_attribute::Otp o;
    qint32 serial = 0;
    quint64 mac = 0;
    ASSERT_TRUE(counter_attribute::read(QLatin1String(c.text), &o, &serial, &mac));
    EXPECT_EQ(serial, c.serial);
    EXPECT_EQ(mac, c.mac);
    EXPECT_EQ(o.serial, QLatin1String(c.serial_text));
    EXPECT_EQ(o.mac, QLatin1String(c.mac_text));
    EXPECT_EQ(o.count, QLatin1String(c.count));
    EXPECT_EQ(o.text(), QLatin1String(c.text));
  }
  for (const char *text : {// Hexadecimal, empty or wider than 32 bits: no serial the burn reads.
                           "0A|00:11:22:33:44:55|10", "|00:11:22:33:44:55|10", "2147483648|00:11:22:33:44:55|10",
                           "4294967295|00:11:22:33:44:55|10", "-2147483649|00:11:22:33:44:55|10",
                           "x|00:11:22:33:44:55|10",
                           // Not six octets.
                           "7|00:11:22:33:44|10", "7|00:11:22:33:44:1FF|10", "7|001122334455|10", "7||10",
                           // Not three parts.
                           "7|00:11:22:33:44:55", "7|00:11:22:33:44:55|10|1", ""}) {
    counter_attribute::Otp o;
    qint32 serial = 5;
    quint64 mac = 7;
    EXPECT_FALSE(counter_attribute::read(QLatin1String(text), &o, &serial, &mac)) << text;
    EXPECT_EQ(serial, 5) << text;
    EXPECT_EQ(mac, 7u) << text;
  }
  EXPECT_EQ((counter_attribute::Otp{QStringLiteral("8"), QStringLiteral("00:11:22:33:44:56"), QStringLiteral("9")}
                 .text()),
            QStringLiteral("8|00:11:22:33:44:56|9"));
}

TEST(CounterAttributes, MacHasANextAddressBelowTheLast) {
  EXPECT_TRUE(counter_attribute::has_next(quint64(0)));
  EXPECT_TRUE(counter_attribute::has_next(0xFFFFFFFFFFFEull));
  EXPECT_FALSE(counter_attribute::has_next(0xFFFFFFFFFFFFull));
}

TEST(CounterAttributes, OtpHasANextRecordBelowTheLastSerialAndAddress) {
  EXPECT_TRUE(counter_attribute::has_next(7, 0x001122334455ull));
  EXPECT_TRUE(counter_attribute::has_next(-1, 0xFFFFFFFFFFFEull));
  EXPECT_FALSE(counter_attribute::has_next(std::numeric_limits<qint32>::max(), 0x001122334455ull));
  EXPECT_FALSE(counter_attribute::has_next(7, 0xFFFFFFFFFFFFull));
}

}  // namespace

// The attribute texts of the SN_ADD and MAC_ADD counters as the burn and the
// setting dialogs read and write them.
#include <gtest/gtest.h>

#include "CounterAttributes.h"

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

}  // namespace

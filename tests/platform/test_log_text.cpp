// Configuration texts as they go into log lines.
#include <gtest/gtest.h>

#include <QString>

#include "LogText.h"

TEST(LogText, ControlCharactersAndBackslashesAreEscaped) {
  struct Case {
    QString text;
    QString logged;
  };
  const Case cases[] = {
      {QStringLiteral("images/a.bin"), QStringLiteral("images/a.bin")},
      {QStringLiteral("line\nend"), QStringLiteral("line\\nend")},
      {QStringLiteral("cr\r tab\t"), QStringLiteral("cr\\r tab\\t")},
      {QStringLiteral("\x1b[2Jclear"), QStringLiteral("\\x1b[2Jclear")},
      {QString(QChar(0)) + QStringLiteral("nul"), QStringLiteral("\\x00nul")},
      {QStringLiteral("del\x7f"), QStringLiteral("del\\x7f")},
      {QStringLiteral("next") + QChar(0x85) + QStringLiteral("line"), QStringLiteral("next\\x85line")},
      {QStringLiteral("sep") + QChar(0x2028) + QChar(0x2029), QStringLiteral("sep\\u2028\\u2029")},
      {QStringLiteral("C:\\images\\n.bin"), QStringLiteral("C:\\\\images\\\\n.bin")},
      {QStringLiteral("r\u00e9sum\u00e9 \u6d4b\u8bd5"), QStringLiteral("r\u00e9sum\u00e9 \u6d4b\u8bd5")},
  };
  // The raw text is the failure message, so a mismatch names its case; the path case shows why
  // backslashes double, since a literal backslash-n must not read like an escaped newline.
  for (const Case &c : cases) EXPECT_EQ(platform::log_text(c.text), c.logged) << qPrintable(c.text);
}

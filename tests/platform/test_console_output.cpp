// Standard output shared by prompts and reports: every report starts a line
// of its own, also while a prompt waits for its answer.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <cstdio>

#include <unistd.h>

#include "ConsoleOutput.h"

namespace {

// What the process writes to its standard output while it lives.
class Captured {
 public:
  Captured() {
    std::fflush(stdout);
    m_path = QDir::temp().filePath(QStringLiteral("kilnar-console-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    std::FILE *file = std::fopen(m_path.toLocal8Bit().constData(), "w");
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file), STDOUT_FILENO);
    std::fclose(file);
  }
  ~Captured() {
    restore();
    QFile::remove(m_path);
  }
  QByteArray text() {
    restore();
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }
  QString m_path;
  int m_saved = -1;
};

}  // namespace

TEST(ConsoleOutput, ReportsNeverLandInsideAPrompt) {
  Captured out;
  platform::console_printf("Device%d add\n", 0);
  platform::console_prompt("input_policy(device %d),enter your value:", 0);
  // A report while the prompt waits starts a line of its own.
  platform::console_printf("(%d)%s:%d bulk write error! (%d)%s\n", 1, "op", 12, -5, "gone");
  // The answer came from a pipe: nothing ended the line on screen.
  platform::console_prompt_answered(false);
  platform::console_prompt("scanner_policy(device %d),enter your value:", 2);
  platform::console_prompt_answered(false);
  platform::console_printf("<device%d>del;\n", 2);
  // A report without a line end does not swallow the next one.
  platform::console_printf("(%d)%s:%d send data length error", 3, "op", 7);
  platform::console_printf("Device%d del\n", 3);
  // On a terminal the operator's line end closes the prompt's line.
  platform::console_prompt("input_policy(device %d),enter your value:", 4);
  platform::console_prompt_answered(true);
  platform::console_printf("<device%d>del;\n", 4);
  EXPECT_EQ(out.text(),
            QByteArray("Device0 add\n"
                       "input_policy(device 0),enter your value:\n"
                       "(1)op:12 bulk write error! (-5)gone\n"
                       "scanner_policy(device 2),enter your value:\n"
                       "<device2>del;\n"
                       "(3)op:7 send data length error\n"
                       "Device3 del\n"
                       "input_policy(device 4),enter your value:"
                       "<device4>del;\n"));
}

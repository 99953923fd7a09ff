#include "StdInteraction.h"

#include <QMutexLocker>

#include <cctype>
#include <cstdio>

#include "EventMessage.h"
#include "IProtocol.h"

namespace {
constexpr int kMaxWord = 511;
}

StdInteraction::StdInteraction(QObject *parent) : QObject(parent) {}

int StdInteraction::start() { return 0; }

int StdInteraction::send_message(const EventMessage &msg) {
  // Progress, status and results do not reach the console.
  if (msg.get_event() == EVENT_DEVICE_ADD)
    std::printf("<device%d>add;\n", msg.get_slot());
  else if (msg.get_event() == EVENT_DEVICE_DEL)
    std::printf("<device%d>del;\n", msg.get_slot());
  else
    return 0;
  std::fflush(stdout);
  return 0;
}

QString StdInteraction::prompt_and_read(const char *prompt, IProtocol *protocol, bool *got_value) {
  QMutexLocker locker(&m_console_lock);
  if (got_value != nullptr) *got_value = false;
  std::printf(prompt, protocol != nullptr ? protocol->slot : 0);
  std::fflush(stdout);
  // One word: skip white space, then take characters up to the next white
  // space. Only the first 511 bytes form the value; the rest of an overlong
  // word is read and dropped so that it never answers the next prompt.
  int c = std::getchar();
  while (c != EOF && std::isspace(c)) c = std::getchar();
  if (c == EOF) return QStringLiteral("NULL");
  QByteArray word;
  while (c != EOF && !std::isspace(c)) {
    if (word.size() < kMaxWord) word.append(static_cast<char>(c));
    c = std::getchar();
  }
  if (got_value != nullptr) *got_value = true;
  return QString::fromUtf8(word);
}

QString StdInteraction::input_policy(IProtocol *protocol, bool *got_value) {
  return prompt_and_read("input_policy(device %d),enter your value:", protocol, got_value);
}

QString StdInteraction::scanner_policy(IProtocol *protocol, int, bool *got_value) {
  return prompt_and_read("scanner_policy(device %d),enter your value:", protocol, got_value);
}

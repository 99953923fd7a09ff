#include "StdInteraction.h"

#include <QMutexLocker>

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "EventMessage.h"
#include "IProtocol.h"
#include "ConsoleOutput.h"

namespace {
constexpr int kMaxWord = 511;
constexpr int kPollMs = 100;
const QString kNoValue = QStringLiteral("NULL");
}  // namespace

StdInteraction::StdInteraction(QObject *parent) : QObject(parent) {}

int StdInteraction::start() { return 0; }

int StdInteraction::send_message(const EventMessage &msg) {
  // Progress, status and results do not reach the console.
  if (msg.get_event() == EVENT_DEVICE_ADD)
    platform::console_printf("<device%d>add;\n", msg.get_slot());
  else if (msg.get_event() == EVENT_DEVICE_DEL)
    platform::console_printf("<device%d>del;\n", msg.get_slot());
  return 0;
}

bool StdInteraction::cancelled(IProtocol *protocol) {
  QMutexLocker locker(&m_lock);
  return m_cancelled.contains(protocol);
}

int StdInteraction::next_char(IProtocol *protocol) {
  while (m_input_pos >= m_input.size()) {
    if (m_input_ended) return kEnd;
    if (cancelled(protocol)) return kCancelled;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, kPollMs);
    if (ready < 0 && errno != EINTR) {
      m_input_ended = true;
      continue;
    }
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      m_input_ended = true;
      continue;
    }
    m_input = QByteArray(chunk, int(n));
    m_input_pos = 0;
  }
  return static_cast<unsigned char>(m_input.at(m_input_pos++));
}

QString StdInteraction::prompt_and_read(const char *prompt, IProtocol *protocol, bool *got_value) {
  if (got_value != nullptr) *got_value = false;
  {
    QMutexLocker locker(&m_lock);
    while (m_prompting && !m_cancelled.contains(protocol)) m_free.wait(&m_lock);
    if (m_cancelled.contains(protocol)) return kNoValue;
    m_prompting = true;
  }
  platform::console_prompt(prompt, protocol != nullptr ? protocol->slot : 0);
  // One word: skip white space, then take characters up to the next white
  // space. Only the first 511 bytes form the value; the rest of an overlong
  // word is read and dropped so that it never answers the next prompt.
  QByteArray word;
  bool got = false;
  int c = next_char(protocol);
  while (c >= 0 && std::isspace(c)) c = next_char(protocol);
  if (c >= 0) {
    while (c >= 0 && !std::isspace(c)) {
      if (word.size() < kMaxWord) word.append(static_cast<char>(c));
      c = next_char(protocol);
    }
    // A word cut short by a release is no value.
    got = c != kCancelled;
  }
  // When the prompt and the typing share a terminal, the operator's line
  // end closed the prompt's line; otherwise the next text begins a line of
  // its own.
  platform::console_prompt_answered(got && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1);
  {
    QMutexLocker locker(&m_lock);
    m_prompting = false;
    m_free.wakeAll();
  }
  if (!got) return kNoValue;
  if (got_value != nullptr) *got_value = true;
  return QString::fromUtf8(word);
}

QString StdInteraction::input_policy(IProtocol *protocol, bool *got_value) {
  return prompt_and_read("input_policy(device %d),enter your value:", protocol, got_value);
}

QString StdInteraction::scanner_policy(IProtocol *protocol, int, bool *got_value) {
  return prompt_and_read("scanner_policy(device %d),enter your value:", protocol, got_value);
}

void StdInteraction::cancel_requests(IProtocol *protocol) {
  QMutexLocker locker(&m_lock);
  m_cancelled.insert(protocol);
  m_free.wakeAll();
}

void StdInteraction::resume_requests(IProtocol *protocol) {
  QMutexLocker locker(&m_lock);
  m_cancelled.remove(protocol);
}

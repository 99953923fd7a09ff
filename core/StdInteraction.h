#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QWaitCondition>

#include "IInteraction.h"

// The console link: board arrivals and removals are printed on standard
// output, value requests are prompts answered with one word on standard
// input. Everything runs on the calling thread.
class StdInteraction : public QObject, public IInteraction {
  Q_OBJECT
 public:
  explicit StdInteraction(QObject *parent = nullptr);

  int start() override;
  int send_message(const EventMessage &msg) override;
  QString input_policy(IProtocol *protocol, bool *got_value) override;
  QString scanner_policy(IProtocol *protocol, int seq, bool *got_value) override;
  void cancel_requests(IProtocol *protocol) override;
  void resume_requests(IProtocol *protocol) override;

 private:
  // What next_char gives besides a byte.
  enum : int { kEnd = -1, kCancelled = -2 };

  QString prompt_and_read(const char *prompt, IProtocol *protocol, bool *got_value);
  // The next byte of standard input; waits for it in short steps so that a
  // cancelled request leaves at once.
  int next_char(IProtocol *protocol);
  bool cancelled(IProtocol *protocol);

  // One prompt and its answer at a time, so each word reaches the board
  // whose prompt it answers.
  QMutex m_lock;
  QWaitCondition m_free;
  bool m_prompting = false;           // a prompt waits for its word (m_lock)
  QSet<IProtocol *> m_cancelled;      // boards whose requests are released (m_lock)
  // Bytes read from standard input and not yet taken; only the thread that
  // prompts touches them.
  QByteArray m_input;
  int m_input_pos = 0;
  bool m_input_ended = false;
};

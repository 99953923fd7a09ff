#pragma once

#include <QMutex>
#include <QObject>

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

 private:
  QString prompt_and_read(const char *prompt, IProtocol *protocol, bool *got_value);

  // One prompt and its answer at a time, so each word reaches the board
  // whose prompt it answers.
  QMutex m_console_lock;
};

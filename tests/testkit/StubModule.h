#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <functional>

#include "ModuleBase.h"

// A module standing in for a real one in framework tests: it records its
// reloads and requests in one shared call log and answers requests with
// bytes a test set.
class StubModule : public ModuleBase {
 public:
  explicit StubModule(const QString &name);
  void init() override {}
  void reload() override;
  int getInfo(void *out, int type, void *arg) override;

  // Answer `type` with these bytes (result = their length) or a bare result.
  void answer(int type, const QByteArray &bytes);
  void answerResult(int type, int result);
  // Answer `type` by calling `handler` with the request's out and arg, for
  // tests that check what a request passes or hand out data of their own.
  using Handler = std::function<int(void *out, void *arg)>;
  void handle(int type, Handler handler);
  void reset();

  // Every reload appends "reload:<name>"; every request "info:<name>:<type>".
  static QStringList &calls();
  static StubModule *find(const QString &name);

 private:
  QMap<int, QByteArray> m_bytes;
  QMap<int, int> m_results;
  QMap<int, Handler> m_handlers;
};

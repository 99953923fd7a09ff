// Child program of the commit test: burns the first policy of a board file
// through the policy module up to <stage> (init, read or close, the last
// with success), reports "<stage> <rc>" and then waits to be killed.
//
// Usage: policy_commit_child <work directory> <board file> <stage>
#include <QCoreApplication>
#include <QThread>

#include <cstdio>

#include "INIArgument.h"
#include "IPolicy.h"
#include "ModuleBase.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  const QByteArray stage(argv[3]);
  set_config_path(QString::fromLocal8Bit(argv[1]));
  board_config.open(QString::fromLocal8Bit(argv[2]));
  ModuleBase *policy = module_registry().value(QStringLiteral("policy"));
  policy->reload();
  PolicyList list;
  policy->getInfo(nullptr, INFO_SCAN_POLICYS, &list);
  if (list.isEmpty()) return 3;
  IPolicy *p = list.first();
  int rc = p->init(nullptr, nullptr, nullptr);
  if (rc == 0 && stage != "init") {
    char buf[64];
    rc = p->read(buf, sizeof(buf)) > 0 ? 0 : -1;
    if (rc == 0 && stage == "close") rc = p->close(true);
  }
  std::printf("%s %d\n", stage.constData(), rc);
  std::fflush(stdout);
  QThread::sleep(60);
  return 0;
}

// Child program of the commit test: burns the first policy of a board file
// through the policy module, closes it with success, reports "closed <rc>"
// and then waits to be killed.
//
// Usage: policy_commit_child <work directory> <board file>
#include <QCoreApplication>
#include <QThread>

#include <cstdio>

#include "INIArgument.h"
#include "IPolicy.h"
#include "ModuleBase.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  set_config_path(QString::fromLocal8Bit(argv[1]));
  board_config.open(QString::fromLocal8Bit(argv[2]));
  ModuleBase *policy = module_registry().value(QStringLiteral("policy"));
  policy->reload();
  PolicyList list;
  policy->getInfo(nullptr, INFO_SCAN_POLICYS, &list);
  if (list.isEmpty()) return 3;
  IPolicy *p = list.first();
  if (p->init(nullptr, nullptr, nullptr) != 0) return 4;
  char buf[64];
  if (p->read(buf, sizeof(buf)) < 0) return 5;
  const int rc = p->close(true);
  std::printf("closed %d\n", rc);
  std::fflush(stdout);
  QThread::sleep(60);
  return 0;
}

#pragma once

// A loaded work directory with the stub modules standing in for the real
// ones, and the media-use record the stub policy module hands out.

#include <QByteArray>

#include <gtest/gtest.h>

#include "INIArgument.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager.h"
#include "StubModule.h"
#include "WorkTree.h"
#include "policy_param_info.h"

inline QByteArray le_words(std::initializer_list<quint32> values) {
  QByteArray out;
  for (quint32 v : values)
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
  return out;
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    for (const QString &n : module_registry().keys()) StubModule::find(n)->reset();
    flags() = policy_param_info{};
    stub("policy")->answer(INFO_POLICY_PARAM,
                           QByteArray::fromRawData(reinterpret_cast<const char *>(&flags()), sizeof(policy_param_info)));
  }

  // Writes the three files and loads them, then reloads the modules so the
  // manager holds the media-use record.
  void load(const QByteArray &board, const QByteArray &platforms = QByteArray(),
            const QByteArray &firmware = QByteArray()) {
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), board, platforms, firmware);
    tree.activate();
    GMI->core_init();
    StubModule::calls().clear();
  }

  static StubModule *stub(const char *name) { return StubModule::find(QLatin1String(name)); }
  // The record lives for the whole process, as the policy module's does;
  // tests change it in place, as a reload does.
  static policy_param_info &flags() {
    static policy_param_info record{};
    return record;
  }

  WorkTree tree;
};

#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "ModuleBase.h"
#include "WorkTree.h"
#include "policy_param_info.h"

// Stands in for the policy module: hands out a media-use record and a NAND
// image count that the test sets, and counts its reloads.
class TestPolicyModule : public ModuleBase {
 public:
  TestPolicyModule();
  void init() override {}
  void reload() override { ++reloads; }
  int getInfo(void *out, int type, void *arg) override;

  policy_param_info record{};
  int image_count = 0;
  int reloads = 0;
};
TestPolicyModule &test_policy();

// The NAND module under test, as the framework finds it.
ModuleBase *nand_module();

// One [nand] key and its value, written quoted.
using Keys = QList<QPair<QString, QString>>;

// An INI text of one group; every value quoted, as the settings library
// writes values holding "," or ";".
QByteArray ini_group(const QString &group, const Keys &keys);

// The 41 fields of a made-up chip; `n` makes ID, EXTID and name unique.
QStringList chip_fields(int n);
// The chip database text for these chips (as [key<i>] value and [nand] count).
QByteArray chip_database(const QList<QStringList> &chips);

// A work directory with a chip database and a board file whose [nand]
// group holds `nand`; the board file is the shared board_config and the
// directory the work directory. reload_nand() reloads the module.
class NandFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  void writeBoard(const Keys &nand, const QByteArray &extra = QByteArray());
  void writeChips(const QByteArray &text);
  void useFlags(bool mgr, bool mtd);
  void reload_nand();
  // INFO_STAGE2: the result, and the block's bytes when above 0.
  int stage2(QByteArray *block);

  WorkTree tree;
  QString board_path;
};

// Little-endian stores into an expected block, at offsets taken from the
// block layout.
void put_u8(QByteArray &b, int offset, quint8 v);
void put_u16(QByteArray &b, int offset, quint16 v);
void put_u32(QByteArray &b, int offset, quint32 v);
void put_text(QByteArray &b, int offset, const QByteArray &text);

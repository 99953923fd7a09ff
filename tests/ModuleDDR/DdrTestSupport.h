#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>

#include "INIArgument.h"
#include "WorkTree.h"

class DDRCreatorBase;

using KeyList = QList<QPair<QByteArray, QByteArray>>;

// A fixture file of tests/ModuleDDR/fixtures.
QByteArray ddr_fixture(const QString &relative);
// INI text with keys of its first group replaced (or added when absent).
QByteArray with_keys(QByteArray text, const KeyList &keys);
// Little-endian word i of a payload.
quint32 word_at(const QByteArray &payload, int index);

// A work directory with a chip file and a board file for one DDR setup.
struct DdrSetup {
  QString type_name = QStringLiteral("DDR3");
  int type = 0;
  QString chip = QStringLiteral("d3_test.cfg");
  QByteArray chip_text;       // empty: the fixture <fixture_folder>/<type_name>/<chip>
  QString fixture_folder = QStringLiteral("ddrs");
  KeyList chip_keys;          // replaced in the chip text
  qint64 ddrfreq = 400000000; // -1: key absent
  KeyList board_ddr = {{"bank8", "1"}, {"dw32", "1"}, {"cs0", "1"}, {"cs1", "0"}};
  QByteArray board_extra;     // further board-file text
  // Where the board file goes. The settings library notices a rewritten
  // file by its time and size, so a test that rewrites a file within
  // milliseconds uses a new name (or a new size) each time.
  QString board_file = QStringLiteral("configs/R3400/board.cfg");

  // Writes the tree (chip file and board file).
  void write(const WorkTree &tree) const;
  QByteArray chip_path(const WorkTree &tree) const;
  QByteArray board_text() const;
};

// Runs a creator over a setup: load_param_file, then get_stage1_param.
// Returns the payload (empty on -1) and what was printed on stdout.
struct CreatorRun {
  int result = 0;
  QByteArray payload;
  QString printed;
};
CreatorRun run_creator(DDRCreatorBase &creator, const DdrSetup &setup, const WorkTree &tree);

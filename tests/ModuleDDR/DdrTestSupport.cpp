/*
 * Builds DDR test inputs and runs a creator over them. A DdrSetup describes a chip file and a
 * board file: write() takes the chip text from chip_text or from a fixture, sets chip_keys in it
 * through with_keys, and writes it beside board_text(). run_creator then loads that chip path and
 * asks for the stage-1 payload only if loading returned 0; word_at reads that payload in 32-bit
 * words.
 */
#include "DdrTestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "BlockWriter.h"
#include "DDRCreatorBase.h"

QByteArray ddr_fixture(const QString &relative) {
  QFile f(source_dir() + QStringLiteral("/tests/ModuleDDR/fixtures/") + relative);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(relative);
  return f.readAll();
}

QByteArray with_keys(QByteArray text, const KeyList &keys) {
  for (const auto &kv : keys) {
    // The key is escaped and anchored at a line start, so tRAS matches "tRAS=..." but not
    // "tRASx=...". Every such line is replaced, in whatever group it sits.
    QRegularExpression line(QStringLiteral("^%1=.*$").arg(QRegularExpression::escape(QString::fromLatin1(kv.first))),
                            QRegularExpression::MultilineOption);
    QString s = QString::fromLatin1(text);
    const QString replacement = QString::fromLatin1(kv.first + '=' + kv.second);
    if (s.contains(line)) {
      s.replace(line, replacement);
    } else {
      // Insert right after the first group's header.
      const int eol = s.indexOf(QLatin1Char('\n'));
      s.insert(eol + 1, replacement + QLatin1Char('\n'));
    }
    text = s.toLatin1();
  }
  return text;
}

// For example, index 2 reads bytes 8 to 11.
quint32 word_at(const QByteArray &payload, int index) { return BlockWriter::get_u32(payload, 4 * index); }

QByteArray DdrSetup::chip_path(const WorkTree &tree) const {
  return tree.file(QStringLiteral("ddrs/%1/%2").arg(type_name, chip)).toUtf8();
}

QByteArray DdrSetup::board_text() const {
  QByteArray text = "[info]\n";
  if (ddrfreq >= 0) text += "ddrfreq=" + QByteArray::number(ddrfreq) + "\n";
  text += "\n[ddr]\ncurrent_type=\"" + QByteArray::number(type) + "," + type_name.toUtf8() + "\"\n";
  text += "current_ddr=" + chip.toUtf8() + "\n";
  for (const auto &kv : board_ddr) text += kv.first + "=" + kv.second + "\n";
  return text + board_extra;
}

void DdrSetup::write(const WorkTree &tree) const {
  const QByteArray base = chip_text.isEmpty() ? ddr_fixture(QStringLiteral("%1/%2/%3").arg(fixture_folder, type_name, chip)) : chip_text;
  tree.write(QStringLiteral("ddrs/%1/%2").arg(type_name, chip), with_keys(base, chip_keys));
  tree.write(board_file, board_text());
}

CreatorRun run_creator(DDRCreatorBase &creator, const DdrSetup &setup, const WorkTree &tree) {
  CreatorRun run;
  testing::internal::CaptureStdout();
  run.result = creator.load_param_file(setup.type, setup.chip_path(tree));
  if (run.result == 0) run.result = creator.get_stage1_param(run.payload);
  // This is reached on both paths, so the capture also ends when loading fails.
  run.printed = QString::fromStdString(testing::internal::GetCapturedStdout());
  return run;
}

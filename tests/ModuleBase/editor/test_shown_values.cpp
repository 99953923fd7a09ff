// Lists of fixed values on every page, on copies of the sample work
// directory: a stored value shows as the burn reads it (a text the list does
// not hold is shown as it stands, an absent key as the value the burn uses in
// its place, or no entry), and a save without edits keeps the stored text.
#include <QComboBox>
#include <QFile>
#include <QTest>

#include "DialogConfig.h"
#include "EditorFixture.h"

namespace {

class ShownValues : public EditorFixture {};

TEST_F(ShownValues, AListShowsTheValueTheBurnUses) {
  struct Case {
    const char *board;
    const char *group, *key, *value;  // value null: the key is absent
    const char *tab, *box;
    QString shown;  // empty: no entry selected
  };
  const Case cases[] = {
      {"r3400_evb_v1.cfg", "debug", "transfer_size", "4096", "DEBUG", "comboBox_transfer_size",
       QStringLiteral("4096 (not in the list)")},
      {"r3400_evb_v1.cfg", "debug", "transfer_size", nullptr, "DEBUG", "comboBox_transfer_size",
       QStringLiteral("1048576")},
      {"r3400_evb_v1.cfg", "debug", "uart_transfer_size", nullptr, "DEBUG", "comboBox_uart_burn_transfer_size",
       QStringLiteral("4096")},
      {"r3400_evb_v1.cfg", "debug", "uart_burn_baudrate", nullptr, "DEBUG", "comboBox_uart_burn_baudrate",
       QStringLiteral("115200")},
      {"r3400_evb_v1.cfg", "debug", "uart_burn_baudrate", "230400", "DEBUG", "comboBox_uart_burn_baudrate",
       QStringLiteral("230400 (not in the list)")},
      {"r3400_evb_v1.cfg", "info", "baud_rate", nullptr, "INFO", "comboBox_baudrate", QString()},
      {"r3400_evb_v1.cfg", "info", "baud_rate", "76800", "INFO", "comboBox_baudrate",
       QStringLiteral("76800 (not in the list)")},
      {"r3400_evb_v1.cfg", "info", "extal", nullptr, "INFO", "comboBox_extclk", QString()},
      {"r3400_evb_v1.cfg", "info", "uart_gpio", "7", "INFO", "comboBox_uart", QString()},
      {"r3400_evb_v1.cfg", "info", "cpu_and_ddr_freq_limit_index", "9", "INFO", "comboBox_cpu_speed", QString()},
      {"r3400_sfc_nand.cfg", "sfc", "blocksize", "131072", "SFC", "comboBox_spi_block_size",
       QStringLiteral("131072 (not in the list)")},
      {"r3400_sfc_nand.cfg", "sfc", "blocksize", nullptr, "SFC", "comboBox_spi_block_size", QString()},
      {"r3400_evb_v1.cfg", "efuse", "efuse_en_active", nullptr, "EFUSE", "comboBox_efuse_en_active", QString()},
      {"r3400_evb_v1.cfg", "efuse", "efuse_en_active", "-1", "EFUSE", "comboBox_efuse_en_active",
       QStringLiteral("-1 (not in the list)")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 [%2] %3=%4")
                     .arg(QLatin1String(c.board), QLatin1String(c.group), QLatin1String(c.key),
                          c.value == nullptr ? QStringLiteral("<absent>") : QLatin1String(c.value))
                     .toStdString());
    // The sample files again: the copy keeps files that exist.
    QFile::remove(boardPath(QLatin1String(c.board)));
    tree.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
    selectBoard(QLatin1String(c.board));
    setKey(boardPath(QLatin1String(c.board)), QLatin1String(c.group), QLatin1String(c.key), c.value);
    openDialog();
    QWidget *page = tabPage(QLatin1String(c.tab));
    ASSERT_NE(page, nullptr);
    auto *box = page->findChild<QComboBox *>(QLatin1String(c.box));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText().toStdString(), c.shown.toStdString());
    // Saved without an edit, every file keeps its bytes.
    const auto before = snapshotTree();
    pressSave();
    EXPECT_EQ(snapshotTree(), before);
    if (dialog->isVisible()) dialog->hide();
  }
}

// A value shown as not in the list is written back as it stands when the
// operator leaves it chosen; choosing an entry writes that entry.
TEST_F(ShownValues, TheStoredTextIsSavedUntilAnEntryIsChosen) {
  const QString board = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
  setKey(board, QStringLiteral("debug"), QStringLiteral("transfer_size"), "4096");
  openDialog();
  auto *box = tabPage(QStringLiteral("DEBUG"))->findChild<QComboBox *>(QStringLiteral("comboBox_transfer_size"));
  ASSERT_NE(box, nullptr);
  const int stored = box->currentIndex();
  box->setCurrentIndex(1);
  box->setCurrentIndex(stored);
  pressSave();
  EXPECT_EQ(key(board, QStringLiteral("debug"), QStringLiteral("transfer_size")), QStringLiteral("4096"));
  dialog->hide();
  // The list offers the stored text once, however often the page loads.
  openDialog();
  box = tabPage(QStringLiteral("DEBUG"))->findChild<QComboBox *>(QStringLiteral("comboBox_transfer_size"));
  EXPECT_EQ(box->count(), 8);
  box->setCurrentIndex(4);
  pressSave();
  EXPECT_EQ(key(board, QStringLiteral("debug"), QStringLiteral("transfer_size")), QStringLiteral("65536"));
}

}  // namespace

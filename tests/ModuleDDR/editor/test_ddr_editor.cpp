// The "ddr" tab on a copy of the sample work directory: the board's DDR
// choices, the chip file's parameter table and its dialog, what Save writes
// (board keys that changed, chip-file keys that were edited) and the DDR
// block the core then builds.
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "ModuleBase.h"
#include "ChangeTracker.h"
#include "ModuleEditor.h"

namespace {

const QString kChip = QStringLiteral("ddrs/DDR3/ddr3_2gbit_x16.cfg");

QByteArray ddr_block() {
  const char *data = nullptr;
  const int n = module_registry().value(QStringLiteral("ddr"))->getInfo(&data, INFO_STAGE1, nullptr);
  return n > 0 ? QByteArray(data, n) : QByteArray();
}

// Every key of the chip file's group "ddr" with its value as read.
QMap<QString, QString> chip_keys(const QString &path) {
  QMap<QString, QString> out;
  QSettings s(path, QSettings::IniFormat);
  s.beginGroup(QStringLiteral("ddr"));
  for (const QString &k : s.allKeys()) {
    const QVariant v = s.value(k);
    out.insert(k, v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString());
  }
  return out;
}

class DdrEditorTest : public EditorFixture {
 protected:
  DdrEditorTest() : EditorFixture(QStringLiteral("DDR")) {}
  QString board() const { return boardPath(QStringLiteral("r3400_evb_v1.cfg")); }

  QString key(const QString &name) { return EditorFixture::key(board(), QStringLiteral("ddr"), name); }
  QTableWidget *table() { return w<QTableWidget>("tableWidget_ddr"); }
  QString cell(int row, int column) {
    auto *label = qobject_cast<QLabel *>(table()->cellWidget(row, column));
    return label == nullptr ? QString() : label->text();
  }
  int rowOf(const QString &name) {
    for (int r = 0; r < table()->rowCount(); ++r)
      if (cell(r, 0) == name) return r;
    return -1;
  }
  // Opens the parameter dialog on a row and fills it; OK or Cancel.
  void editRow(const QString &name, const QString &value, const QString &unit, bool ok = true) {
    prompts.dialogs.append([=](QDialog *d) {
      auto *edit = d->findChild<QLineEdit *>(QStringLiteral("lineEdit_value"));
      edit->clear();
      QTest::keyClicks(edit, value);
      if (!unit.isNull()) d->findChild<QComboBox *>(QStringLiteral("comboBox_unit"))->setCurrentText(unit);
      d->findChild<QPushButton *>(ok ? QStringLiteral("pushButton_ok") : QStringLiteral("pushButton_cancel"))->click();
      return d->result();
    });
    const int row = rowOf(name);
    ASSERT_GE(row, 0) << name.toStdString();
    emit table()->cellClicked(row, 1);
  }
};

TEST_F(DdrEditorTest, ShowsTheSampleBoard) {
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_type")->count(), 5);
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_type")->currentText(), QStringLiteral("DDR3"));
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_config")->currentText(), QStringLiteral("ddr3_2gbit_x16.cfg"));
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_banks")->currentText(), QStringLiteral("8"));
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_buswidth")->currentText(), QStringLiteral("16"));
  EXPECT_TRUE(w<QCheckBox>("checkBox_chip0")->isChecked());
  EXPECT_FALSE(w<QCheckBox>("checkBox_chip1")->isChecked());
  // The R3400 DDR3 parameters, in name order.
  ASSERT_EQ(table()->rowCount(), 29);
  EXPECT_EQ(cell(0, 0), QStringLiteral("BL"));
  const int tras = rowOf(QStringLiteral("tRAS"));
  ASSERT_GE(tras, 0);
  EXPECT_EQ(cell(tras, 1), QStringLiteral("37500"));
  EXPECT_EQ(cell(tras, 2), QStringLiteral("ps"));
  EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(DdrEditorTest, UneditedSaveWritesNeitherTheBoardNorTheChipFile) {
  openDialog();
  const QMap<QString, QByteArray> before = snapshotTree();
  pressSave();
  const QMap<QString, QByteArray> after = snapshotTree();
  EXPECT_EQ(after.value(kChip), before.value(kChip));
  EXPECT_EQ(after.value(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")),
            before.value(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")));
}

TEST_F(DdrEditorTest, EditingOneTimingChangesExactlyThatKeyAndTheBlockFollows) {
  const QString chip = tree.file(kChip);
  const QByteArray original = tree.read(kChip);
  const QMap<QString, QString> keys_before = chip_keys(chip);
  openDialog();
  const QByteArray block_before = ddr_block();
  ASSERT_EQ(block_before.size(), 204);

  editRow(QStringLiteral("tRAS"), QStringLiteral("0x2D"), QStringLiteral("ns"));
  // Nothing is written before Save.
  EXPECT_EQ(tree.read(kChip), original);
  pressSave();
  QMap<QString, QString> expected = keys_before;
  expected.insert(QStringLiteral("tRAS"), QStringLiteral("45,ns"));
  EXPECT_EQ(chip_keys(chip), expected);
  const QByteArray block_edited = ddr_block();
  EXPECT_NE(block_edited, block_before);
  openDialog();
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("45"));
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 2), QStringLiteral("ns"));

  // The same chip file edited by hand gives the same block.
  QByteArray by_hand = original;
  by_hand.replace("tRAS=\"37500,ps\"", "tRAS=\"45,ns\"");
  ASSERT_NE(by_hand, original);
  tree.write(kChip, by_hand);
  EXPECT_EQ(ddr_block(), block_edited);
}

// The page's check writes nothing: the dialog writes what the page's change
// tracker lists, and until a save succeeds the same changes stay listed.
TEST_F(DdrEditorTest, SaveListsTheChangedKeysAndWritesNothing) {
  openDialog();
  editRow(QStringLiteral("tRAS"), QStringLiteral("45"), QStringLiteral("ns"));
  w<QComboBox>("comboBox_ddr_banks")->setCurrentIndex(0);
  const QMap<QString, QByteArray> before = snapshotTree();
  ModuleEditor *editor = module_registry().value(QStringLiteral("ddr"))->getEditor();
  ASSERT_NE(editor->changeTracker(), nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(editor->check());
    QStringList listed;
    for (const KeyChange &c : editor->changeTracker()->changes())
      listed.append(QStringLiteral("%1 [%2] %3=%4").arg(c.ini->fileName(), c.group, c.key, c.written.describe()));
    EXPECT_EQ(listed, QStringList({board() + QStringLiteral(" [ddr] bank8=0"),
                                   tree.file(kChip) + QStringLiteral(" [ddr] tRAS=45,ns")}));
    EXPECT_EQ(snapshotTree(), before);
  }
  // Read again, the page has no edits.
  openDialog();
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("37500"));
  EXPECT_TRUE(editor->changeTracker()->changes().isEmpty());
}

// A parameter the save writes was changed in the chip file since the page
// loaded it: the save is refused with both texts named and no byte of any
// file is written.
TEST_F(DdrEditorTest, AParameterChangedOnDiskSinceTheLoadRefusesTheSave) {
  openDialog();
  setKey(tree.file(kChip), QStringLiteral("ddr"), QStringLiteral("tRAS"), "40000,ps");
  const QMap<QString, QByteArray> before = snapshotTree();
  editRow(QStringLiteral("tRAS"), QStringLiteral("45"), QStringLiteral("ns"));
  w<QComboBox>("comboBox_ddr_banks")->setCurrentIndex(0);
  prompts.take();
  prompts.answers << QMessageBox::Yes << QMessageBox::No;  // save; keep the page as it is
  pressSave(false);
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_EQ(prompts.lines(),
            (QStringList{QStringLiteral("question|Save|Do you want to save current configure?"),
                         QStringLiteral("question|Save|The save was refused: a key it writes was changed on disk "
                                        "since the page loaded it.\n%1: [ddr] tRAS was \"37500,ps\" when the "
                                        "page was loaded and is \"40000,ps\" now.\nReload the page?")
                             .arg(tree.file(kChip))}));
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("45"));
}

// A chip file chosen on the page is taken as it is: an unedited save writes
// none of its keys (also those it lacks), an edit writes that key only, and
// the board settings edited before the choice are still written.
TEST_F(DdrEditorTest, AChipChosenOnThePageIsWrittenOnlyWhereEdited) {
  QByteArray other = tree.read(kChip);
  other.replace("tRAS=\"37500,ps\"\n", "");
  ASSERT_NE(other, tree.read(kChip));
  tree.write(QStringLiteral("ddrs/DDR3/other.cfg"), other);
  openDialog();
  w<QComboBox>("comboBox_ddr_banks")->setCurrentIndex(0);
  w<QComboBox>("comboBox_ddr_config")->setCurrentText(QStringLiteral("other.cfg"));
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("-1"));
  editRow(QStringLiteral("tRP"), QStringLiteral("20"), QStringLiteral("ns"));
  const QByteArray chip = tree.read(kChip);
  pressSave();
  EXPECT_EQ(tree.read(kChip), chip);
  QByteArray expected = other;
  expected.replace("tRP=\"15,ns\"", "tRP=\"20,ns\"");
  EXPECT_EQ(tree.read(QStringLiteral("ddrs/DDR3/other.cfg")), expected);
  EXPECT_EQ(key(QStringLiteral("current_ddr")), QStringLiteral("other.cfg"));
  EXPECT_EQ(key(QStringLiteral("bank8")), QStringLiteral("0"));
}

TEST_F(DdrEditorTest, CancelChangesNothing) {
  const QByteArray original = tree.read(kChip);
  editRow(QStringLiteral("tRAS"), QStringLiteral("50"), QStringLiteral("ns"), false);
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("37500"));
  pressSave();
  EXPECT_EQ(tree.read(kChip), original);
}

TEST_F(DdrEditorTest, AValueThatIsNoNumberIsRefused) {
  const QByteArray original = tree.read(kChip);
  for (const char *typed : {"abc", "", "12abc", "0x", "4294967296"}) {
    SCOPED_TRACE(typed);
    prompts.take();
    editRow(QStringLiteral("tRAS"), QLatin1String(typed), QStringLiteral("ns"));
    EXPECT_EQ(prompts.lines(),
              QStringList({QStringLiteral("exec||DDRParamDialog"),
                           QStringLiteral("warning|Warning|The value \"%1\" of tRAS is not a number.").arg(QLatin1String(typed))}));
    EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("37500"));
  }
  // Octal and negative numbers are numbers.
  editRow(QStringLiteral("tRP"), QStringLiteral("017"), QStringLiteral("ns"));
  pressSave();
  EXPECT_EQ(chip_keys(tree.file(kChip)).value(QStringLiteral("tRP")), QStringLiteral("15,ns"));
  EXPECT_EQ(chip_keys(tree.file(kChip)).value(QStringLiteral("tRAS")), QStringLiteral("37500,ps"));
  Q_UNUSED(original)
}

TEST_F(DdrEditorTest, UnitsTheListDoesNotOfferAreKept) {
  setKey(tree.file(kChip), QStringLiteral("ddr"), QStringLiteral("tRAS"), "45,clk");
  openDialog();
  editRow(QStringLiteral("tRAS"), QStringLiteral("50"), QString());
  // A parameter without unit shows no unit list and keeps the empty unit.
  editRow(QStringLiteral("CL"), QStringLiteral("7"), QString());
  pressSave();
  EXPECT_EQ(chip_keys(tree.file(kChip)).value(QStringLiteral("tRAS")), QStringLiteral("50,clk"));
  EXPECT_EQ(chip_keys(tree.file(kChip)).value(QStringLiteral("CL")), QStringLiteral("7,"));
}

TEST_F(DdrEditorTest, AMissingChipFileIsReportedAndKept) {
  setKey(board(), QStringLiteral("ddr"), QStringLiteral("current_ddr"), "missing.cfg");
  openDialog();
  EXPECT_EQ(prompts.lines(), QStringList({QStringLiteral("warning|Error|Not found %1").arg(tree.file(QStringLiteral("ddrs/DDR3/missing.cfg")))}));
  EXPECT_EQ(table()->rowCount(), 0);
  w<QComboBox>("comboBox_ddr_banks")->setCurrentIndex(0);
  pressSave();
  EXPECT_EQ(key(QStringLiteral("current_ddr")), QStringLiteral("missing.cfg"));
  EXPECT_EQ(key(QStringLiteral("current_type")), QStringLiteral("0,DDR3"));
  EXPECT_EQ(key(QStringLiteral("bank8")), QStringLiteral("0"));
}

TEST_F(DdrEditorTest, AMissingTypeListIsReported) {
  ASSERT_TRUE(QFile::remove(tree.file(QStringLiteral("ddrs/ddr.cfg"))));
  openDialog();
  EXPECT_EQ(prompts.lines(),
            QStringList({QStringLiteral("warning|Error|Not found %1").arg(tree.file(QStringLiteral("ddrs/ddr.cfg")))}));
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_type")->count(), 0);
  EXPECT_EQ(table()->rowCount(), 0);
  prompts.take();
  pressSave();
  EXPECT_EQ(key(QStringLiteral("current_type")), QStringLiteral("0,DDR3"));
  EXPECT_EQ(key(QStringLiteral("current_ddr")), QStringLiteral("ddr3_2gbit_x16.cfg"));
}

TEST_F(DdrEditorTest, ATypeNumberThatDisagreesWithTheNameIsReported) {
  setKey(board(), QStringLiteral("ddr"), QStringLiteral("current_type"), "4,DDR3");
  openDialog();
  EXPECT_EQ(prompts.lines(),
            QStringList({QStringLiteral("warning|Warning|current_type \"4,DDR3\" does not match ddrs/ddr.cfg: type 4 is \"DDR2\" there.")}));
  // The chips listed are those of the folder the core reads.
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_config")->currentText(), QStringLiteral("ddr3_2gbit_x16.cfg"));
  prompts.take();
  pressSave();
  EXPECT_EQ(key(QStringLiteral("current_type")), QStringLiteral("4,DDR3"));
}

TEST_F(DdrEditorTest, ChoosingAnotherChipWithUnsavedEditsAsksFirst) {
  tree.write(QStringLiteral("ddrs/DDR3/other.cfg"), tree.read(kChip));
  const QByteArray original = tree.read(kChip);
  openDialog();
  auto *chips = w<QComboBox>("comboBox_ddr_config");
  ASSERT_EQ(chips->count(), 2);
  editRow(QStringLiteral("tRAS"), QStringLiteral("50"), QStringLiteral("ns"));
  prompts.take();
  const QString ask = QStringLiteral(
      "question|DDR|The parameters of ddr3_2gbit_x16.cfg were changed and not saved. Discard the changes?");

  prompts.answers.append(QMessageBox::No);
  chips->setCurrentText(QStringLiteral("other.cfg"));
  EXPECT_EQ(prompts.lines(), QStringList({ask}));
  EXPECT_EQ(chips->currentText(), QStringLiteral("ddr3_2gbit_x16.cfg"));
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("50"));
  prompts.take();

  prompts.answers.append(QMessageBox::Yes);
  chips->setCurrentText(QStringLiteral("other.cfg"));
  EXPECT_EQ(prompts.lines(), QStringList({ask}));
  EXPECT_EQ(cell(rowOf(QStringLiteral("tRAS")), 1), QStringLiteral("37500"));
  pressSave();
  EXPECT_EQ(key(QStringLiteral("current_ddr")), QStringLiteral("other.cfg"));
  EXPECT_EQ(key(QStringLiteral("current_type")), QStringLiteral("0,DDR3"));
  EXPECT_EQ(tree.read(kChip), original);
}

TEST_F(DdrEditorTest, BoardChoices) {
  w<QComboBox>("comboBox_ddr_type")->setCurrentText(QStringLiteral("DDR2"));
  EXPECT_EQ(w<QComboBox>("comboBox_ddr_config")->currentText(), QStringLiteral("ddr2_1gbit_x16.cfg"));
  w<QComboBox>("comboBox_ddr_buswidth")->setCurrentIndex(1);
  w<QCheckBox>("checkBox_chip1")->setChecked(true);
  pressSave();
  EXPECT_EQ(key(QStringLiteral("current_type")), QStringLiteral("4,DDR2"));
  EXPECT_EQ(key(QStringLiteral("current_ddr")), QStringLiteral("ddr2_1gbit_x16.cfg"));
  EXPECT_EQ(key(QStringLiteral("dw32")), QStringLiteral("1"));
  EXPECT_EQ(key(QStringLiteral("cs1")), QStringLiteral("1"));
  EXPECT_EQ(key(QStringLiteral("bank8")), QStringLiteral("1"));
  EXPECT_EQ(key(QStringLiteral("cs0")), QStringLiteral("1"));
  EXPECT_EQ(key(QStringLiteral("creator_version")), QStringLiteral("0"));
}

// The bank list's "1" is the KXX family's one-bank mode (bank8 2); the
// other families have no such mode, and a save with it is refused with a
// message before any byte is written.
TEST_F(DdrEditorTest, ABankCountTheFamilyHasNoModeForIsRefused) {
  struct Case {
    const char *creator_version;  // null: absent
    const char *family;           // null: the one-bank mode exists
  };
  const Case cases[] = {{nullptr, "R3400"}, {"0", "R3400"}, {"2", "R5200"}, {"3", "R5800"}, {"1", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.creator_version == nullptr ? "absent" : c.creator_version);
    setKey(board(), QStringLiteral("ddr"), QStringLiteral("bank8"), "1");
    setKey(board(), QStringLiteral("ddr"), QStringLiteral("creator_version"), c.creator_version);
    openDialog();
    dialog->show();
    prompts.take();
    auto *banks = w<QComboBox>("comboBox_ddr_banks");
    banks->setCurrentIndex(banks->findText(QStringLiteral("1")));
    ASSERT_EQ(banks->currentIndex(), 2);
    if (c.family == nullptr) {
      pressSave();
      EXPECT_EQ(key(QStringLiteral("bank8")), QStringLiteral("2"));
      continue;
    }
    const QMap<QString, QByteArray> before = snapshotTree();
    button(QStringLiteral("pushButton_config_save"))->click();
    EXPECT_EQ(prompts.lines(),
              QStringList({QStringLiteral("warning|DDR|The %1 chip family has no mode for 1 bank: choose 4 or 8 banks.")
                               .arg(QLatin1String(c.family))}));
    EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
    EXPECT_TRUE(dialog->isVisible());
    // 4 banks is a mode of every family.
    prompts.take();
    banks->setCurrentIndex(banks->findText(QStringLiteral("4")));
    pressSave();
    EXPECT_EQ(key(QStringLiteral("bank8")), QStringLiteral("0"));
  }
}

// The family decides which memory types have parameters: R5200 and R5800
// have none for LPDDR, KXX none for LPDDR and LPDDR3. Such a type shows an
// empty table, the save is refused with a message before any byte is
// written, and the burn, given the type by hand, builds no DDR block.
TEST_F(DdrEditorTest, AMemoryTypeTheFamilyHasNoParametersForIsRefused) {
  struct Case {
    const char *creator_version;
    const char *family;
    QStringList refused;
  };
  const Case cases[] = {{"0", "R3400", {}},
                        {"1", "KXX", {QStringLiteral("LPDDR"), QStringLiteral("LPDDR3")}},
                        {"2", "R5200", {QStringLiteral("LPDDR")}},
                        {"3", "R5800", {QStringLiteral("LPDDR")}}};
  const QStringList types = {"DDR3", "LPDDR", "LPDDR2", "LPDDR3", "DDR2"};
  for (const Case &c : cases) {
    for (int type = 0; type < types.size(); ++type) {
      SCOPED_TRACE(std::string(c.family) + " " + types[type].toStdString());
      setKeys(board(), QStringLiteral("ddr"),
              {{"creator_version", c.creator_version}, {"current_type", "0,DDR3"}, {"current_ddr", "ddr3_2gbit_x16.cfg"}});
      openDialog();
      dialog->show();
      w<QComboBox>("comboBox_ddr_type")->setCurrentText(types[type]);
      const QString chip = w<QComboBox>("comboBox_ddr_config")->currentText();
      ASSERT_FALSE(chip.isEmpty());
      prompts.take();
      const QString typed = QStringLiteral("%1,%2").arg(type).arg(types[type]);
      if (!c.refused.contains(types[type])) {
        EXPECT_GT(table()->rowCount(), 0);
        pressSave();
        EXPECT_EQ(key(QStringLiteral("current_type")), typed);
        continue;
      }
      EXPECT_EQ(table()->rowCount(), 0);
      const QMap<QString, QByteArray> before = snapshotTree();
      button(QStringLiteral("pushButton_config_save"))->click();
      EXPECT_EQ(prompts.lines(),
                QStringList({QStringLiteral("warning|DDR|The %1 chip family has no parameters for the memory type %2: "
                                            "choose another type.")
                                 .arg(QLatin1String(c.family), types[type])}));
      EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
      EXPECT_TRUE(dialog->isVisible());
      setKeys(board(), QStringLiteral("ddr"), {{"current_type", typed}, {"current_ddr", chip}});
      EXPECT_TRUE(ddr_block().isEmpty());
    }
  }
}

// bank8, dw32, cs0 and cs1 hold a mode each. A stored value the burn
// refuses shows as no value (an empty list, a box neither ticked nor
// unticked) and stops any save with a message naming key and value, an
// unrelated edit included; choosing a value on the page writes it. An
// empty value reads as 0, as the burn reads it, and stays as stored.
TEST_F(DdrEditorTest, AStoredModeTheBurnRefusesIsNamedAtSave) {
  struct Case {
    const char *key;
    const char *stored;
    const char *refusal;                     // null: the burn takes it
    std::function<void()> choose;            // sets a value on the page
    const char *chosen;                      // the key after that
  };
  auto banks = [this] { w<QComboBox>("comboBox_ddr_banks")->setCurrentIndex(1); };
  auto width = [this] { w<QComboBox>("comboBox_ddr_buswidth")->setCurrentIndex(0); };
  auto chip0 = [this] { QTest::mouseClick(w<QCheckBox>("checkBox_chip0"), Qt::LeftButton); };
  auto chip1 = [this] { QTest::mouseClick(w<QCheckBox>("checkBox_chip1"), Qt::LeftButton); };
  const Case cases[] = {
      {"bank8", "3", "bank8 of group ddr is \"3\"; it must be 0 (4 banks) or 1 (8 banks)", banks, "1"},
      {"bank8", "eight", "bank8 of group ddr is \"eight\"; it must be 0 (4 banks) or 1 (8 banks)", banks, "1"},
      {"bank8", "2", "bank8 of group ddr is \"2\"; it must be 0 (4 banks) or 1 (8 banks)", banks, "1"},
      {"dw32", "2", "dw32 of group ddr is \"2\"; it must be 0 (16-bit) or 1 (32-bit)", width, "0"},
      {"cs0", "x", "cs0 of group ddr is \"x\"; it must be 0 (no chip) or 1 (a chip)", chip0, "1"},
      {"cs1", "4", "cs1 of group ddr is \"4\"; it must be 0 (no chip) or 1 (a chip)", chip1, "1"},
      {"bank8", "", nullptr, nullptr, ""},
      {"dw32", "", nullptr, nullptr, ""},
      {"cs0", "", nullptr, nullptr, ""},
      {"cs1", "", nullptr, nullptr, ""},
  };
  const QByteArray chip_file = tree.read(kChip);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    tree.write(kChip, chip_file);
    setKeys(board(), QStringLiteral("ddr"), {{"bank8", "1"}, {"dw32", "0"}, {"cs0", "1"}, {"cs1", "0"}});
    setKey(board(), QStringLiteral("ddr"), QLatin1String(c.key), c.stored);
    openDialog();
    dialog->show();
    prompts.take();
    const QString key_name = QLatin1String(c.key);
    if (c.refusal == nullptr) {
      // Read as 0: 4 banks, 16 bits, no chip.
      if (key_name == QLatin1String("bank8")) {
        EXPECT_EQ(w<QComboBox>("comboBox_ddr_banks")->currentText(), "4");
      }
      if (key_name == QLatin1String("dw32")) {
        EXPECT_EQ(w<QComboBox>("comboBox_ddr_buswidth")->currentText(), "16");
      }
      if (key_name == QLatin1String("cs0")) {
        EXPECT_EQ(w<QCheckBox>("checkBox_chip0")->checkState(), Qt::Unchecked);
      }
      if (key_name == QLatin1String("cs1")) {
        EXPECT_EQ(w<QCheckBox>("checkBox_chip1")->checkState(), Qt::Unchecked);
      }
      EXPECT_FALSE(ddr_block().isEmpty());
      editRow(QStringLiteral("tRAS"), QStringLiteral("45"), QStringLiteral("ns"));
      pressSave();
      EXPECT_EQ(key(key_name), QString());
      EXPECT_FALSE(ddr_block().isEmpty());
      continue;
    }
    if (key_name == QLatin1String("bank8")) {
      EXPECT_EQ(w<QComboBox>("comboBox_ddr_banks")->currentIndex(), -1);
    }
    if (key_name == QLatin1String("dw32")) {
      EXPECT_EQ(w<QComboBox>("comboBox_ddr_buswidth")->currentIndex(), -1);
    }
    if (key_name == QLatin1String("cs0")) {
      EXPECT_EQ(w<QCheckBox>("checkBox_chip0")->checkState(), Qt::PartiallyChecked);
    }
    if (key_name == QLatin1String("cs1")) {
      EXPECT_EQ(w<QCheckBox>("checkBox_chip1")->checkState(), Qt::PartiallyChecked);
    }
    EXPECT_TRUE(ddr_block().isEmpty());
    // An unrelated edit: a timing of the chip file.
    editRow(QStringLiteral("tRAS"), QStringLiteral("45"), QStringLiteral("ns"));
    prompts.take();
    const QMap<QString, QByteArray> before = snapshotTree();
    button(QStringLiteral("pushButton_config_save"))->click();
    EXPECT_EQ(prompts.lines(),
              QStringList({QStringLiteral("warning|DDR|The board file's DDR setting cannot be burned: %1. Choose it "
                                          "on the page.")
                               .arg(QLatin1String(c.refusal))}));
    EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
    prompts.take();
    c.choose();
    pressSave();
    EXPECT_EQ(key(key_name), QLatin1String(c.chosen));
    EXPECT_FALSE(ddr_block().isEmpty());
  }
}

// The KXX family takes bank8 as one of its three codes and builds no DDR
// block for an absent bank8 (or a stored -1); the other families compute
// their words from -1. Every family's page shows no bank count for it; a
// KXX save names it, an unrelated edit included, as it names a stored
// bank8=3, and choosing a bank count writes it. The others save and keep
// the key as it was.
TEST_F(DdrEditorTest, AnAbsentBankCountTheFamilyBuildsNoBlockForIsNamedAtSave) {
  const struct {
    const char *creator_version;
    const char *bank8;    // null: absent
    const char *refusal;  // null: the family builds the block
  } cases[] = {
      {"1", nullptr, "bank8 of group ddr is absent; it must be 0 (4 banks), 1 (8 banks) or 2 (1 bank)"},
      {"1", "-1", "bank8 of group ddr is \"-1\"; it must be 0 (4 banks), 1 (8 banks) or 2 (1 bank)"},
      {"0", nullptr, nullptr},
      {"0", "-1", nullptr},
      {"2", nullptr, nullptr},
  };
  const QByteArray chip_file = tree.read(kChip);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.creator_version) + " " + (c.bank8 == nullptr ? "absent" : c.bank8));
    tree.write(kChip, chip_file);
    setKeys(board(), QStringLiteral("ddr"), {{"creator_version", c.creator_version}, {"dw32", "0"}, {"cs0", "1"}, {"cs1", "0"}});
    setKey(board(), QStringLiteral("ddr"), QStringLiteral("bank8"), c.bank8);
    openDialog();
    dialog->show();
    prompts.take();
    EXPECT_EQ(w<QComboBox>("comboBox_ddr_banks")->currentIndex(), -1);
    EXPECT_EQ(ddr_block().isEmpty(), c.refusal != nullptr);
    // An unrelated edit: a timing of the chip file.
    editRow(QStringLiteral("tRAS"), QStringLiteral("45"), QStringLiteral("ns"));
    prompts.take();
    if (c.refusal == nullptr) {
      pressSave();
      EXPECT_EQ(key(QStringLiteral("bank8")), QStringLiteral("-1"));
      EXPECT_FALSE(ddr_block().isEmpty());
      continue;
    }
    const QMap<QString, QByteArray> before = snapshotTree();
    button(QStringLiteral("pushButton_config_save"))->click();
    EXPECT_EQ(prompts.lines().join(QLatin1Char('\n')).toStdString(),
              QStringLiteral("warning|DDR|The board file's DDR setting cannot be burned: %1. Choose it on the page.")
                  .arg(QLatin1String(c.refusal))
                  .toStdString());
    EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
    EXPECT_TRUE(dialog->isVisible());
    prompts.take();
    w<QComboBox>("comboBox_ddr_banks")->setCurrentIndex(1);
    pressSave();
    EXPECT_EQ(key(QStringLiteral("bank8")), QStringLiteral("1"));
    EXPECT_FALSE(ddr_block().isEmpty());
  }
}

TEST_F(DdrEditorTest, AbsentChipSelectsShowCheckedAndStayAbsent) {
  setKey(board(), QStringLiteral("ddr"), QStringLiteral("cs0"), nullptr);
  setKey(board(), QStringLiteral("ddr"), QStringLiteral("cs1"), nullptr);
  openDialog();
  EXPECT_TRUE(w<QCheckBox>("checkBox_chip0")->isChecked());
  EXPECT_TRUE(w<QCheckBox>("checkBox_chip1")->isChecked());
  w<QComboBox>("comboBox_ddr_buswidth")->setCurrentIndex(1);
  pressSave();
  EXPECT_EQ(key(QStringLiteral("cs0")), QStringLiteral("-1"));
  EXPECT_EQ(key(QStringLiteral("cs1")), QStringLiteral("-1"));
}

TEST_F(DdrEditorTest, LockDisablesTheTab) {
  setKey(tree.file(QStringLiteral("configs/platforms.cfg")), QStringLiteral("current"), QStringLiteral("lock"), "1");
  openDialog();
  EXPECT_FALSE(tabEnabled(QStringLiteral("DDR")));
}

TEST_F(DdrEditorTest, Screenshot) {
  // The tab as the dialog shows it, at a size where every column reads.
  EXPECT_FALSE(screenshotTab(page(), QStringLiteral("ddr")).isEmpty());
}

}  // namespace

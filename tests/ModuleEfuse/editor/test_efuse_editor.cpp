// The "efuse" tab on a copy of the sample work directory: the switches, the
// segment table, the secure-boot confirmations, what Save writes, the
// segment names of request 15 and the efuse block the core builds.
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "ModuleBase.h"

namespace {

QByteArray efuse_block() {
  const char *data = nullptr;
  const int n = module_registry().value(QStringLiteral("efuse"))->getInfo(&data, INFO_STAGE2, nullptr);
  return n > 0 ? QByteArray(data, n) : QByteArray();
}

class EfuseEditorTest : public EditorFixture {
 public:
  EfuseEditorTest() : EditorFixture(QStringLiteral("EFUSE")) {}
  QString board() const { return boardPath(QStringLiteral("r3400_evb_v1.cfg")); }

  void setKey(const QString &group, const QString &name, const char *value) {
    EditorFixture::setKey(board(), group, name, value);
  }
  QString key(const QString &name) { return EditorFixture::key(board(), QStringLiteral("efuse"), name); }
  QTableWidget *table() { return w<QTableWidget>("tableWidget_efuse_segments"); }
  void setCell(int row, int column, const QString &text) {
    QTableWidgetItem *item = table()->item(row, column);
    if (item == nullptr) table()->setItem(row, column, new QTableWidgetItem(text));
    else item->setText(text);
  }
  QStringList segments() {
    QStringList out;
    for (int i = 0; i < 20; ++i) out.append(key(QStringLiteral("efuse_segment%1").arg(i)));
    while (!out.isEmpty() && out.last() == QLatin1String("-1")) out.removeLast();
    return out;
  }
};

TEST_F(EfuseEditorTest, ShowsTheSampleBoard) {
  EXPECT_EQ(w<QLineEdit>("lineEdit_efuse_gpio")->text(), QStringLiteral("12"));
  EXPECT_EQ(w<QComboBox>("comboBox_efuse_en_active")->currentText(), QStringLiteral("High"));
  EXPECT_FALSE(w<QCheckBox>("checkBox_burn_key")->isChecked());
  EXPECT_FALSE(w<QCheckBox>("checkBox_security_en")->isChecked());
  ASSERT_EQ(table()->rowCount(), 20);
  EXPECT_EQ(table()->item(1, 0)->text(), QStringLiteral("USERID"));
  EXPECT_EQ(table()->item(2, 2)->text(), QStringLiteral("255"));
  EXPECT_EQ(table()->item(3, 0), nullptr);
}

TEST_F(EfuseEditorTest, UneditedSaveOfEverySampleBoardKeepsTheBlockAndTheKeys) {
  for (const QString &name : sampleBoards()) {
    SCOPED_TRACE(name.toStdString());
    selectBoard(name);
    openDialog();
    const QByteArray before = efuse_block();
    ASSERT_EQ(before.size(), 16);
    const QByteArray bytes = tree.read(QStringLiteral("configs/R3400/") + name);
    pressSave();
    EXPECT_EQ(efuse_block(), before);
    EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/") + name), bytes);
  }
}

TEST_F(EfuseEditorTest, AbsentKeysStayAbsentWhenAnotherIsEdited) {
  for (const char *k : {"efuse_gpio", "efuse_en_active", "security_version", "efuse_status_address", "security_enable"})
    setKey(QStringLiteral("efuse"), QLatin1String(k), nullptr);
  openDialog();
  const QByteArray before = efuse_block();
  EXPECT_EQ(w<QLineEdit>("lineEdit_efuse_gpio")->text(), QString());
  EXPECT_EQ(w<QComboBox>("comboBox_efuse_en_active")->currentIndex(), 0);
  prompts.answers.append(QMessageBox::Yes);
  w<QCheckBox>("checkBox_burn_key")->click();
  pressSave();
  EXPECT_EQ(key(QStringLiteral("security_burnkey")), QStringLiteral("1"));
  for (const char *k : {"efuse_gpio", "efuse_en_active", "security_version", "efuse_status_address", "security_enable"})
    EXPECT_EQ(key(QLatin1String(k)), QStringLiteral("-1")) << k;
  EXPECT_EQ(efuse_block(), before);
}

TEST_F(EfuseEditorTest, EditedFieldsAreWritten) {
  auto *gpio = w<QLineEdit>("lineEdit_efuse_gpio");
  gpio->clear();
  QTest::keyClicks(gpio, QStringLiteral("33"));
  w<QComboBox>("comboBox_efuse_en_active")->setCurrentIndex(0);
  pressSave();
  EXPECT_EQ(key(QStringLiteral("efuse_gpio")), QStringLiteral("33"));
  EXPECT_EQ(key(QStringLiteral("efuse_en_active")), QStringLiteral("0"));
  EXPECT_EQ(efuse_block().mid(8), QByteArray::fromHex("2100000000000000"));
  openDialog();
  EXPECT_EQ(w<QLineEdit>("lineEdit_efuse_gpio")->text(), QStringLiteral("33"));
  EXPECT_EQ(w<QComboBox>("comboBox_efuse_en_active")->currentText(), QStringLiteral("Low"));
}

// The level goes to the board with the pin: setting the pin writes the level
// the page shows, and the block carries both.
TEST_F(EfuseEditorTest, ThePinIsSavedWithItsLevel) {
  struct Case {
    const char *what;
    const char *gpio, *active;  // stored; null: absent
    QString shown;              // the level shown
    const char *saved;          // efuse_en_active after typing pin 12 and saving
    QByteArray block;           // the efuse block after the save
  };
  const Case cases[] = {
      {"no pin and no level: Low, written with the pin", nullptr, nullptr, QStringLiteral("Low"), "0",
       QByteArray::fromHex("53554645" "08000000" "0c000000" "00000000")},
      {"a level outside 0 and 1 keeps its text", "7", "2", QStringLiteral("2 (not in the list)"), "2",
       QByteArray::fromHex("53554645" "08000000" "0c000000" "02000000")},
      {"High stays High", "7", "1", QStringLiteral("High"), "1",
       QByteArray::fromHex("53554645" "08000000" "0c000000" "01000000")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_gpio"), c.gpio);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_en_active"), c.active);
    openDialog();
    EXPECT_EQ(w<QComboBox>("comboBox_efuse_en_active")->currentText().toStdString(), c.shown.toStdString());
    auto *gpio = w<QLineEdit>("lineEdit_efuse_gpio");
    gpio->clear();
    QTest::keyClicks(gpio, QStringLiteral("12"));
    pressSave();
    EXPECT_EQ(key(QStringLiteral("efuse_gpio")), QStringLiteral("12"));
    EXPECT_EQ(key(QStringLiteral("efuse_en_active")).toStdString(), c.saved);
    EXPECT_EQ(efuse_block().toHex().toStdString(), c.block.toHex().toStdString());
  }
}

// With no pin (the key absent or -1) the field is empty; a level changed
// alone is written without turning that empty field into GPIO 0: the pin
// stays as stored and the block keeps the word 0xFFFFFFFF.
TEST_F(EfuseEditorTest, ALevelChangedAloneKeepsNoPin) {
  for (const char *stored : {static_cast<const char *>(nullptr), "-1"}) {
    SCOPED_TRACE(stored == nullptr ? "absent" : stored);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_gpio"), stored);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_en_active"), "1");
    openDialog();
    EXPECT_EQ(w<QLineEdit>("lineEdit_efuse_gpio")->text(), QString());
    auto *level = w<QComboBox>("comboBox_efuse_en_active");
    level->setCurrentIndex(level->findText(QStringLiteral("Low")));
    pressSave();
    EXPECT_EQ(key(QStringLiteral("efuse_gpio")), QStringLiteral("-1"));
    EXPECT_EQ(key(QStringLiteral("efuse_en_active")), QStringLiteral("0"));
    EXPECT_EQ(efuse_block().toHex().toStdString(), "53554645" "08000000" "ffffffff" "00000000");
  }
}

// A pin stored without a level shows no level; a changed pin is not saved
// until a level is chosen, since the board would otherwise get the level -1.
TEST_F(EfuseEditorTest, AChangedPinWithoutALevelIsRefused) {
  setKey(QStringLiteral("efuse"), QStringLiteral("efuse_gpio"), "7");
  setKey(QStringLiteral("efuse"), QStringLiteral("efuse_en_active"), nullptr);
  openDialog();
  auto *level = w<QComboBox>("comboBox_efuse_en_active");
  EXPECT_EQ(level->currentIndex(), -1);
  auto *gpio = w<QLineEdit>("lineEdit_efuse_gpio");
  gpio->clear();
  QTest::keyClicks(gpio, QStringLiteral("12"));
  const QByteArray bytes = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
  button(QStringLiteral("pushButton_config_save"))->click();
  EXPECT_EQ(prompts.lines(), QStringList({QStringLiteral("warning|Warning|Choose the level of the efuse pin 12.")}));
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")), bytes);
  prompts.take();
  level->setCurrentIndex(level->findText(QStringLiteral("High")));
  pressSave();
  EXPECT_EQ(key(QStringLiteral("efuse_gpio")), QStringLiteral("12"));
  EXPECT_EQ(key(QStringLiteral("efuse_en_active")), QStringLiteral("1"));
  EXPECT_EQ(efuse_block().toHex().toStdString(), "53554645" "08000000" "0c000000" "01000000");
}

// The page saves a pin only in a form the burn takes, and in its plain
// form: a decimal number from 0 to 2147483647 (spaces and a sign read as
// the burn reads them), or no pin (an empty field or -1, saved as -1).
// Anything else is refused with a message and writes no byte. The sample
// board's pin is 12, its level High.
TEST_F(EfuseEditorTest, ThePinIsSavedOnlyInAFormTheBurnTakes) {
  struct Case {
    const char *typed;
    const char *saved;      // efuse_gpio after the save; null: refused
    const char *gpio_word;  // the block's GPIO word as little-endian hex
  };
  const Case cases[] = {{"PB20", nullptr, nullptr},       {"0x14", nullptr, nullptr},
                        {"2O", nullptr, nullptr},         {"99999999999", nullptr, nullptr},
                        {"-5", nullptr, nullptr},         {"2147483648", nullptr, nullptr},
                        {"+-5", nullptr, nullptr},        {" 12 ", "12", "0c000000"},
                        {"", "-1", "ffffffff"},           {"  ", "-1", "ffffffff"},
                        {"-1", "-1", "ffffffff"},         {"0", "0", "00000000"},
                        {"+5", "5", "05000000"},          {"-0", "0", "00000000"},
                        {"2147483647", "2147483647", "ffffff7f"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_gpio"), "12");
    openDialog();
    dialog->show();
    prompts.take();
    auto *gpio = w<QLineEdit>("lineEdit_efuse_gpio");
    gpio->clear();
    QTest::keyClicks(gpio, QLatin1String(c.typed));
    ASSERT_EQ(gpio->text(), QLatin1String(c.typed));
    if (c.saved == nullptr) {
      const QMap<QString, QByteArray> before = snapshotTree();
      button(QStringLiteral("pushButton_config_save"))->click();
      EXPECT_EQ(prompts.lines(),
                QStringList({QStringLiteral("warning|Warning|The efuse pin \"%1\" is not a GPIO number. Write a "
                                            "decimal number from 0 to 2147483647, or leave the field empty (or -1) "
                                            "for no pin.")
                                 .arg(QLatin1String(c.typed))}));
      EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
      EXPECT_TRUE(dialog->isVisible());
      continue;
    }
    pressSave();
    EXPECT_EQ(key(QStringLiteral("efuse_gpio")), QLatin1String(c.saved));
    EXPECT_EQ(efuse_block().toHex().toStdString(), std::string("53554645" "08000000") + c.gpio_word + "01000000");
  }
}

// The field shows the pin the burn uses for the stored text: nothing for
// no pin, the number otherwise (GPIO 0 for an empty text, which the burn
// has always taken as GPIO 0). Opened and saved unedited, the file keeps
// every byte and the block stays the same.
TEST_F(EfuseEditorTest, TheFieldShowsThePinTheBurnUses) {
  struct Case {
    const char *stored;  // null: absent
    const char *shown;
    const char *gpio_word;  // the block's GPIO word as little-endian hex
  };
  const Case cases[] = {{nullptr, "", "ffffffff"}, {"-1", "", "ffffffff"},  {"-01", "", "ffffffff"},
                        {"", "0", "00000000"},     {"+5", "5", "05000000"}, {"-0", "0", "00000000"},
                        {" 7 ", "7", "07000000"},  {"12", "12", "0c000000"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored == nullptr ? "absent" : c.stored);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_gpio"), c.stored);
    openDialog();
    EXPECT_EQ(w<QLineEdit>("lineEdit_efuse_gpio")->text(), QLatin1String(c.shown));
    const std::string block = std::string("53554645" "08000000") + c.gpio_word + "01000000";
    EXPECT_EQ(efuse_block().toHex().toStdString(), block);
    const QByteArray bytes = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
    pressSave();
    EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")), bytes);
    // Typing the number shown changes nothing either.
    openDialog();
    auto *gpio = w<QLineEdit>("lineEdit_efuse_gpio");
    gpio->clear();
    QTest::keyClicks(gpio, QLatin1String(c.shown));
    pressSave();
    EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")), bytes);
    EXPECT_EQ(efuse_block().toHex().toStdString(), block);
  }
}

// Clearing the field of a stored pin means no pin: the board gets the word
// 0xFFFFFFFF, never GPIO 0 (an efuse burn cannot be undone).
TEST_F(EfuseEditorTest, ClearingAStoredPinSavesNoPin) {
  for (const char *stored : {"12", "", "0"}) {
    SCOPED_TRACE(stored);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_gpio"), stored);
    openDialog();
    w<QLineEdit>("lineEdit_efuse_gpio")->clear();
    pressSave();
    EXPECT_EQ(key(QStringLiteral("efuse_gpio")), QStringLiteral("-1"));
    EXPECT_EQ(efuse_block().toHex().toStdString(), "53554645" "08000000" "ffffffff" "01000000");
    openDialog();
    EXPECT_EQ(w<QLineEdit>("lineEdit_efuse_gpio")->text(), QString());
  }
}

TEST_F(EfuseEditorTest, Segments) {
  struct Case {
    const char *what;
    std::function<void(EfuseEditorTest *)> edit;
    QStringList saved;
  };
  const Case cases[] = {
      {"a name only is saved as three fields",
       [](EfuseEditorTest *t) { t->setCell(3, 0, QStringLiteral("KEY")); },
       {"CHIPID,0,127", "USERID,128,159", "OTP,160,255", "KEY,,"}},
      {"a row without a name keeps its positions",
       [](EfuseEditorTest *t) {
         t->setCell(3, 1, QStringLiteral("0"));
         t->setCell(3, 2, QStringLiteral("255"));
       },
       {"CHIPID,0,127", "USERID,128,159", "OTP,160,255", ",0,255"}},
      {"a cleared row is removed and the later rows move up",
       [](EfuseEditorTest *t) {
         for (int c = 0; c < 3; ++c) t->setCell(1, c, QString());
       },
       {"CHIPID,0,127", "OTP,160,255"}},
      {"clearing every row removes every segment",
       [](EfuseEditorTest *t) { t->table()->clearContents(); },
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 20; ++i) setKey(QStringLiteral("efuse"), QStringLiteral("efuse_segment%1").arg(i), nullptr);
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_segment0"), "CHIPID,0,127");
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_segment1"), "USERID,128,159");
    setKey(QStringLiteral("efuse"), QStringLiteral("efuse_segment2"), "OTP,160,255");
    openDialog();
    c.edit(this);
    pressSave();
    EXPECT_EQ(segments(), c.saved);
  }
}

TEST_F(EfuseEditorTest, ACommaInACellIsRefused) {
  setCell(0, 0, QStringLiteral("CHIP,ID"));
  const QByteArray bytes = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
  button(QStringLiteral("pushButton_config_save"))->click();
  EXPECT_EQ(prompts.lines(),
            QStringList({QStringLiteral("warning|Warning|Efuse segment 0: \"CHIP,ID\" must not contain \",\".")}));
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")), bytes);
}

TEST_F(EfuseEditorTest, SecureBootConfirmations) {
  auto *burn = w<QCheckBox>("checkBox_burn_key");
  auto *secure = w<QCheckBox>("checkBox_security_en");
  const QString enable_q = QStringLiteral("question|Security Boot|Do you want to enable security boot?");
  const QString burn_q = QStringLiteral("question|Security Boot|Do you want to just burn security key?");

  prompts.answers.append(QMessageBox::No);
  secure->click();
  EXPECT_FALSE(secure->isChecked());
  EXPECT_FALSE(burn->isChecked());

  prompts.answers.append(QMessageBox::Yes);
  secure->click();
  EXPECT_TRUE(secure->isChecked());
  EXPECT_TRUE(burn->isChecked());
  EXPECT_EQ(prompts.lines(), QStringList({enable_q, enable_q}));
  prompts.take();

  // Unticking the key also unticks secure boot, and asks nothing.
  burn->click();
  EXPECT_FALSE(burn->isChecked());
  EXPECT_FALSE(secure->isChecked());
  EXPECT_TRUE(prompts.shown.isEmpty());

  prompts.answers.append(QMessageBox::No);
  burn->click();
  EXPECT_FALSE(burn->isChecked());
  EXPECT_EQ(prompts.lines(), QStringList({burn_q}));
}

TEST_F(EfuseEditorTest, SegmentNamesOfTheSavedBoardFile) {
  openDialog();
  QStringList *names = nullptr;
  EXPECT_EQ(module_registry().value(QStringLiteral("efuse"))->getInfo(&names, INFO_EFUSE_SEGMENTS, nullptr), 3);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(*names, QStringList({QStringLiteral("CHIPID"), QStringLiteral("USERID"), QStringLiteral("OTP")}));
  // Unsaved edits are not part of the answer.
  setCell(3, 0, QStringLiteral("KEY"));
  EXPECT_EQ(module_registry().value(QStringLiteral("efuse"))->getInfo(&names, INFO_EFUSE_SEGMENTS, nullptr), 3);
  pressSave();
  EXPECT_EQ(module_registry().value(QStringLiteral("efuse"))->getInfo(&names, INFO_EFUSE_SEGMENTS, nullptr), 4);
  EXPECT_EQ(names->value(3), QStringLiteral("KEY"));
}

TEST_F(EfuseEditorTest, LockDisablesTheTab) {
  EditorFixture::setKey(tree.file(QStringLiteral("configs/platforms.cfg")), QStringLiteral("current"),
                        QStringLiteral("lock"), "1");
  openDialog();
  EXPECT_FALSE(tabEnabled(QStringLiteral("EFUSE")));
}

TEST_F(EfuseEditorTest, Screenshot) {
  // The tab as the dialog shows it, at a size where every column reads.
  EXPECT_FALSE(screenshotTab(page(), QStringLiteral("efuse")).isEmpty());
}

}  // namespace

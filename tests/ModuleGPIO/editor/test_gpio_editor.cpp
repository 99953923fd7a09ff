// The "gpio" tab on a copy of the sample work directory: the device table,
// Add/Mod/Del through DialogGPIO, what reaches the files at Save, and the
// GPIO block the core builds from them.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QtEndian>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "ModuleBase.h"
#include "ChangeTracker.h"
#include "ModuleEditor.h"

namespace {

QByteArray gpio_block() {
  const char *data = nullptr;
  const int n = module_registry().value(QStringLiteral("gpio"))->getInfo(&data, INFO_STAGE1, nullptr);
  return n > 0 ? QByteArray(data, n) : QByteArray();
}

struct Row {
  bool checked;
  QString device;
  QStringList configs;
  int index;
  bool shown = true;  // false: the row is empty
};

class GpioEditorTest : public EditorFixture {
 protected:
  QString firmware() const { return tree.file(QStringLiteral("firmwares/R3400/config.cfg")); }
  QString board() const { return boardPath(QStringLiteral("r3400_evb_v1.cfg")); }

  QWidget *page() {
    if (dialog == nullptr) openDialog();
    return tabPage(QStringLiteral("GPIO"));
  }
  QTableWidget *table() { return page()->findChild<QTableWidget *>(QStringLiteral("tableWidget_gpio")); }
  // The table's rows up to the last one that shows a device.
  QList<Row> rows() {
    QList<Row> out;
    QTableWidget *t = table();
    int last = -1;
    for (int r = 0; r < t->rowCount(); ++r) {
      auto *check = qobject_cast<QCheckBox *>(t->cellWidget(r, 0));
      auto *label = qobject_cast<QLabel *>(t->cellWidget(r, 1));
      auto *list = qobject_cast<QComboBox *>(t->cellWidget(r, 2));
      if (check == nullptr) {
        out.append(Row{false, QString(), {}, -1, false});
        continue;
      }
      Row row{check->isChecked(), label->text(), {}, list->currentIndex()};
      for (int i = 0; i < list->count(); ++i) row.configs.append(list->itemText(i));
      out.append(row);
      last = r;
    }
    return out.mid(0, last + 1);
  }
  // The pin settings the table shows in use, worked out from the firmware
  // file: for each ticked device in device order, the entries of the chosen
  // configuration (named by the list), fields 2, 3 and 4 in hexadecimal.
  QList<QList<quint32>> shownSettings() {
    QList<QList<quint32>> out;
    QTableWidget *t = table();
    for (int d = 0; d < t->rowCount(); ++d) {
      auto *check = qobject_cast<QCheckBox *>(t->cellWidget(d, 0));
      auto *list = qobject_cast<QComboBox *>(t->cellWidget(d, 2));
      if (check == nullptr || !check->isChecked() || list->currentIndex() < 0) continue;
      const QString name = list->currentText();
      int c = 0;
      while (c < 100 && key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev%1_config%2_0").arg(d).arg(c))
                                .section(QLatin1Char(','), 1, 1) != name)
        ++c;
      for (int k = 0; k < 100; ++k) {
        const QString entry =
            key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev%1_config%2_%3").arg(d).arg(c).arg(k));
        if (entry == QLatin1String("-1")) break;
        QList<quint32> setting;
        for (int f = 2; f < 5; ++f) {
          QString field = entry.section(QLatin1Char(','), f, f);
          if (field.startsWith(QLatin1String("0x"))) field = field.mid(2);
          setting.append(field.toUInt(nullptr, 16));
        }
        out.append(setting);
      }
    }
    return out;
  }
  // The pin settings the GPIO block carries.
  static QList<QList<quint32>> blockSettings() {
    const QByteArray block = gpio_block();
    QList<QList<quint32>> out;
    if (block.size() != 168) return out;
    auto word = [&](int offset) { return qFromLittleEndian<quint32>(block.constData() + offset); };
    for (quint32 i = 0; i < word(20) && i < 12; ++i)
      out.append({word(24 + 12 * int(i)), word(28 + 12 * int(i)), word(32 + 12 * int(i))});
    return out;
  }
  // Makes row d current with configuration item i chosen, and clicks Del.
  void deleteConfig(int d, int i) {
    table()->setCurrentCell(d, 1);
    qobject_cast<QComboBox *>(table()->cellWidget(d, 2))->setCurrentIndex(i);
    click("pushButton_del");
  }
  void click(const char *button) {
    page()->findChild<QPushButton *>(QLatin1String(button))->click();
  }
  // Queues a run of DialogGPIO that fills the fields and presses OK.
  // Mod on device 2's second configuration: I2C0 "i2c0_pd_fast" on port 3,
  // FUNC3, pins 0x00003000.
  void modI2c0PdFast() {
    table()->setCurrentCell(2, 1);
    fillDialog(QStringLiteral("I2C0"), QStringLiteral("i2c0_pd_fast"), 3, QStringLiteral("FUNC3"),
               QStringLiteral("0x00003000"));
    click("pushButton_mod");
  }
  void fillDialog(const QString &device, const QString &name, int port, const QString &func, const QString &pins) {
    prompts.dialogs.append([=](QDialog *d) {
      auto *dev = d->findChild<QLineEdit *>(QStringLiteral("lineEdit_device"));
      auto *nm = d->findChild<QLineEdit *>(QStringLiteral("lineEdit_name"));
      dev->clear();
      QTest::keyClicks(dev, device);
      nm->clear();
      QTest::keyClicks(nm, name);
      d->findChild<QComboBox *>(QStringLiteral("comboBox_port"))->setCurrentIndex(port);
      d->findChild<QComboBox *>(QStringLiteral("comboBox_func"))->setCurrentText(func);
      auto *p = d->findChild<QLineEdit *>(QStringLiteral("lineEdit_pins"));
      p->clear();
      QTest::keyClicks(p, pins);
      d->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
      return d->result();
    });
  }
};

TEST_F(GpioEditorTest, ShowsTheDevicesAndTheBoardsChoice) {
  const QList<Row> r = rows();
  ASSERT_EQ(r.size(), 3);
  EXPECT_TRUE(r[0].checked);
  EXPECT_EQ(r[0].device, QStringLiteral("MSC0"));
  EXPECT_EQ(r[0].configs, QStringList({QStringLiteral("msc0_pa_4bit"), QStringLiteral("msc0_pe_4bit")}));
  EXPECT_EQ(r[0].index, 0);
  EXPECT_FALSE(r[1].checked);
  EXPECT_EQ(r[1].index, -1);
  EXPECT_TRUE(r[2].checked);
  EXPECT_EQ(r[2].device, QStringLiteral("I2C0"));
  EXPECT_EQ(r[2].index, 1);
  EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(GpioEditorTest, UneditedSaveOfEverySampleBoardKeepsTheBlockAndTheFiles) {
  for (const QString &name : sampleBoards()) {
    SCOPED_TRACE(name.toStdString());
    selectBoard(name);
    openDialog();
    const QByteArray before = gpio_block();
    ASSERT_EQ(before.size(), 168);
    const QByteArray firmware_bytes = tree.read(QStringLiteral("firmwares/R3400/config.cfg"));
    const QString config = key(boardPath(name), QStringLiteral("gpio"), QStringLiteral("config"));
    pressSave();
    EXPECT_EQ(gpio_block(), before);
    EXPECT_EQ(tree.read(QStringLiteral("firmwares/R3400/config.cfg")), firmware_bytes);
    EXPECT_EQ(key(boardPath(name), QStringLiteral("gpio"), QStringLiteral("config")), config);
  }
}

TEST_F(GpioEditorTest, SelectionLists) {
  struct Case {
    const char *stored;  // null: key absent
    QList<bool> checked;
    QList<int> index;
    const char *after_row1_config0;  // the list saved after ticking device 1
  };
  const Case cases[] = {
      // A short list is padded with -1; the stored items stay.
      {"1,", {true, false, false}, {1, -1, -1}, "1,0,-1,"},
      {nullptr, {false, false, false}, {-1, -1, -1}, "-1,0,-1,"},
      // Text after the last "," is no item, as the core reads the list.
      {"0,-1,1", {true, false, false}, {0, -1, -1}, "0,0,-1,"},
      // A choice the list cannot show is kept while its row is untouched.
      {"5,-1,-1,", {true, false, false}, {-1, -1, -1}, "5,0,-1,"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored == nullptr ? "absent" : c.stored);
    setKey(board(), QStringLiteral("gpio"), QStringLiteral("config"), c.stored);
    openDialog();
    const QList<Row> r = rows();
    ASSERT_EQ(r.size(), 3);
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(r[d].checked, c.checked[d]) << d;
      EXPECT_EQ(r[d].index, c.index[d]) << d;
    }
    qobject_cast<QCheckBox *>(table()->cellWidget(1, 0))->setChecked(true);
    qobject_cast<QComboBox *>(table()->cellWidget(1, 2))->setCurrentIndex(0);
    pressSave();
    EXPECT_EQ(key(board(), QStringLiteral("gpio"), QStringLiteral("config")), QLatin1String(c.after_row1_config0));
  }
}

TEST_F(GpioEditorTest, AddReachesTheFirmwareConfigurationOnlyAtSave) {
  const QByteArray firmware_bytes = tree.read(QStringLiteral("firmwares/R3400/config.cfg"));
  fillDialog(QStringLiteral("LED"), QStringLiteral("on"), 1, QStringLiteral("FUNC1"), QStringLiteral("0x00000010"));
  click("pushButton_add");
  ASSERT_EQ(rows().size(), 4);
  EXPECT_EQ(rows()[3].device, QStringLiteral("LED"));
  EXPECT_EQ(tree.read(QStringLiteral("firmwares/R3400/config.cfg")), firmware_bytes);
  pressSave();
  EXPECT_EQ(key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev3_config0_0")),
            QStringLiteral("LED,on,1,0x1,0x10"));
  // The new device is not used until the board chooses it.
  EXPECT_EQ(key(board(), QStringLiteral("gpio"), QStringLiteral("config")), QStringLiteral("0,-1,1,-1,"));
}

// Names are written as typed, whatever "%" texts they hold.
TEST_F(GpioEditorTest, NamesWithPercentSignsAreWrittenAsTyped) {
  struct Case {
    QString device, name, entry;
  };
  const Case cases[] = {
      {QStringLiteral("LED%1"), QStringLiteral("on"), QStringLiteral("LED%1,on,1,0x1,0x10")},
      {QStringLiteral("LED"), QStringLiteral("%1%2"), QStringLiteral("LED,%1%2,1,0x1,0x10")},
      {QStringLiteral("%5%"), QStringLiteral("on%3"), QStringLiteral("%5%,on%3,1,0x1,0x10")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry.toStdString());
    setKey(firmware(), QStringLiteral("gpio"), QStringLiteral("dev3_config0_0"), nullptr);
    openDialog();
    fillDialog(c.device, c.name, 1, QStringLiteral("FUNC1"), QStringLiteral("0x00000010"));
    click("pushButton_add");
    ASSERT_EQ(rows().size(), 4);
    EXPECT_EQ(rows()[3].device.toStdString(), c.device.toStdString());
    EXPECT_EQ(rows()[3].configs, QStringList({c.name}));
    pressSave();
    EXPECT_EQ(key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev3_config0_0")).toStdString(),
              c.entry.toStdString());
  }
}

TEST_F(GpioEditorTest, ModChangesTheFirstEntryOfTheChosenConfiguration) {
  modI2c0PdFast();
  pressSave();
  EXPECT_EQ(key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev2_config1_0")),
            QStringLiteral("I2C0,i2c0_pd_fast,3,0x3,0x3000"));
  EXPECT_EQ(key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev2_config0_0")),
            QStringLiteral("I2C0,i2c0_pa,0,0x2,0x3000000"));
}

TEST_F(GpioEditorTest, DelRemovesEveryEntryOfTheConfigurationSoAddInheritsNothing) {
  setKey(firmware(), QStringLiteral("gpio"), QStringLiteral("dev1_config0_1"), "SFC,sfc_pa,0,0x6,0x4");
  openDialog();
  deleteConfig(1, 0);
  // Device 1 had one configuration: its row is empty, device 2 keeps its.
  ASSERT_EQ(rows().size(), 3);
  EXPECT_FALSE(rows()[1].shown);
  EXPECT_EQ(rows()[2].device, QStringLiteral("I2C0"));
  // Add takes the free number.
  fillDialog(QStringLiteral("LED"), QStringLiteral("on"), 1, QStringLiteral("FUNC1"), QStringLiteral("0x00000010"));
  click("pushButton_add");
  ASSERT_EQ(rows().size(), 3);
  EXPECT_EQ(rows()[1].device, QStringLiteral("LED"));
  qobject_cast<QCheckBox *>(table()->cellWidget(1, 0))->setChecked(true);
  qobject_cast<QComboBox *>(table()->cellWidget(1, 2))->setCurrentIndex(0);
  pressSave();
  EXPECT_EQ(key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev1_config0_0")),
            QStringLiteral("LED,on,1,0x1,0x10"));
  EXPECT_EQ(key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev1_config0_1")), QStringLiteral("-1"));
  // The block holds the new device's one pin setting after device 0's two,
  // then device 2's.
  const QByteArray block = gpio_block();
  ASSERT_EQ(block.size(), 168);
  EXPECT_EQ(quint8(block[20]), 4);
  EXPECT_EQ(quint8(block[24 + 24]), 1);     // port PB
  EXPECT_EQ(quint8(block[24 + 24 + 8]), 0x10);  // pins
}

// Deleting a configuration never renumbers the others: every device and
// configuration keeps its row and its number, and what the table shows in
// use is what the block carries, before and after the page loads again.
TEST_F(GpioEditorTest, AfterDeletesTheTableShowsWhatTheBlockCarries) {
  struct Case {
    const char *what;
    QList<QPair<int, int>> deletes;  // row, list item
    QList<bool> shown;               // per device row: a device shown
    int settings;                    // pin settings in the block
  };
  const Case cases[] = {
      {"the only configuration of an unused device", {{1, 0}}, {true, false, true}, 3},
      {"configuration 0 of a device with two", {{2, 0}}, {true, true, true}, 2},
      {"the chosen configuration", {{0, 0}}, {true, true, true}, 1},
      {"device 0 entirely, then device 1", {{0, 0}, {0, 0}, {1, 0}}, {false, false, true}, 1},
  };
  const QByteArray firmware_bytes = tree.read(QStringLiteral("firmwares/R3400/config.cfg"));
  const QByteArray board_bytes = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tree.write(QStringLiteral("firmwares/R3400/config.cfg"), firmware_bytes);
    tree.write(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"), board_bytes);
    openDialog();
    for (const auto &del : c.deletes) deleteConfig(del.first, del.second);
    pressSave();
    const QList<Row> r = rows();
    ASSERT_EQ(r.size(), c.shown.size());
    for (int d = 0; d < r.size(); ++d) EXPECT_EQ(r[d].shown, c.shown[d]) << d;
    EXPECT_EQ(blockSettings().size(), c.settings);
    EXPECT_EQ(shownSettings(), blockSettings());
    dialog->hide();
    openDialog();
    EXPECT_EQ(shownSettings(), blockSettings());
  }
}

// The page's check writes nothing: the dialog writes what the page's change
// tracker lists, and until a save succeeds the same changes stay listed.
TEST_F(GpioEditorTest, SaveListsTheChangedKeysAndWritesNothing) {
  fillDialog(QStringLiteral("LED"), QStringLiteral("on"), 1, QStringLiteral("FUNC1"), QStringLiteral("0x00000010"));
  click("pushButton_add");
  qobject_cast<QCheckBox *>(table()->cellWidget(3, 0))->setChecked(true);
  qobject_cast<QComboBox *>(table()->cellWidget(3, 2))->setCurrentIndex(0);
  const QMap<QString, QByteArray> before = snapshotTree();
  ModuleEditor *editor = module_registry().value(QStringLiteral("gpio"))->getEditor();
  ASSERT_NE(editor->changeTracker(), nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(editor->check());
    QStringList listed;
    for (const KeyChange &c : editor->changeTracker()->changes())
      listed.append(QStringLiteral("%1 [%2] %3=%4").arg(c.ini->fileName(), c.group, c.key, c.written.describe()));
    EXPECT_EQ(listed, QStringList({firmware() + QStringLiteral(" [gpio] dev3_config0_0=LED,on,1,0x1,0x10"),
                                   board() + QStringLiteral(" [gpio] config=0,-1,1,0,")}));
    EXPECT_EQ(snapshotTree(), before);
  }
}

// An entry the save writes was changed on disk since the page loaded it:
// the save is refused with both texts named and no byte is written;
// reloaded, the page shows the file and the edit made again is saved.
TEST_F(GpioEditorTest, AnEntryChangedOnDiskSinceTheLoadRefusesTheSave) {
  openDialog();
  setKey(firmware(), QStringLiteral("gpio"), QStringLiteral("dev2_config1_0"), "I2C0,i2c0_pd_slow,3,0x3,0x3000");
  const QMap<QString, QByteArray> before = snapshotTree();
  qobject_cast<QCheckBox *>(table()->cellWidget(1, 0))->setChecked(true);
  modI2c0PdFast();
  prompts.take();
  prompts.answers << QMessageBox::Yes << QMessageBox::Yes;  // save; reload the page
  pressSave(false);
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_EQ(prompts.lines(),
            (QStringList{QStringLiteral("question|Save|Do you want to save current configure?"),
                         QStringLiteral("question|Save|The save was refused: a key it writes was changed on disk "
                                        "since the page loaded it.\n%1: [gpio] dev2_config1_0 was "
                                        "\"I2C0,i2c0_pd,3,0x3,0x3000\" when the page was loaded and is "
                                        "\"I2C0,i2c0_pd_slow,3,0x3,0x3000\" now.\nReload the page?")
                             .arg(firmware())}));
  EXPECT_EQ(rows()[2].configs, QStringList({QStringLiteral("i2c0_pa"), QStringLiteral("i2c0_pd_slow")}));
  EXPECT_FALSE(rows()[1].checked);

  modI2c0PdFast();
  pressSave();
  EXPECT_EQ(key(firmware(), QStringLiteral("gpio"), QStringLiteral("dev2_config1_0")),
            QStringLiteral("I2C0,i2c0_pd_fast,3,0x3,0x3000"));
  EXPECT_EQ(key(board(), QStringLiteral("gpio"), QStringLiteral("config")), QStringLiteral("0,-1,1,"));
}

TEST_F(GpioEditorTest, RefusalsKeepTheDialogOpenAndWriteNothing) {
  const QString long_name(32, QLatin1Char('n'));
  struct Case {
    QString device, name, message;
  };
  const Case cases[] = {
      {QStringLiteral("LE,D"), QStringLiteral("on"), QStringLiteral("The name \"LE,D\" must not contain \",\".")},
      {QStringLiteral("LED"), QStringLiteral("o,n"), QStringLiteral("The name \"o,n\" must not contain \",\".")},
      {QStringLiteral("LED"), long_name, QStringLiteral("The name \"%1\" is longer than 31 bytes.").arg(long_name)},
  };
  const QByteArray firmware_bytes = tree.read(QStringLiteral("firmwares/R3400/config.cfg"));
  for (const Case &c : cases) {
    fillDialog(c.device, c.name, 1, QStringLiteral("FUNC1"), QStringLiteral("0x00000010"));
    click("pushButton_add");
    EXPECT_EQ(prompts.lines(), QStringList({QStringLiteral("exec|Dialog|DialogGPIO"), QStringLiteral("warning|Warning|") + c.message}))
        << prompts.lines().join(QLatin1Char('\n')).toStdString();
    prompts.take();
    EXPECT_EQ(rows().size(), 3);
  }
  // A name of exactly 31 bytes fits.
  fillDialog(QStringLiteral("LED"), QString(31, QLatin1Char('n')), 1, QStringLiteral("FUNC1"), QStringLiteral("0x00000010"));
  click("pushButton_add");
  EXPECT_EQ(rows().size(), 4);
  EXPECT_EQ(tree.read(QStringLiteral("firmwares/R3400/config.cfg")), firmware_bytes);
}

TEST_F(GpioEditorTest, OkWithoutAPortIsRefused) {
  setKey(firmware(), QStringLiteral("gpio"), QStringLiteral("ports"), nullptr);
  openDialog();
  fillDialog(QStringLiteral("LED"), QStringLiteral("on"), -1, QString(), QStringLiteral("0x00000010"));
  click("pushButton_add");
  EXPECT_TRUE(prompts.lines().contains(QStringLiteral("warning|Warning|Choose a port.")));
  EXPECT_EQ(rows().size(), 3);
}

TEST_F(GpioEditorTest, AnEleventhDeviceIsRefused) {
  QList<QPair<QString, QString>> devices;
  for (int d = 3; d < 10; ++d)
    devices.append({QStringLiteral("dev%1_config0_0").arg(d), QStringLiteral("D%1,c,0,0x0,0x1").arg(d)});
  setKeys(firmware(), QStringLiteral("gpio"), devices);
  openDialog();
  ASSERT_EQ(rows().size(), 10);
  click("pushButton_add");
  EXPECT_EQ(prompts.lines(),
            QStringList({QStringLiteral("warning|Warning|There are 10 GPIO devices already; no more can be added.")}));
}

TEST_F(GpioEditorTest, LockDisablesTheTab) {
  setKey(tree.file(QStringLiteral("configs/platforms.cfg")), QStringLiteral("current"), QStringLiteral("lock"), "1");
  openDialog();
  EXPECT_FALSE(tabEnabled(QStringLiteral("GPIO")));
}

TEST_F(GpioEditorTest, Screenshot) {
  // The tab as the dialog shows it, at a size where every column reads.
  EXPECT_FALSE(screenshotTab(page(), QStringLiteral("gpio")).isEmpty());
}

}  // namespace

// Saving through the configuration dialog with every page: only the keys a
// page shows changed are written, onto each file as it is on disk; a key
// changed on disk since the page loaded it refuses the save; a failed save
// puts back only what it wrote; an edit is written again after a save, also
// back to the value first loaded; Cancel asks before edits are dropped.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

#include "AddNandInfoDialog.h"
#include "DialogConfig.h"
#include "Dialog_norinfo.h"
#include "Dialog_spipartition.h"
#include "EditorFixture.h"
#include "INIArgument.h"

#include <ostream>

void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString kPolicies = QStringLiteral("r3400_policies.cfg");

class SaveByKeyTest : public EditorFixture {
 public:
  using EditorFixture::selectRow;
  QWidget *page(const char *label) { return tabPage(QLatin1String(label)); }
  template <typename T>
  T *w(const char *label, const char *name) {
    QWidget *p = page(label);
    return p == nullptr ? nullptr : p->findChild<T *>(QLatin1String(name));
  }
  // Runs a page's modal dialog with `script`, leaving no line of it among
  // the prompts shown.
  void runDialog(const std::function<void(QDialog *)> &script, const std::function<void()> &open) {
    prompts.dialogs.append([script](QDialog *d) {
      script(d);
      return d->result();
    });
    const int shown = prompts.shown.size();
    open();
    while (prompts.shown.size() > shown) prompts.shown.removeLast();
  }

 protected:
  QString platforms() const { return tree.file(QStringLiteral("configs/platforms.cfg")); }
  void open(const QString &board) {
    selectBoard(board);
    openDialog();
    dialog->show();
    prompts.take();
  }
};

// One edit on one page: `set` shows `value` in the page's widget; `file`,
// `group` and `key` are where the page stores it.
struct PageEdit {
  const char *name;
  const char *board;
  const char *tab;
  std::function<void(SaveByKeyTest *, const QString &)> set;
  const char *file;  // relative to the work directory; null: the board file
  const char *group;
  const char *key;
  const char *first;   // the stored text at load
  const char *edited;  // the text the edit stores
};

void PrintTo(const PageEdit &edit, std::ostream *out) { *out << edit.name; }

class RetriedEditTest : public SaveByKeyTest, public ::testing::WithParamInterface<PageEdit> {};

// After a save, the dialog shown again without a reload takes what that save
// wrote as stored: an edit back to the first value is an edit and is written.
TEST_P(RetriedEditTest, AnEditBackToTheFirstValueIsWrittenAfterASave) {
  const PageEdit &e = GetParam();
  open(QLatin1String(e.board));
  const QString file = e.file != nullptr ? tree.file(QLatin1String(e.file)) : boardPath(QLatin1String(e.board));
  const QString group = QLatin1String(e.group), name = QLatin1String(e.key);
  ASSERT_EQ(key(file, group, name), QLatin1String(e.first));
  ASSERT_NE(page(e.tab), nullptr);

  e.set(this, QLatin1String(e.edited));
  pressSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(key(file, group, name), QLatin1String(e.edited));

  dialog->show();
  e.set(this, QLatin1String(e.first));
  pressSave();
  EXPECT_EQ(key(file, group, name), QLatin1String(e.first));
  EXPECT_EQ(prompts.lines(), (QStringList{"question|Save|Do you want to save current configure?",
                                          "question|Save|Do you want to save current configure?"}));
}

const PageEdit kPageEdits[] = {
    {"Info", "r3400_evb_v1.cfg", "INFO",
     [](SaveByKeyTest *t, const QString &v) { t->w<QCheckBox>("INFO", "checkBox_sync_time")->setChecked(v == "1"); },
     nullptr, "info", "sync_time", "1", "0"},
    {"Debug", "r3400_evb_v1.cfg", "DEBUG",
     [](SaveByKeyTest *t, const QString &v) { t->w<QCheckBox>("DEBUG", "checkBox_debug_log")->setChecked(v == "1"); },
     nullptr, "debug", "log", "1", "0"},
    {"Efuse", "r3400_evb_v1.cfg", "EFUSE",
     [](SaveByKeyTest *t, const QString &v) { t->w<QLineEdit>("EFUSE", "lineEdit_efuse_gpio")->setText(v); },
     nullptr, "efuse", "efuse_gpio", "12", "13"},
    {"EfuseSegment", "r3400_evb_v1.cfg", "EFUSE",
     [](SaveByKeyTest *t, const QString &v) {
       t->w<QTableWidget>("EFUSE", "tableWidget_efuse_segments")->item(1, 0)->setText(v.section(',', 0, 0));
     },
     nullptr, "efuse", "efuse_segment1", "USERID,128,159", "USER,128,159"},
    {"Mmc", "r3400_emmc.cfg", "MMC",
     [](SaveByKeyTest *t, const QString &v) {
       t->w<QCheckBox>("MMC", "checkBox_open_card")->setChecked(v == "1");
     },
     nullptr, "mmc", "open_card", "1", "0"},
    // GPIO page
    {"GpioEntry", "r3400_evb_v1.cfg", "GPIO",
     [](SaveByKeyTest *t, const QString &v) {
       // Mod on device 2's configuration 1; the dialog takes the entry's fields.
       auto *table = t->w<QTableWidget>("GPIO", "tableWidget_gpio");
       table->setCurrentCell(2, 1);
       qobject_cast<QComboBox *>(table->cellWidget(2, 2))->setCurrentIndex(1);
       const QStringList f = v.split(',');
       t->runDialog(
           [f](QDialog *d) {
             d->findChild<QLineEdit *>("lineEdit_device")->setText(f[0]);
             d->findChild<QLineEdit *>("lineEdit_name")->setText(f[1]);
             d->findChild<QComboBox *>("comboBox_port")->setCurrentIndex(f[2].toInt());
             d->findChild<QComboBox *>("comboBox_func")->setCurrentText("FUNC" + f[3].mid(2));
             d->findChild<QLineEdit *>("lineEdit_pins")->setText(QString("0x%1").arg(f[4].mid(2), 8, '0'));
             d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
           },
           [t] { t->w<QPushButton>("GPIO", "pushButton_mod")->click(); });
     },
     "firmwares/R3400/config.cfg", "gpio", "dev2_config1_0", "I2C0,i2c0_pd,3,0x3,0x3000", "I2C0,i2c0_pd,2,0x3,0x7000"},
    {"GpioSelection", "r3400_evb_v1.cfg", "GPIO",
     [](SaveByKeyTest *t, const QString &v) {
       // Each of the three rows ticked with the configuration its item names.
       auto *table = t->w<QTableWidget>("GPIO", "tableWidget_gpio");
       const QStringList items = v.split(',');
       for (int d = 0; d < 3; ++d) {
         const int c = items[d].toInt();
         qobject_cast<QCheckBox *>(table->cellWidget(d, 0))->setChecked(c >= 0);
         auto *list = qobject_cast<QComboBox *>(table->cellWidget(d, 2));
         list->setCurrentIndex(list->findData(c));
       }
     },
     nullptr, "gpio", "config", "0,-1,1,", "0,0,1,"},
    // (end of GPIO page)
    // DDR page
    {"DdrBanks", "r3400_evb_v1.cfg", "DDR",
     [](SaveByKeyTest *t, const QString &v) { t->w<QComboBox>("DDR", "comboBox_ddr_banks")->setCurrentIndex(v.toInt()); },
     nullptr, "ddr", "bank8", "1", "0"},
    {"DdrParameter", "r3400_evb_v1.cfg", "DDR",
     [](SaveByKeyTest *t, const QString &v) {
       // The parameter dialog on the row of tRAS.
       auto *table = t->w<QTableWidget>("DDR", "tableWidget_ddr");
       int row = 0;
       while (row < table->rowCount() && qobject_cast<QLabel *>(table->cellWidget(row, 0))->text() != "tRAS") ++row;
       ASSERT_LT(row, table->rowCount());
       t->runDialog(
           [v](QDialog *d) {
             d->findChild<QLineEdit *>("lineEdit_value")->setText(v.section(',', 0, 0));
             d->findChild<QComboBox *>("comboBox_unit")->setCurrentText(v.section(',', 1));
             d->findChild<QPushButton *>("pushButton_ok")->click();
           },
           [table, row] { emit table->cellClicked(row, 1); });
     },
     "ddrs/DDR3/ddr3_2gbit_x16.cfg", "ddr", "tRAS", "37500,ps", "45,ns"},
    // (end of DDR page)
    // SFC page
    {"Sfc", "r3400_sfc_nor.cfg", "SFC",
     [](SaveByKeyTest *t, const QString &v) { t->w<QCheckBox>("SFC", "checkBox_burn_quad")->setChecked(v == "1"); },
     nullptr, "sfc", "burn_quad", "1", "0"},
    {"SfcPartition", "r3400_sfc_nor.cfg", "SFC",
     [](SaveByKeyTest *t, const QString &v) {
       t->w<QTableWidget>("SFC", "tableWidget_spiPartition")->setCurrentCell(1, 0);
       dynamic_cast<ScriptedPrompts &>(editor_prompts()).dialogs << [v](QDialog *d) {
         auto *p = qobject_cast<Dialog_spipartition *>(d);
         p->widgets()->lineEdit_spipartition_size->setText(v.section(',', 2, 2));
         QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
         return p->result();
       };
       QTest::mouseClick(t->w<QPushButton>("SFC", "pushButton_spipar_update"), Qt::LeftButton);
       // The row's dialog is the page's way to edit; the table checks the saves.
       QList<ShownPrompt> &shown = dynamic_cast<ScriptedPrompts &>(editor_prompts()).shown;
       if (!shown.isEmpty() && shown.last().kind == "exec") shown.removeLast();
     },
     nullptr, "spiPartition", "Partition1", "kernel,0x40000,0x300000,0,MTD_MODE", "kernel,0x40000,0x200000,0,MTD_MODE"},
    {"SfcNorChip", "r3400_sfc_nor.cfg", "SFC",
     [](SaveByKeyTest *t, const QString &v) {
       t->selectRow(t->w<QTableView>("SFC", "tableWidget_spinor_info"), 1);
       dynamic_cast<ScriptedPrompts &>(editor_prompts()).dialogs << [v](QDialog *d) {
         auto *n = qobject_cast<Dialog_norinfo *>(d);
         const QStringList fields = v.split(',');
         for (int i = 0; i < fields.size(); ++i) norinfo_edits().at(i)->setText(fields.at(i));
         QTest::mouseClick(n->widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
         return n->result();
       };
       QTest::mouseClick(t->w<QPushButton>("SFC", "pushButton_modify_spinorinfo"), Qt::LeftButton);
       // The row's dialog is the page's way to edit; the table checks the saves.
       QList<ShownPrompt> &shown = dynamic_cast<ScriptedPrompts &>(editor_prompts()).shown;
       if (!shown.isEmpty() && shown.last().kind == "exec") shown.removeLast();
     },
     "configs/spiflashinfo.cfg", "norkey1", "value",
     "KL25Q128,0x5a4018,16777216,256,65536,c7,1,0,450,5,5,20,50,03,0,3,0,6b,8,3,5,02,0,3,0,32,0,3,5,d8,0,3,0,06,0,0,"
     "0,b7,0,0,0,31,1,1,1,1,0,35,1,1,1,1,0,05,0,1,0,1,0",
     "KL25Q128,0x5a4018,16777216,256,65536,c7,1,0,500,5,5,20,50,03,0,3,0,6b,8,3,5,02,0,3,0,32,0,3,5,d8,0,3,0,06,0,0,"
     "0,b7,0,0,0,31,1,1,1,1,0,35,1,1,1,1,0,05,0,1,0,1,0"},
    // (end of SFC page)
    // NAND page
    {"NandForceErase", "r3400_nand.cfg", "NAND",
     [](SaveByKeyTest *t, const QString &v) {
       t->w<QComboBox>("NAND", "comboBox_force_erase")->setCurrentIndex(v.toInt());
     },
     nullptr, "nand", "force_erase", "1", "2"},
    {"NandMtdPartition", "r3400_nand.cfg", "NAND",
     [](SaveByKeyTest *t, const QString &v) {
       // The size of appfs, the sub-partition in row 3.
       const QString size = v.section('/', 4, 4).section('|', 0, 0);
       t->w<QTableWidget>("NAND", "tableWidget_mtd_partition")->item(3, 2)->setText(size);
     },
     nullptr, "nand", "mtd_partition",
     "ndxboot,0,8,MTD_RAW,;ndsystem,8,120,MTD_UBI,rootfs/0/96|appfs/96/24|;ndextern,128,384,MTD_UBI,;",
     "ndxboot,0,8,MTD_RAW,;ndsystem,8,120,MTD_UBI,rootfs/0/96|appfs/96/16|;ndextern,128,384,MTD_UBI,;"},
    {"NandChip", "r3400_nand.cfg", "NAND",
     [](SaveByKeyTest *t, const QString &v) {
       // The name of the chip in row 1 (field 36 of the record), through
       // the page's chip dialog.
       t->selectRow(t->w<QTableView>("NAND", "tableWidget_nandinfo"), 1);
       t->runDialog(
           [v](QDialog *d) {
             auto *n = qobject_cast<AddNandInfoDialog *>(d);
             n->edit(36)->setText(v.section(',', 36, 36));
             QTest::mouseClick(n->pushButton_nandinfo_ok, Qt::LeftButton);
           },
           [t] { QTest::mouseClick(t->w<QPushButton>("NAND", "pushButton_modify_nandinfo"), Qt::LeftButton); });
     },
     "configs/nandinfo.cfg", "key1", "value",
     "0x3bdc,0x04569510,2,40,2,8,3,64,0,0,1,1,1,11,0,10,5,10,10,100,60,300,20,100,70,300,20,5,1,4096,262144,224,3,2008,"
     "2048,0,VX4N2G08,7,5,5,7",
     "0x3bdc,0x04569510,2,40,2,8,3,64,0,0,1,1,1,11,0,10,5,10,10,100,60,300,20,100,70,300,20,5,1,4096,262144,224,3,2008,"
     "2048,0,VX4N2G16,7,5,5,7"},
    // (end of NAND page)
    // Policy page
    {"PolicyLabel", "r3400_policies.cfg", "POLICY",
     [](SaveByKeyTest *t, const QString &v) {
       qobject_cast<QComboBox *>(t->w<QTableWidget>("POLICY", "tableWidget_policy")->cellWidget(7, 1))->setEditText(v);
     },
     nullptr, "policy7", "label", "sn", "serial"},
    {"PolicyEnabled", "r3400_policies.cfg", "POLICY",
     [](SaveByKeyTest *t, const QString &v) {
       qobject_cast<QCheckBox *>(t->w<QTableWidget>("POLICY", "tableWidget_policy")->cellWidget(5, 0))
           ->setChecked(v == "1");
     },
     nullptr, "policy5", "enabled", "1", "0"},
    // (end of Policy page)
};

INSTANTIATE_TEST_SUITE_P(Pages, RetriedEditTest, ::testing::ValuesIn(kPageEdits),
                         [](const ::testing::TestParamInfo<PageEdit> &info) { return info.param.name; });

// A burn advances the serial-number and MAC counters between the editor's
// load and its save: a save of another key keeps the burn's counters.
// A board file that starts with a UTF-8 byte-order mark, with either line
// end: a save of an edit on the INFO page changes that line and nothing
// else.
class ByteOrderMarkSaveTest : public SaveByKeyTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ByteOrderMarkSaveTest, AnEditChangesOnlyItsLine) {
  const QString board = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
  QFile file(board);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = "\xef\xbb\xbf" + file.readAll().replace("\n", GetParam());
  file.close();
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(text), text.size());
  file.close();
  open(QStringLiteral("r3400_evb_v1.cfg"));
  w<QCheckBox>("INFO", "checkBox_sync_time")->setChecked(false);
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join(QLatin1Char('\n')).toStdString();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(text).replace("sync_time=1", "sync_time=0"));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ByteOrderMarkSaveTest, ::testing::Values("\n", "\r\n"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.index == 0 ? "lf" : "crlf");
                         });

TEST_F(SaveByKeyTest, ABurnsCounterWriteBetweenLoadAndSaveIsKept) {
  open(kPolicies);
  const QString board = boardPath(kPolicies);
  setKey(board, QStringLiteral("policy7"), QStringLiteral("attribute"), "R34;000002;A|100000");
  setKey(board, QStringLiteral("policy8"), QStringLiteral("attribute"), "02:1a:3b:00:10:01|10000");
  w<QCheckBox>("DEBUG", "checkBox_debug_log")->setChecked(false);
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
  EXPECT_EQ(key(board, QStringLiteral("debug"), QStringLiteral("log")), QStringLiteral("0"));
  EXPECT_EQ(key(board, QStringLiteral("policy7"), QStringLiteral("attribute")), QStringLiteral("R34;000002;A|100000"));
  EXPECT_EQ(key(board, QStringLiteral("policy8"), QStringLiteral("attribute")),
            QStringLiteral("02:1a:3b:00:10:01|10000"));
}

// A key the save writes was changed on disk since the page loaded it: the
// save is refused with a message naming it, and the page is reloaded on
// request; the save asked again then goes through.
TEST_F(SaveByKeyTest, AKeyChangedOnDiskSinceTheLoadRefusesTheSave) {
  open(QStringLiteral("r3400_evb_v1.cfg"));
  const QString board = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
  setKey(board, QStringLiteral("debug"), QStringLiteral("transfer_size"), "65536");
  const QMap<QString, QByteArray> before = snapshotTree();
  w<QComboBox>("DEBUG", "comboBox_transfer_size")->setCurrentText(QStringLiteral("32768"));
  w<QCheckBox>("DEBUG", "checkBox_debug_log")->setChecked(false);
  prompts.answers << QMessageBox::Yes;  // reload the page
  pressSave();
  EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(prompts.lines(),
            (QStringList{"question|Save|Do you want to save current configure?",
                         QStringLiteral("question|Save|The save was refused: a key it writes was changed on disk "
                                        "since the page loaded it.\n%1: [debug] transfer_size was \"1048576\" when "
                                        "the page was loaded and is \"65536\" now.\nReload the page?")
                             .arg(board)}));
  // Reloaded, the page shows the file; the save asked again is checked again.
  EXPECT_EQ(w<QComboBox>("DEBUG", "comboBox_transfer_size")->currentText(), QStringLiteral("65536"));
  EXPECT_TRUE(w<QCheckBox>("DEBUG", "checkBox_debug_log")->isChecked());
  w<QCheckBox>("DEBUG", "checkBox_debug_log")->setChecked(false);
  prompts.take();
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(key(board, QStringLiteral("debug"), QStringLiteral("log")), QStringLiteral("0"));
  EXPECT_EQ(key(board, QStringLiteral("debug"), QStringLiteral("transfer_size")), QStringLiteral("65536"));
}

// A read-only station: nothing is written, and nothing is reported as not
// restored. Root writes read-only files, so this runs for other users only.
TEST_F(SaveByKeyTest, AReadOnlyStationReportsTheWriteOnly) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const QString board = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
  open(QStringLiteral("r3400_evb_v1.cfg"));
  w<QCheckBox>("DEBUG", "checkBox_debug_log")->setChecked(false);
  const QMap<QString, QByteArray> before = snapshotTree();
  const auto read_only = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
  const auto former = QFile::permissions(board);
  ASSERT_TRUE(QFile::setPermissions(board, read_only));
  pressSave();
  QFile::setPermissions(board, former);
  EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
  EXPECT_EQ(prompts.lines(), (QStringList{"question|Save|Do you want to save current configure?",
                                          QStringLiteral("critical|Save|Could not write %1: Permission denied").arg(board)}));
}

// Cancel and the close button ask before edits are dropped; without edits
// they close at once.
TEST_F(SaveByKeyTest, CancelWithEditsAsksFirst) {
  open(QStringLiteral("r3400_evb_v1.cfg"));
  QPushButton *cancel = button(QStringLiteral("pushButton_config_cancel"));
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(prompts.lines().isEmpty());

  dialog->show();
  QCheckBox *log = w<QCheckBox>("DEBUG", "checkBox_debug_log");
  log->setChecked(false);
  prompts.answers << QMessageBox::No;
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  prompts.answers << QMessageBox::No;
  EXPECT_FALSE(dialog->close());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(log->isChecked());
  EXPECT_EQ(prompts.lines(), (QStringList{"question|Cancel|Discard the changes that are not saved?",
                                          "question|Cancel|Discard the changes that are not saved?"}));

  prompts.take();
  prompts.answers << QMessageBox::Yes;
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  // Shown again, the page shows the file.
  EXPECT_TRUE(log->isChecked());
  EXPECT_EQ(key(boardPath(QStringLiteral("r3400_evb_v1.cfg")), QStringLiteral("debug"), QStringLiteral("log")),
            QStringLiteral("1"));
}

}  // namespace

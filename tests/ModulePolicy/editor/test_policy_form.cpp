// The policy page on copies of the sample work directory: the table of the
// sample policies board, row round trips for every kind and ops, the efuse
// segment rows, adding, deleting and moving rows, the partition check and
// the lock.
#include <QFile>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QSet>
#include <QTabWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QToolTip>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "PolicyFile.h"
#include "PolicyPageSupport.h"

namespace {

// field 0,1,2 of `ops` for each row of the ops list.
const QStringList kOpsKeys{"0,0,0",   "1,1,0",   "2,1,1",   "3,1,2",  "4,1,3",  "5,1,4",  "6,2,0",   "7,2,1",
                           "8,2,2",   "9,3,0",   "10,4,0",  "11,5,0", "12,6,0", "13,6,1", "14,6,2",  "15,6,3",
                           "16,6,8",  "17,6,4",  "18,6,5",  "19,6,9", "20,6,6", "21,6,7", "22,6,10", "23,6,11"};

const QStringList kTypeNames{"FILE",     "INPUT",  "OEM_YJ_OTP", "I2C",         "EPD", "SNDEVICE",
                             "SN_ADD",   "MAC_ADD", "MACDEVICE", "SCANNER GUN", "SQL", "READ"};

StandIn::Handler segments(const QStringList &names) {
  return [names](void *out, int type, void *) -> int {
    static QStringList held;
    if (type != INFO_EFUSE_SEGMENTS) return -1;
    held = names;
    if (out != nullptr) *static_cast<QStringList **>(out) = &held;
    return held.size();
  };
}

using PolicyPage = PolicyPageTest;

}  // namespace

TEST_F(PolicyPage, ShowsTheSamplePoliciesAndIsGrabbedForTheReadme) {
  selectBoard(kPolicies);
  openDialog();
  dialog->resize(1040, 620);
  dialog->show();
  EXPECT_TRUE(tabLabels().contains(QStringLiteral("POLICY"))) << tabLabels().join(' ').toStdString();
  ASSERT_EQ(form()->rows().size(), 13);
  EXPECT_EQ(table()->rowCount(), 30);
  EXPECT_EQ(table()->columnCount(), 7);
  QStringList headers;
  for (int c = 0; c < 7; ++c) headers << table()->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"", "label", "type", "ops", "offset", "attribute", "setting"}));
  EXPECT_EQ(items(typeBox(0)), kTypeNames);
  EXPECT_EQ(items(opsBox(0)).value(12), QStringLiteral("SFC_NOR"));
  EXPECT_EQ(items(opsBox(0)).size(), 24);

  // Row 0: a file on the serial flash; its label list holds the partitions.
  EXPECT_TRUE(enabledBox(0)->isChecked());
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("kernel"));
  EXPECT_EQ(items(labelBox(0)), (QStringList{"factory", "kernel", "rootfs", "uboot"}));
  EXPECT_EQ(typeBox(0)->currentText(), QStringLiteral("FILE"));
  EXPECT_EQ(opsBox(0)->currentText(), QStringLiteral("SFC_NOR"));
  EXPECT_EQ(offsetBox(0)->currentText(), QStringLiteral("0x40000"));
  EXPECT_EQ(attributeLine(0)->text(), QStringLiteral("images/kernel.bin"));
  EXPECT_TRUE(attributeLine(0)->isEnabled());
  EXPECT_EQ(settingButton(0)->text(), QStringLiteral("..."));
  // Row 7: a serial-number counter; its attribute comes from the dialog.
  EXPECT_EQ(typeBox(7)->currentText(), QStringLiteral("SN_ADD"));
  EXPECT_EQ(attributeLine(7)->text(), QStringLiteral("R34;000001;A|100000"));
  EXPECT_FALSE(attributeLine(7)->isEnabled());
  // Row 12: the register kind, which the type list does not offer, shown as
  // a stored value the list lacks.
  EXPECT_EQ(typeBox(12)->currentText(), QStringLiteral("REGISTER (not in the list)"));
  EXPECT_EQ(items(typeBox(12)).mid(0, 12), kTypeNames);
  // Row 3: an OTP record in the first efuse segment (offset 0x0).
  EXPECT_EQ(labelBox(3)->currentText(), QStringLiteral("CHIPID"));
  EXPECT_EQ(items(offsetBox(3)), (QStringList{"CHIPID", "USERID", "OTP"}));
  EXPECT_EQ(opsBox(12)->currentText(), QStringLiteral("REGISTER"));
  EXPECT_EQ(form()->enabledCount(), 13);
  EXPECT_EQ(form()->enabledLabels().mid(0, 3), (QStringList{"kernel", "rootfs", "operator_note"}));
  EXPECT_EQ(form()->enabledAttributes().value(1), QStringLiteral("images/r3400_images.zip|rootfs.bin"));

  QWidget *page = form();
  auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
  ASSERT_NE(tabs, nullptr);
  tabs->setCurrentWidget(page);
  QCoreApplication::processEvents();
  const QString shot = save_screenshot(page, QStringLiteral("policy"));
  ASSERT_FALSE(shot.isEmpty());
  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8);
}

TEST_F(PolicyPage, OpeningAndAnUneditedSaveOfTheSamplePoliciesWriteNothing) {
  selectBoard(kPolicies);
  const auto before = snapshotTree();
  openDialog();
  dialog->show();
  EXPECT_EQ(snapshotTree(), before);
  clickSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
  EXPECT_EQ(snapshotTree(), before);
}

// One edited row makes the page rewrite every policy section: every other
// key keeps its stored text, counters included, zip stays where it was and
// is not added to the other rows whose attribute holds "|". With
// KILNAR_EDITED_WORKDIR set, the edited station is copied there for the
// end-to-end burn.
TEST_F(PolicyPage, OneEditedRowRewritesTheSectionsWithEveryOtherKeyAsStored) {
  const QByteArray platforms = tree.read(QStringLiteral("configs/platforms.cfg"));
  selectBoard(kPolicies);
  const QMap<QString, QString> before = keys(kPolicies);
  openDialog();
  dialog->show();
  retype(labelBox(5), QStringLiteral("firmware_choice"));
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  QMap<QString, QString> expected = before;
  expected.insert(QStringLiteral("policy5/label"), QStringLiteral("firmware_choice"));
  EXPECT_EQ(keys(kPolicies), expected);
  EXPECT_EQ(sectionKeys(kPolicies, QStringLiteral("policy4")),
            (QStringList{"attribute", "enabled", "label", "offset", "ops", "type"}));

  const QString out = qEnvironmentVariable("KILNAR_EDITED_WORKDIR");
  if (!out.isEmpty()) {
    // The station as the sample has it, with the edited board file.
    tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
    QDir(out).removeRecursively();
    QDirIterator it(tree.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString target = out + QLatin1Char('/') + QDir(tree.path()).relativeFilePath(path);
      QDir().mkpath(QFileInfo(target).path());
      ASSERT_TRUE(QFile::copy(path, target)) << qPrintable(target);
    }
  }
}

// Rows of every kind and every ops, added past the table's first 30 rows,
// are written as the burn list reads them and load back as they were.
TEST_F(PolicyPage, RowsOfEveryKindAndOpsRoundTrip) {
  writeBoard(QStringLiteral("roundtrip.cfg"), "[policy]\npolicy_count=0\n");
  openDialog();
  dialog->show();
  ASSERT_TRUE(form()->rows().isEmpty());
  constexpr int kRows = 36;
  auto label_of = [](int i) {
    return i == 10 ? QStringLiteral("USERID") : i == 34 ? QStringLiteral("OTP") : QStringLiteral("row%1").arg(i);
  };
  auto offset_of = [](int i) {
    return i == 10 ? QStringLiteral("1") : i == 34 ? QStringLiteral("2") : QStringLiteral("0x%1").arg(i * 0x1000, 0, 16);
  };
  auto attribute_of = [](int i) {
    const int type = i % 12;
    if (type == 0) return i % 3 == 0 ? QStringLiteral("pkg%1.zip|entry%1.bin").arg(i) : QStringLiteral("f%1.bin").arg(i);
    if (type == 11) return QStringLiteral("read%1.bin").arg(i);
    return QStringLiteral("value%1|%1").arg(i);
  };
  for (int i = 0; i < kRows; ++i) {
    formButton("pushButton_policy_add")->click();
    ASSERT_EQ(form()->rows().size(), i + 1);
    if (i == 2) {
      // A new third row shows the defaults.
      EXPECT_EQ(labelBox(2)->currentText(), QStringLiteral("label3"));
      EXPECT_EQ(typeBox(2)->currentText(), QStringLiteral("FILE"));
      EXPECT_EQ(opsBox(2)->currentText(), QStringLiteral("MEMORY"));
      EXPECT_EQ(offsetBox(2)->currentText(), QStringLiteral("0x0"));
      EXPECT_FALSE(enabledBox(2)->isChecked());
      EXPECT_TRUE(attributeLine(2)->text().isEmpty());
      EXPECT_TRUE(attributeLine(2)->isEnabled());
    }
    choose(opsBox(i), i % 24);
    choose(typeBox(i), i % 12);
    if (i % 24 == 10) {
      // An efuse row chooses a segment of the sample's three; the label
      // follows it.
      offsetBox(i)->setCurrentIndex(i == 10 ? 1 : 2);
    } else {
      retype(offsetBox(i), QStringLiteral("0x%1").arg(i * 0x1000, 0, 16));
      retype(labelBox(i), QStringLiteral("row%1").arg(i));
    }
    attributeLine(i)->setText(attribute_of(i));
    if (i % 2 == 0) enabledBox(i)->click();
  }
  EXPECT_GE(table()->rowCount(), kRows);
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  const QString board = QStringLiteral("roundtrip.cfg");
  const QMap<QString, QString> stored = keys(board);
  EXPECT_EQ(stored.value("policy/policy_count"), QString::number(kRows));
  for (int i = 0; i < kRows; ++i) {
    const QString g = QStringLiteral("policy%1/").arg(i);
    SCOPED_TRACE(qPrintable(g));
    EXPECT_EQ(stored.value(g + "enabled"), i % 2 == 0 ? "1" : "0");
    EXPECT_EQ(stored.value(g + "label"), label_of(i));
    EXPECT_EQ(stored.value(g + "type"), QString::number(i % 12));
    EXPECT_EQ(stored.value(g + "ops"), kOpsKeys.at(i % 24));
    EXPECT_EQ(stored.value(g + "offset"), offset_of(i));
    EXPECT_EQ(stored.value(g + "attribute"), attribute_of(i));
    const bool zip = i % 12 == 0 && i % 3 == 0;
    EXPECT_EQ(stored.value(g + "zip", "<absent>"), zip ? "1" : "<absent>");
  }

  dialog->reloadAll();
  ASSERT_EQ(form()->rows().size(), kRows);
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(enabledBox(i)->isChecked(), i % 2 == 0);
    EXPECT_EQ(labelBox(i)->currentText(), label_of(i));
    EXPECT_EQ(typeBox(i)->currentIndex(), i % 12);
    EXPECT_EQ(opsBox(i)->currentIndex(), i % 24);
    EXPECT_EQ(form()->rows().at(i)->offsetText(), offset_of(i));
    EXPECT_EQ(attributeLine(i)->text(), attribute_of(i));
  }
  EXPECT_EQ(items(offsetBox(10)), (QStringList{"CHIPID", "USERID", "OTP"}));
  // A loaded FILE row on the serial flash offers the board's partitions.
  EXPECT_EQ(items(labelBox(12)), (QStringList{"factory", "kernel", "rootfs", "uboot"}));
  const auto saved = snapshotTree();
  clickSave();
  EXPECT_EQ(snapshotTree(), saved);
}

TEST_F(PolicyPage, ChoosingSerialFlashOpsFillsTheLabelsAndTheirOffsets) {
  writeBoard(QStringLiteral("parts.cfg"),
             "[policy]\npolicy_count=1\n[policy0]\nlabel=mac\ntype=0\nops=\"15,6,3\"\noffset=0x7f0000\nattribute=\n");
  openDialog();
  // Loaded with SFC_NAND_MAC_WRITE: the partitions too.
  EXPECT_EQ(items(labelBox(0)), (QStringList{"factory", "kernel", "rootfs", "uboot"}));
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("mac"));
  table()->setCurrentCell(0, 5);
  formButton("pushButton_policy_delete")->click();
  formButton("pushButton_policy_add")->click();
  choose(opsBox(0), 12);
  EXPECT_EQ(items(labelBox(0)), (QStringList{"factory", "kernel", "rootfs", "uboot"}));
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("factory"));
  EXPECT_EQ(offsetBox(0)->currentText(), QStringLiteral("0x7f0000"));
  labelBox(0)->setCurrentIndex(2);
  EXPECT_EQ(offsetBox(0)->currentText(), QStringLiteral("0x340000"));
  // A type change keeps the label text and empties the list.
  choose(typeBox(0), 6);
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("rootfs"));
  EXPECT_EQ(labelBox(0)->count(), 0);
  EXPECT_FALSE(attributeLine(0)->isEnabled());
  choose(typeBox(0), 11);
  EXPECT_TRUE(attributeLine(0)->isEnabled());
  // An offset typed past the pattern is not taken.
  retype(offsetBox(0), QStringLiteral("0xZ12"));
  EXPECT_EQ(offsetBox(0)->currentText(), QStringLiteral("0x12"));
}

TEST_F(PolicyPage, EfuseRowsNameTheirSegmentByIndex) {
  StandIn efuse(QStringLiteral("efuse"), segments({"CHIPID", "USERID", "OTP"}));
  writeBoard(QStringLiteral("efuse.cfg"),
             "[policy]\npolicy_count=4\n"
             "[policy0]\nenabled=1\nlabel=x\ntype=2\nops=\"10,4,0\"\noffset=5\nattribute=1|00:11:22:33:44:55|9\n"
             "[policy1]\nenabled=1\nlabel=x\ntype=2\nops=\"10,4,0\"\noffset=3\nattribute=\n"
             "[policy2]\nenabled=1\nlabel=x\ntype=2\nops=\"10,4,0\"\noffset=0x2\nattribute=\n"
             "[policy3]\nenabled=1\nlabel=f\ntype=0\nops=\"0,0,0\"\noffset=0x100\nattribute=a.bin\n");
  openDialog();
  dialog->show();
  ASSERT_EQ(form()->rows().size(), 4);
  EXPECT_EQ(items(offsetBox(0)), (QStringList{"CHIPID", "USERID", "OTP"}));
  // Out of range (5, and 3 = the number of segments) loads as segment 0.
  EXPECT_EQ(offsetBox(0)->currentIndex(), 0);
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("CHIPID"));
  EXPECT_EQ(offsetBox(1)->currentIndex(), 0);
  EXPECT_EQ(offsetBox(2)->currentIndex(), 2);
  EXPECT_EQ(labelBox(2)->currentText(), QStringLiteral("OTP"));
  EXPECT_EQ(form()->rows().at(2)->offsetText(), QStringLiteral("2"));

  // A new EFUSE row: the first segment, its name as the label.
  formButton("pushButton_policy_add")->click();
  choose(opsBox(4), 10);
  EXPECT_EQ(items(offsetBox(4)), (QStringList{"CHIPID", "USERID", "OTP"}));
  EXPECT_EQ(labelBox(4)->currentText(), QStringLiteral("CHIPID"));
  offsetBox(0)->setCurrentIndex(1);
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("USERID"));

  // Swapping a FILE row with an EFUSE row moves the values with their lists.
  table()->setCurrentCell(3, 5);
  formButton("pushButton_policy_up")->click();
  EXPECT_EQ(table()->currentRow(), 2);
  EXPECT_EQ(opsBox(2)->currentIndex(), 0);
  EXPECT_EQ(offsetBox(2)->currentText(), QStringLiteral("0x100"));
  EXPECT_EQ(offsetBox(2)->count(), 0);
  EXPECT_EQ(attributeLine(2)->text(), QStringLiteral("a.bin"));
  EXPECT_EQ(opsBox(3)->currentIndex(), 10);
  EXPECT_EQ(items(offsetBox(3)), (QStringList{"CHIPID", "USERID", "OTP"}));
  EXPECT_EQ(offsetBox(3)->currentIndex(), 2);
  EXPECT_EQ(labelBox(3)->currentText(), QStringLiteral("OTP"));

  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  const QMap<QString, QString> stored = keys(QStringLiteral("efuse.cfg"));
  EXPECT_EQ(stored.value("policy0/offset"), "1");
  EXPECT_EQ(stored.value("policy0/label"), "USERID");
  EXPECT_EQ(stored.value("policy0/attribute"), "1|00:11:22:33:44:55|9");
  EXPECT_EQ(stored.value("policy1/offset"), "3");  // left as it was
  EXPECT_EQ(stored.value("policy2/offset"), "0x100");
  EXPECT_EQ(stored.value("policy2/attribute"), "a.bin");
  EXPECT_EQ(stored.value("policy3/offset"), "0x2");  // moved as it was stored
  EXPECT_EQ(stored.value("policy3/ops"), "10,4,0");
  EXPECT_EQ(stored.value("policy4/offset"), "0");
  EXPECT_EQ(stored.value("policy4/label"), "CHIPID");
  EXPECT_EQ(stored.value("policy4/ops"), "10,4,0");
}

TEST_F(PolicyPage, AnEfuseRowWithoutSegmentsIsRefusedBeforeAnySectionIsRemoved) {
  StandIn efuse(QStringLiteral("efuse"), segments({}));
  writeBoard(QStringLiteral("nosegments.cfg"),
             "[policy]\npolicy_count=2\n"
             "[policy0]\nenabled=1\nlabel=a\ntype=0\nops=\"0,0,0\"\noffset=0x0\nattribute=a.bin\n"
             "[policy1]\nenabled=1\nlabel=b\ntype=0\nops=\"0,0,0\"\noffset=0x10\nattribute=b.bin\n");
  openDialog();
  dialog->show();
  const auto before = snapshotTree();
  choose(opsBox(0), 10);
  EXPECT_TRUE(labelBox(0)->currentText().isEmpty());
  EXPECT_TRUE(offsetBox(0)->currentText().isEmpty());
  clickSave();
  // The page's check refuses the row before the question.
  EXPECT_EQ(prompts.lines(), (QStringList{"warning|Warning|The offset value cannot be empty."}));
  EXPECT_EQ(snapshotTree(), before);
}

TEST_F(PolicyPage, DeletingAndMovingRowsRenumbersTheSections) {
  writeBoard(QStringLiteral("four.cfg"),
             "[policy]\npolicy_count=4\n"
             "[policy0]\nenabled=1\nlabel=a\ntype=0\nops=\"0,0,0\"\noffset=0x0\nattribute=a.bin\n"
             "[policy1]\nenabled=0\nlabel=b\ntype=1\nops=\"0,0,0\"\noffset=0x1\nattribute=\n"
             "[policy2]\nenabled=1\nlabel=c\ntype=7\nops=\"12,6,0\"\noffset=0x2\nattribute=02:00:00:00:00:01|5\n"
             "[policy3]\nlabel=d\ntype=0\nops=\"0,0,0\"\nattribute=d.bin\n");
  openDialog();
  dialog->show();
  // "Up" on the first row and "Down" on the last do nothing.
  table()->setCurrentCell(0, 5);
  formButton("pushButton_policy_up")->click();
  table()->setCurrentCell(3, 5);
  formButton("pushButton_policy_down")->click();
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("a"));
  EXPECT_EQ(labelBox(3)->currentText(), QStringLiteral("d"));
  // A section without an offset: the row shows the default, ticked as the
  // burn reads an absent enabled.
  EXPECT_EQ(offsetBox(3)->currentText(), QStringLiteral("0x0"));
  EXPECT_TRUE(enabledBox(3)->isChecked());

  table()->setCurrentCell(1, 5);
  formButton("pushButton_policy_delete")->click();
  ASSERT_EQ(form()->rows().size(), 3);
  EXPECT_EQ(table()->currentRow(), 0);
  EXPECT_EQ(form()->rows().at(2)->index(), 2);
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  const QString board = QStringLiteral("four.cfg");
  const QMap<QString, QString> stored = keys(board);
  EXPECT_EQ(stored.value("policy/policy_count"), "3");
  EXPECT_EQ(stored.value("policy1/label"), "c");
  EXPECT_EQ(stored.value("policy1/attribute"), "02:00:00:00:00:01|5");
  EXPECT_EQ(stored.value("policy2/label"), "d");
  // The keys the section did not have stay absent.
  EXPECT_EQ(sectionKeys(board, "policy2"), (QStringList{"attribute", "label", "ops", "type"}));
  EXPECT_TRUE(sectionKeys(board, "policy3").isEmpty());
}

// A row reads "enabled" as the burn list does; a moved row takes its label
// and offset lists along; each row keeps the partition map it was given,
// although the module hands out a new one at every request.
TEST_F(PolicyPage, MovedRowsTakeTheirListsAndEachRowKeepsItsOwnPartitionMap) {
  writeBoard(QStringLiteral("moves.cfg"),
             "[policy]\npolicy_count=3\n"
             "[policy0]\nenabled=2\nlabel=typed\ntype=1\nops=\"0,0,0\"\noffset=0x10\nattribute=\n"
             "[policy1]\nenabled=1\nlabel=first\ntype=0\nops=\"12,6,0\"\noffset=0x100\nattribute=a.bin\n"
             "[policy2]\nenabled=0\nlabel=third\ntype=0\nops=\"12,6,0\"\noffset=0x300\nattribute=b.bin\n");
  // The module rebuilds its map at each request: request N holds "pN_a" at
  // 0xN00 and "pN_b" at 0xN80.
  StandIn sfc(QStringLiteral("sfc"), [](void *out, int type, void *) -> int {
    static QMap<QString, QString> map;
    static int requests = 0;
    if (type != INFO_PARTITIONS) return -1;
    ++requests;
    map.clear();
    map.insert(QStringLiteral("p%1_a").arg(requests), QStringLiteral("0x%1").arg(requests) + QStringLiteral("00"));
    map.insert(QStringLiteral("p%1_b").arg(requests), QStringLiteral("0x%1").arg(requests) + QStringLiteral("80"));
    *static_cast<QMap<QString, QString> **>(out) = &map;
    return 0;
  });
  // The offset a label of request N stands for.
  auto offset_of = [](const QString &label) {
    const QString n = label.mid(1, label.indexOf(QLatin1Char('_')) - 1);
    return QStringLiteral("0x") + n + (label.endsWith(QLatin1String("_a")) ? QStringLiteral("00") : QStringLiteral("80"));
  };
  openDialog();
  dialog->show();
  ASSERT_EQ(form()->rows().size(), 3);
  EXPECT_TRUE(enabledBox(0)->isChecked());
  EXPECT_TRUE(enabledBox(1)->isChecked());
  EXPECT_FALSE(enabledBox(2)->isChecked());
  EXPECT_TRUE(items(labelBox(0)).isEmpty());
  ASSERT_EQ(items(labelBox(1)).size(), 2);
  ASSERT_EQ(items(labelBox(2)).size(), 2);
  EXPECT_NE(items(labelBox(1)), items(labelBox(2)));

  // Each row finds the offset in its own map, not in the module's last one.
  for (int row : {1, 2}) {
    labelBox(row)->setCurrentIndex(1);
    EXPECT_EQ(offsetBox(row)->currentText(), offset_of(labelBox(row)->currentText())) << row;
  }

  // Up on a serial-flash row: the lists move with the rows.
  const QString moved = labelBox(1)->currentText();
  table()->setCurrentCell(1, 5);
  formButton("pushButton_policy_up")->click();
  EXPECT_EQ(labelBox(0)->currentText(), moved);
  EXPECT_EQ(offsetBox(0)->currentText(), offset_of(moved));
  EXPECT_TRUE(enabledBox(0)->isChecked());
  EXPECT_EQ(labelBox(1)->currentText(), QStringLiteral("typed"));
  EXPECT_TRUE(items(labelBox(1)).isEmpty());
  EXPECT_EQ(offsetBox(1)->currentText(), QStringLiteral("0x10"));
  EXPECT_TRUE(enabledBox(1)->isChecked());
  ASSERT_EQ(items(labelBox(0)).size(), 2);
  labelBox(0)->setCurrentIndex(0);
  EXPECT_EQ(offsetBox(0)->currentText(), offset_of(labelBox(0)->currentText()));
  table()->setCurrentCell(2, 5);
  formButton("pushButton_policy_up")->click();
  EXPECT_TRUE(items(labelBox(2)).isEmpty());
  EXPECT_FALSE(enabledBox(1)->isChecked());
  ASSERT_EQ(items(labelBox(1)).size(), 2);
  labelBox(1)->setCurrentIndex(0);
  EXPECT_EQ(offsetBox(1)->currentText(), offset_of(labelBox(1)->currentText()));
}

TEST_F(PolicyPage, AnEmptyTableSavesAsSuccess) {
  writeBoard(QStringLiteral("empty.cfg"), "[policy]\npolicy_count=0\n");
  openDialog();
  dialog->show();
  ASSERT_NE(form(), nullptr);
  EXPECT_TRUE(form()->rows().isEmpty());
  const auto before = snapshotTree();
  clickSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(snapshotTree(), before);
  // Deleting the last row of a table saves a count of 0.
  writeBoard(QStringLiteral("one.cfg"),
             "[policy]\npolicy_count=1\n[policy0]\nlabel=a\ntype=0\nops=\"0,0,0\"\noffset=0x0\nattribute=\n");
  openDialog();
  table()->setCurrentCell(0, 5);
  formButton("pushButton_policy_delete")->click();
  clickSave();
  EXPECT_EQ(keys(QStringLiteral("one.cfg")).value("policy/policy_count"), "0");
  EXPECT_TRUE(sectionKeys(QStringLiteral("one.cfg"), "policy0").isEmpty());
}

TEST_F(PolicyPage, ASerialFlashImageThatOverflowsItsPartitionStopsTheSave) {
  selectBoard(kPolicies);
  // kernel (row 1) at 0x40000 lies in the 0x300000-byte kernel partition.
  QByteArray big(0x300001, 'k');
  tree.write(QStringLiteral("images/kernel.bin"), big);
  openDialog();
  dialog->show();
  const auto before = snapshotTree();
  clickSave();
  EXPECT_EQ(prompts.lines(), (QStringList{"warning|Warning|Policy(1) selected the file size beyond reserved."}));
  EXPECT_EQ(snapshotTree(), before);

  // The check against a map of its own: a 0x10000-byte image at 0x40000 in a
  // 0x8000-byte partition fails; at an offset inside no partition it passes.
  prompts.take();
  tree.write(QStringLiteral("images/kernel.bin"), QByteArray(0x10000, 'k'));
  const QMap<qint64, qint64> parts{{0x40000, 0x8000}};
  EXPECT_FALSE(form()->check(&parts));
  retype(offsetBox(0), QStringLiteral("0x50000"));
  EXPECT_TRUE(form()->check(&parts));
  EXPECT_FALSE(form()->check(nullptr));
  EXPECT_EQ(prompts.lines(), (QStringList{"warning|Warning|Policy(1) selected the file size beyond reserved.",
                                          "warning|Warning|Not found partition information."}));
}

TEST_F(PolicyPage, TheLockLeavesTheEnabledBoxesTheAttributesAndTheSettingButtons) {
  selectBoard(kPolicies);
  openDialog();
  form()->setLocked(true);
  for (const char *name : {"pushButton_policy_add", "pushButton_policy_delete", "pushButton_policy_up",
                           "pushButton_policy_down"})
    EXPECT_FALSE(formButton(name)->isEnabled()) << name;
  EXPECT_TRUE(formButton("pushButton_policy_image_merge")->isEnabled());
  EXPECT_TRUE(formButton("pushButton_policy_compress_tozip")->isEnabled());
  EXPECT_FALSE(labelBox(0)->isEnabled());
  EXPECT_FALSE(typeBox(0)->isEnabled());
  EXPECT_FALSE(opsBox(0)->isEnabled());
  EXPECT_FALSE(offsetBox(0)->isEnabled());
  EXPECT_TRUE(enabledBox(0)->isEnabled());
  EXPECT_TRUE(attributeLine(0)->isEnabled());
  EXPECT_TRUE(settingButton(0)->isEnabled());
  // The OTP row's dialog cannot change the record.
  prompts.dialogs << [](QDialog *d) {
    EXPECT_FALSE(d->findChild<QLineEdit *>("lineEdit_yjotp_serial")->isEnabled());
    EXPECT_FALSE(d->findChild<QPushButton *>("pushButton_yjotp_ok")->isEnabled());
    return int(QDialog::Rejected);
  };
  settingButton(3)->click();
  form()->setLocked(false);
  EXPECT_TRUE(formButton("pushButton_policy_add")->isEnabled());
  EXPECT_TRUE(opsBox(0)->isEnabled());
}

TEST_F(PolicyPage, TheLabelsRequestListsTheEnabledRowsAsShown) {
  selectBoard(kPolicies);
  openDialog();
  enabledBox(0)->click();
  QStringList *labels = nullptr;
  ModuleBase *policy = module_registry().value(QStringLiteral("policy"));
  EXPECT_EQ(policy->getInfo(&labels, INFO_POLICY_LABELS, nullptr), 12);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->value(0), QStringLiteral("rootfs"));
}

TEST_F(PolicyPage, DoImageHandsThePackageTheEnabledRowsAttributes) {
  selectBoard(kPolicies);
  openDialog();
  dialog->show();
  enabledBox(0)->click();
  // The FILE row that names a file in a package is named first; going on,
  // the save question answered No: nothing is saved or packed.
  prompts.answers << QMessageBox::Yes << QMessageBox::No;
  const auto before = snapshotTree();
  formButton("pushButton_policy_compress_tozip")->click();
  EXPECT_EQ(prompts.lines().value(1), QStringLiteral("question|Save|Do you want to save current configure?"));
  EXPECT_EQ(prompts.lines().size(), 2);
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_EQ(form()->enabledAttributes().value(0), QStringLiteral("images/r3400_images.zip|rootfs.bin"));
  EXPECT_EQ(form()->enabledAttributes().size(), 12);
}

// Before packing, the enabled FILE rows whose image cannot be packed are
// named and the user decides; a row naming a FIFO, a device or a socket
// is refused, naming the row. Nothing is written until the user goes on.
TEST_F(PolicyPage, DoImageNamesTheRowsItCannotPack) {
  selectBoard(kPolicies);
  openDialog();
  dialog->show();
  const QString question_head =
      QStringLiteral("question|Do Image|These enabled FILE rows have no image file that can be packed:\n");
  const QString question_tail =
      QStringLiteral("\nThe package will not carry their images, and a burn from it fails at these rows. "
                     "Make the package without them?");
  const auto before = snapshotTree();

  // The sample: rootfs names a file inside another package.
  prompts.answers << QMessageBox::No;
  formButton("pushButton_policy_compress_tozip")->click();
  EXPECT_EQ(prompts.take().size(), 1);
  // A missing file too, listed in row order.
  retype(attributeLine(0), QStringLiteral("images/none.bin"));
  prompts.answers << QMessageBox::No;
  formButton("pushButton_policy_compress_tozip")->click();
  EXPECT_EQ(prompts.lines(),
            QStringList{question_head +
                        "Row 1 (kernel): images/none.bin (missing)\n"
                        "Row 2 (rootfs): images/r3400_images.zip|rootfs.bin (a file in a package)" +
                        question_tail});
  EXPECT_EQ(snapshotTree(), before);
  prompts.take();

  // A FIFO is refused before any question.
  const QString fifo = tree.file(QStringLiteral("images/pipe.bin"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  retype(attributeLine(0), fifo);
  formButton("pushButton_policy_compress_tozip")->click();
  EXPECT_EQ(prompts.lines(),
            QStringList{QStringLiteral("warning|Do Image|Row 1 (kernel): \"%1\" is a FIFO and cannot be packed.").arg(fifo)});
  prompts.take();
  QFile::remove(fifo);

  // Going on: the question, then the save question as before.
  retype(attributeLine(0), QStringLiteral("images/kernel.bin"));
  prompts.answers << QMessageBox::Yes << QMessageBox::No;
  formButton("pushButton_policy_compress_tozip")->click();
  EXPECT_EQ(prompts.lines(),
            (QStringList{question_head + "Row 2 (rootfs): images/r3400_images.zip|rootfs.bin (a file in a package)" +
                             question_tail,
                         "question|Save|Do you want to save current configure?"}));
  EXPECT_EQ(snapshotTree(), before);
}

// A policy_count far beyond the groups present gives the rows up to the last
// group present (a missing group among them stays a default row), never a
// row per stored count; a save then removes only the groups present.
TEST_F(PolicyPage, APolicyCountBeyondItsGroupsGivesTheRowsPresent) {
  writeBoard(QStringLiteral("counted.cfg"),
             "[policy]\npolicy_count=2000000000\n"
             "[policy0]\nenabled=1\nlabel=a\ntype=0\nops=\"0,0,0\"\noffset=0x0\nattribute=a.bin\n"
             "[policy2]\nenabled=1\nlabel=c\ntype=0\nops=\"0,0,0\"\noffset=0x100\nattribute=c.bin\n");
  openDialog();
  dialog->show();
  ASSERT_EQ(form()->rows().size(), 3);
  EXPECT_EQ(labelBox(0)->currentText(), QStringLiteral("a"));
  EXPECT_EQ(labelBox(1)->currentText(), QStringLiteral("label2"));
  EXPECT_EQ(labelBox(2)->currentText(), QStringLiteral("c"));

  retype(labelBox(2), QStringLiteral("third"));
  clickSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const QMap<QString, QString> saved = keys(QStringLiteral("counted.cfg"));
  EXPECT_EQ(saved.value("policy/policy_count"), "3");
  EXPECT_EQ(saved.value("policy2/label"), "third");
  EXPECT_EQ(saved.value("policy0/attribute"), "a.bin");
}

namespace {

// A file row, a serial-number row and a MAC row; the counters live in the
// attributes of policy1 and policy2.
const QByteArray kCounterRows =
    "[policy]\npolicy_count=3\n"
    "[policy0]\nenabled=1\nlabel=a\ntype=0\nops=\"0,0,0\"\noffset=0x0\nattribute=a.bin\n"
    "[policy1]\nenabled=1\nlabel=sn\ntype=6\nops=\"12,6,0\"\noffset=0x10\nattribute=\"R34;000001;A|100000\"\n"
    "[policy2]\nenabled=1\nlabel=mac\ntype=7\nops=\"12,6,0\"\noffset=0x20\nattribute=02:1a:3b:00:10:00|10000\n";

}  // namespace

// A burn advances a counter after the page loaded: a Delete above it moves
// the counter's row into another section and would write that section's
// counter back from the load. The save is refused, naming the section and
// both texts, and no byte changes.
TEST_F(PolicyPage, ADeleteAboveACounterAdvancedOnDiskRefusesTheSave) {
  const QString board = QStringLiteral("counters.cfg");
  writeBoard(board, kCounterRows);
  openDialog();
  dialog->show();
  setKey(boardPath(board), QStringLiteral("policy1"), QStringLiteral("attribute"), "R34;000002;A|100000");
  const auto before = snapshotTree();
  table()->setCurrentCell(0, 5);
  formButton("pushButton_policy_delete")->click();
  prompts.answers << QMessageBox::Yes << QMessageBox::No;  // save; do not reload
  QTest::mouseClick(button(QStringLiteral("pushButton_config_save")), Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_EQ(prompts.lines(),
            (QStringList{"question|Save|Do you want to save current configure?",
                         QStringLiteral("question|Save|The save was refused: a key it writes was changed on disk "
                                        "since the page loaded it.\n%1: [policy1] attribute was "
                                        "\"R34;000001;A|100000\" when the page was loaded and is "
                                        "\"R34;000002;A|100000\" now.\nReload the page?")
                             .arg(boardPath(board))}));
}

// A Delete below an advanced counter shifts no section that holds it: the
// save goes through and the counter stays as the burn wrote it.
TEST_F(PolicyPage, ADeleteBelowACounterAdvancedOnDiskKeepsTheCounter) {
  const QString board = QStringLiteral("counters.cfg");
  writeBoard(board, kCounterRows);
  openDialog();
  dialog->show();
  setKey(boardPath(board), QStringLiteral("policy1"), QStringLiteral("attribute"), "R34;000002;A|100000");
  QMap<QString, QString> expected;
  const QMap<QString, QString> on_disk = keys(board);
  for (auto it = on_disk.cbegin(); it != on_disk.cend(); ++it)
    if (!it.key().startsWith(QLatin1String("policy2/"))) expected.insert(it.key(), it.value());
  expected.insert(QStringLiteral("policy/policy_count"), QStringLiteral("2"));
  table()->setCurrentCell(2, 5);
  formButton("pushButton_policy_delete")->click();
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  EXPECT_EQ(keys(board), expected);
}

// A label edit of a counter row writes the label only: the counter a burn
// advanced after the load stays as the burn wrote it.
TEST_F(PolicyPage, ALabelEditOfACounterRowKeepsTheCounterOnDisk) {
  const QString board = QStringLiteral("counters.cfg");
  writeBoard(board, kCounterRows);
  openDialog();
  dialog->show();
  setKey(boardPath(board), QStringLiteral("policy1"), QStringLiteral("attribute"), "R34;000002;A|100000");
  setKey(boardPath(board), QStringLiteral("policy2"), QStringLiteral("attribute"), "02:1a:3b:00:10:01|10000");
  QMap<QString, QString> expected = keys(board);
  retype(labelBox(1), QStringLiteral("serial"));
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  expected.insert(QStringLiteral("policy1/label"), QStringLiteral("serial"));
  EXPECT_EQ(keys(board), expected);
}

// Up and Down exchange whole sections: every key of a row, also one the
// page does not show, goes with it, and a key the row lacks leaves the
// section it lands in. With no change on disk the save goes through; moved
// back, the file holds its first keys again.
TEST_F(PolicyPage, UpAndDownMoveEveryKeyOfTheRows) {
  const QString board = QStringLiteral("moved.cfg");
  writeBoard(board,
             "[policy]\npolicy_count=3\n"
             "[policy0]\nenabled=1\nlabel=a\ntype=0\nops=\"0,0,0\"\noffset=0x0\nattribute=a.bin\n"
             "[policy1]\nenabled=1\nlabel=sn\ntype=6\nops=\"12,6,0\"\noffset=0x10\n"
             "attribute=\"R34;000001;A|100000\"\nnote=kept\n"
             "[policy2]\nlabel=b\ntype=0\nzip=1\nops=\"0,0,0\"\noffset=0x30\nattribute=images/p.zip|b.bin\n");
  const QMap<QString, QString> first = keys(board);
  openDialog();
  dialog->show();
  table()->setCurrentCell(1, 5);
  formButton("pushButton_policy_up")->click();
  table()->setCurrentCell(1, 5);
  formButton("pushButton_policy_down")->click();
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  // sn, b, a.
  QMap<QString, QString> expected;
  for (auto it = first.cbegin(); it != first.cend(); ++it)
    if (!it.key().startsWith(QLatin1String("policy0/")) && !it.key().startsWith(QLatin1String("policy1/")) &&
        !it.key().startsWith(QLatin1String("policy2/")))
      expected.insert(it.key(), it.value());
  const auto move = [&](int from, int to) {
    for (auto it = first.cbegin(); it != first.cend(); ++it)
      if (it.key().startsWith(QStringLiteral("policy%1/").arg(from)))
        expected.insert(QStringLiteral("policy%1/").arg(to) + it.key().section(QLatin1Char('/'), 1), it.value());
  };
  move(1, 0);
  move(2, 1);
  move(0, 2);
  EXPECT_EQ(keys(board), expected);
  EXPECT_EQ(sectionKeys(board, QStringLiteral("policy0")),
            (QStringList{"attribute", "enabled", "label", "note", "offset", "ops", "type"}));
  EXPECT_EQ(sectionKeys(board, QStringLiteral("policy1")),
            (QStringList{"attribute", "label", "offset", "ops", "type", "zip"}));

  dialog->show();
  table()->setCurrentCell(1, 5);
  formButton("pushButton_policy_down")->click();
  table()->setCurrentCell(1, 5);
  formButton("pushButton_policy_up")->click();
  prompts.take();
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  EXPECT_EQ(keys(board), first);
}

// A row of a kind the type list does not offer shows it as the other lists
// show a stored value they lack, and keeps its code: after an edit of the
// row, after a move, and after another type was tried and the row's own
// chosen again.
TEST_F(PolicyPage, ARowOfAKindTheListLacksShowsItsNameAndKeepsItsCode) {
  selectBoard(kPolicies);
  const QString board = QString::fromLatin1(kPolicies);
  openDialog();
  dialog->show();
  ASSERT_EQ(form()->rows().size(), 13);
  QComboBox *type = typeBox(12);
  EXPECT_EQ(type->currentText(), QStringLiteral("REGISTER (not in the list)"));
  EXPECT_FALSE(attributeLine(12)->isEnabled());
  retype(labelBox(12), QStringLiteral("reg"));
  const int own = type->currentIndex();
  choose(type, 0);
  EXPECT_TRUE(attributeLine(12)->isEnabled());
  choose(type, own);
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  EXPECT_EQ(keys(board).value("policy12/type"), QStringLiteral("13"));
  EXPECT_EQ(keys(board).value("policy12/label"), QStringLiteral("reg"));

  // Moved up, the row takes its kind along; the row it passed shows its own.
  dialog->show();
  table()->setCurrentCell(12, 5);
  formButton("pushButton_policy_up")->click();
  EXPECT_EQ(typeBox(11)->currentText(), QStringLiteral("REGISTER (not in the list)"));
  EXPECT_EQ(typeBox(12)->currentText(), QStringLiteral("READ"));
  EXPECT_EQ(items(typeBox(12)), kTypeNames);
  clickSave();
  ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
  EXPECT_EQ(keys(board).value("policy11/type"), QStringLiteral("13"));
  EXPECT_EQ(keys(board).value("policy11/attribute"), QStringLiteral("0x00000001"));
  EXPECT_EQ(keys(board).value("policy12/type"), QStringLiteral("11"));
}

// The file choosers of a row store a file inside the work directory
// relative to it, and any other file as chosen. The burn takes a relative
// path from the core's current directory: a core started in the work
// directory burns the file that was chosen. While the editor's current
// directory is not the work directory, the chosen path is kept.
TEST_F(PolicyPage, AChosenFileInsideTheWorkDirectoryIsStoredRelativeToIt) {
  selectBoard(kPolicies);
  const QString board = QString::fromLatin1(kPolicies);
  QTemporaryDir outside;
  const QString outside_file = outside.path() + QStringLiteral("/image.bin");
  {
    QFile f(outside_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("outside");
  }
  tree.write(QStringLiteral("images/sub/deep.bin"), "deep");
  struct Case {
    const char *what;
    int row;  // 0 FILE, 6 SNDEVICE (open-file chooser), 11 READ (save-file chooser)
    QString chosen;
    QString stored;
    bool editor_elsewhere;  // the editor's current directory is not the work directory
  };
  const Case cases[] = {
      {"image inside", 0, tree.file(QStringLiteral("images/uboot.bin")), QStringLiteral("images/uboot.bin"), false},
      {"image deeper inside", 0, tree.file(QStringLiteral("images/sub/deep.bin")),
       QStringLiteral("images/sub/deep.bin"), false},
      {"image outside", 0, outside_file, outside_file, false},
      {"serial-number file inside", 6, tree.file(QStringLiteral("images/kernel.bin")),
       QStringLiteral("images/kernel.bin"), false},
      {"read-back file inside", 11, tree.file(QStringLiteral("read.bin")), QStringLiteral("read.bin"), false},
      {"image inside, editor elsewhere", 0, tree.file(QStringLiteral("images/uboot.bin")),
       tree.file(QStringLiteral("images/uboot.bin")), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    openDialog();
    dialog->show();
    const QString station = QDir::currentPath();
    if (c.editor_elsewhere) {
      ASSERT_TRUE(QDir::setCurrent(outside.path()));
    }
    prompts.files << c.chosen;
    settingButton(c.row)->click();
    QDir::setCurrent(station);
    EXPECT_EQ(attributeLine(c.row)->text(), c.stored);
    clickSave();
    ASSERT_EQ(dialog->result(), QDialog::Accepted) << qPrintable(prompts.lines().join('\n'));
    EXPECT_EQ(keys(board).value(QStringLiteral("policy%1/attribute").arg(c.row)), c.stored);
    prompts.take();
  }
  // Burned by a core running in the work directory, the stored relative
  // path names the file chosen.
  ASSERT_EQ(QDir::current().canonicalPath(), QDir(tree.path()).canonicalPath());
  PolicyFile image;
  image.attribute = QStringLiteral("images/sub/deep.bin");
  ASSERT_EQ(image.init(nullptr, nullptr, nullptr), 0);
  QByteArray data(16, '\0');
  EXPECT_EQ(image.read(data.data(), quint64(data.size())), 4);
  EXPECT_EQ(data.left(4), QByteArray("deep"));
}

namespace {

// The room a line edit leaves for its text at its present size.
int text_room(QLineEdit *line) {
  QStyleOptionFrame option;
  option.initFrom(line);
  option.rect = line->rect();
  option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents = line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line);
  const QMargins margins = line->textMargins();
  return contents.width() - margins.left() - margins.right() - 2 * 2;  // the line edit's own margin each side
}

// The room a list leaves for the text of its chosen entry.
int text_room(QComboBox *box) {
  if (box->isEditable()) return text_room(box->lineEdit());
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = false;
  option.frame = box->hasFrame();
  option.currentText = box->currentText();
  return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
}

// Runs what the page has queued (the column fit) and lays the cell widgets
// out at once, as the view does on its next timer.
void settle(QTableWidget *table) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  table->doItemsLayout();
}

}  // namespace

// At the editor's usual sizes every value of every sample board is shown
// whole (a table wider than the page scrolls), the attribute column takes
// the width to spare rather than the setting buttons, and the label, offset
// and attribute of a row carry their full text as a tool tip.
TEST_F(PolicyPage, TheColumnsShowEveryValueWholeAndTheAttributeTakesTheSpareWidth) {
  for (const QString &board : sampleBoards()) {
    for (const QSize size : {QSize(1590, 960), QSize(1024, 700)}) {
      SCOPED_TRACE(qPrintable(QStringLiteral("%1 at %2x%3").arg(board).arg(size.width()).arg(size.height())));
      selectBoard(board);
      openDialog();
      dialog->resize(size);
      dialog->show();
      auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
      ASSERT_NE(tabs, nullptr);
      tabs->setCurrentWidget(form());
      settle(table());
      ASSERT_FALSE(form()->rows().isEmpty());
      for (int row = 0; row < form()->rows().size(); ++row) {
        struct Shown {
          QWidget *widget;
          QString text;
          int room;
        };
        const Shown shown[] = {
            {labelBox(row), labelBox(row)->currentText(), text_room(labelBox(row))},
            {typeBox(row), typeBox(row)->currentText(), text_room(typeBox(row))},
            {opsBox(row), opsBox(row)->currentText(), text_room(opsBox(row))},
            {offsetBox(row), offsetBox(row)->currentText(), text_room(offsetBox(row))},
            {attributeLine(row), attributeLine(row)->text(), text_room(attributeLine(row))},
        };
        for (const Shown &s : shown) {
          const int needed = s.widget->fontMetrics().horizontalAdvance(s.text);
          EXPECT_GE(s.room, needed) << "row " << row << " " << s.widget->objectName().toStdString() << " \""
                                    << s.text.toStdString() << "\"";
        }
        EXPECT_EQ(labelBox(row)->toolTip(), labelBox(row)->currentText());
        EXPECT_EQ(offsetBox(row)->toolTip(), offsetBox(row)->currentText());
        EXPECT_EQ(attributeLine(row)->toolTip(), attributeLine(row)->text());
      }
      // The setting buttons keep the width they need; what is left goes to
      // the attribute column.
      // What a column's header and widgets ask for (and the grid line).
      const auto wanted = [&](int column) {
        int width = table()->horizontalHeader()->sectionSizeHint(column);
        for (int row = 0; row < form()->rows().size(); ++row)
          width = std::max(width, table()->cellWidget(row, column)->sizeHint().width() + 1);
        return width;
      };
      EXPECT_LE(table()->columnWidth(6), wanted(6));
      int total = 0;
      for (int c = 0; c < table()->columnCount(); ++c) total += table()->columnWidth(c);
      if (size.width() == 1590) {
        EXPECT_GE(total, table()->viewport()->width());
        EXPECT_GT(table()->columnWidth(5), wanted(5));
      }
      dialog->hide();
    }
  }
}

// A value typed into a row widens its column to show it whole.
TEST_F(PolicyPage, ATypedValueWidensItsColumn) {
  selectBoard(kPolicies);
  openDialog();
  dialog->resize(1024, 700);
  dialog->show();
  auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
  tabs->setCurrentWidget(form());
  settle(table());
  const QString label = QStringLiteral("a_label_much_longer_than_any_partition_name");
  retype(labelBox(4), label);
  const QString attribute = QStringLiteral("/a/rather/long/folder/path/to/the/image/file/of/this/row/image.bin");
  attributeLine(0)->setText(attribute);
  settle(table());
  EXPECT_GE(text_room(labelBox(4)), labelBox(4)->fontMetrics().horizontalAdvance(label));
  EXPECT_GE(text_room(attributeLine(0)), attributeLine(0)->fontMetrics().horizontalAdvance(attribute));
  EXPECT_EQ(labelBox(4)->toolTip(), label);
  EXPECT_EQ(attributeLine(0)->toolTip(), attribute);
}

namespace {

// A widget's name in the focus checks: "r<row>c<column>" for a cell widget
// of a table, else its object name.
QString focus_name(QWidget *w) {
  for (QWidget *p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    auto *table = qobject_cast<QTableWidget *>(p);
    if (table == nullptr) continue;
    for (int r = 0; r < table->rowCount(); ++r)
      for (int c = 0; c < table->columnCount(); ++c)
        if (table->cellWidget(r, c) == w) return QStringLiteral("r%1c%2").arg(r).arg(c);
  }
  return w->objectName();
}

// Pressing Tab from the first widget Tab can reach in `root` (of the window
// `window`) must visit every such widget in the order they are seen: lines
// from top to bottom, each from left to right; widgets whose vertical middles
// lie within one another's height share a line. Returns the names in that
// order and, in *visited, the names in the order Tab went.
QStringList tab_through(QWidget *root, QWidget *window, QStringList *visited) {
  QList<QWidget *> seen;
  for (QWidget *w : root->findChildren<QWidget *>()) {
    if (!w->isVisibleTo(root) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    if (w->focusProxy() != nullptr) continue;  // a list's line edit: the list takes the focus
    if (!w->visibleRegion().isEmpty()) seen.append(w);
  }
  const auto top_left = [&](QWidget *w) { return w->mapTo(root, QPoint(0, 0)); };
  std::sort(seen.begin(), seen.end(), [&](QWidget *a, QWidget *b) {
    const int ay = top_left(a).y() + a->height() / 2;
    const int by = top_left(b).y() + b->height() / 2;
    const bool same_line = std::abs(ay - by) * 2 < std::min(a->height(), b->height());
    if (!same_line) return ay < by;
    return top_left(a).x() < top_left(b).x();
  });
  QStringList expected;
  for (QWidget *w : seen) expected << focus_name(w);
  visited->clear();
  if (seen.isEmpty()) return expected;
  seen.first()->setFocus(Qt::TabFocusReason);
  *visited << focus_name(window->focusWidget());
  for (int i = 1; i < expected.size(); ++i) {
    QWidget *before = window->focusWidget();
    QTest::keyClick(before, Qt::Key_Tab);
    QWidget *now = window->focusWidget();
    while (now != nullptr && now->focusProxy() != nullptr) now = now->focusProxy();
    if (now == nullptr || now == before) break;
    // A widget inside a list stands for the list.
    while (now != nullptr && now != root && !seen.contains(now)) now = now->parentWidget();
    *visited << (now == nullptr || now == root ? QStringLiteral("<outside>") : focus_name(now));
  }
  return expected;
}

}  // namespace

// Tab moves through the page in the order it is seen: the table's rows from
// top to bottom, each from left to right (disabled widgets skipped), then
// the widgets under the table from left to right; also after a row was
// added. The rows' setting dialogs follow the order they are seen in too.
TEST_F(PolicyPage, TabFollowsTheVisualOrder) {
  selectBoard(kPolicies);
  openDialog();
  dialog->resize(1590, 960);
  dialog->show();
  auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
  tabs->setCurrentWidget(form());
  QApplication::setActiveWindow(dialog);
  QCoreApplication::processEvents();

  QStringList visited;
  QStringList expected = tab_through(form(), dialog, &visited);
  EXPECT_GT(expected.size(), 80);
  EXPECT_EQ(visited, expected);
  formButton("pushButton_policy_add")->click();
  QCoreApplication::processEvents();
  expected = tab_through(form(), dialog, &visited);
  EXPECT_EQ(expected.mid(expected.size() - 15, 7),
            (QStringList{"r13c0", "r13c1", "r13c2", "r13c3", "r13c4", "r13c5", "r13c6"}));
  EXPECT_EQ(visited, expected);

  for (const char *name : {"Dialog_Serial_Number", "Dialog_MAC", "Dialog_YJ_OEM_OTP", "AddI2CDialog", "DialogEPD"}) {
    SCOPED_TRACE(name);
    auto *setting = table()->findChild<QDialog *>(QLatin1String(name));
    ASSERT_NE(setting, nullptr);
    setting->resize(800, 600);
    setting->show();
    QApplication::setActiveWindow(setting);
    QCoreApplication::processEvents();
    expected = tab_through(setting, setting, &visited);
    EXPECT_GE(expected.size(), 4);
    EXPECT_EQ(visited, expected);
    setting->hide();
  }
}

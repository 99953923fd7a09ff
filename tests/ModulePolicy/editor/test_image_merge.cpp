// The image merge, byte for byte against images laid out here from the
// rules of image.bin: the images at their offsets, 0xFF between them, and
// the patches of the image at offset 0 (DDR chip id at B + 128, 0x11 0x11
// at B + 512 without secure boot, the serial-flash block at the info
// offset), with the DDR and serial-flash modules standing in.
#include <QFile>
#include <QtEndian>

#include "ImageMerge.h"
#include "LogCapture.h"
#include "ModuleInterface.h"
#include "PolicyPageSupport.h"
#include "StationOpening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kChipWord = 0x0A0B0A0B;
constexpr quint32 kNorId = 0x00c84018;

QByteArray pattern(int size, int seed) {
  QByteArray out(size, '\0');
  for (int i = 0; i < size; ++i) out[i] = char((i * 7 + seed) & 0xFF);
  return out;
}

QByteArray le32(quint32 v) {
  QByteArray out(4, '\0');
  qToLittleEndian(v, out.data());
  return out;
}

// The DDR module's chip-id block: magic, size, then the word.
StandIn::Handler ddr_with(quint32 word, int result = 12) {
  return [word, result](void *out, int type, void *) -> int {
    static QByteArray block;
    if (type == INFO_STAGE1) return 0;
    if (type != INFO_STAGE2) return -1;
    block = le32(0x44445249) + le32(4) + le32(word);
    if (result > 0 && out != nullptr) *static_cast<const char **>(out) = block.constData();
    return result;
  };
}

QByteArray nor_block() { return pattern(740, 3); }

StandIn::Handler sfc_block(quint32 *asked) {
  return [asked](void *out, int type, void *arg) -> int {
    static QByteArray block;
    if (type != INFO_IMAGE_BLOCK) return -1;
    *asked = static_cast<const image_block_request *>(arg)->flash_id;
    block = nor_block();
    *static_cast<const char **>(out) = block.constData();
    return block.size();
  };
}

void put(QByteArray &image, int at, const QByteArray &bytes) { image.replace(at, bytes.size(), bytes); }

class ImageMerge : public PolicyPageTest {
 protected:
  void SetUp() override {
    PolicyPageTest::SetUp();
    selectBoard(kPolicies);
    openDialog();
  }
  void secureBoot(bool on) {
    QByteArray text = tree.read(QStringLiteral("configs/R3400/") + kPolicies);
    text.replace(on ? "security_enable=0" : "security_enable=1", on ? "security_enable=1" : "security_enable=0");
    tree.write(QStringLiteral("configs/R3400/") + kPolicies, text);
  }
  QString image(const QString &relative, const QByteArray &bytes) {
    tree.write(relative, bytes);
    return relative;
  }
  QByteArray merged(const QString &relative = QStringLiteral("m/image.bin")) { return tree.read(relative); }
};

}  // namespace

TEST_F(ImageMerge, TwoImagesWithThePatchesAndFillBetween) {
  StandIn ddr(QStringLiteral("ddr"), ddr_with(kChipWord));
  const QByteArray a = pattern(4096, 1);
  const QByteArray b = pattern(300, 2);
  const MergeOutcome out = merge_policy_image(
      {{12, 0, image("m/a.bin", a)}, {12, 0x10000, image("m/b.bin", b)}}, kNorId, 0);
  EXPECT_TRUE(out.written);
  EXPECT_EQ(out.message, QStringLiteral("image merge completed!"));
  QByteArray expected = a;
  put(expected, 128, le32(kChipWord));
  put(expected, 512, QByteArray("\x11\x11", 2));
  expected += QByteArray(0x10000 - 4096, char(0xFF));
  expected += b;
  ASSERT_EQ(expected.size(), 0x1012C);
  EXPECT_EQ(merged(), expected);
  EXPECT_EQ(tree.read(QStringLiteral("m/a.bin")), a);  // the source is untouched

  // Secure boot on: bytes 512 and 513 stay as the image has them.
  secureBoot(true);
  EXPECT_TRUE(merge_policy_image({{12, 0, "m/a.bin"}, {12, 0x10000, "m/b.bin"}}, kNorId, 0).written);
  put(expected, 512, a.mid(512, 2));
  EXPECT_EQ(merged(), expected);
}

TEST_F(ImageMerge, AnMmcImageIsPatchedAboveItsBootArea) {
  StandIn ddr(QStringLiteral("ddr"), ddr_with(kChipWord));
  const QByteArray a = pattern(0x5000, 5);
  ASSERT_TRUE(merge_policy_image({{6, 0, image("m/a.bin", a)}}, kNorId, 0x1000).written);
  QByteArray expected = a;
  put(expected, 0x4480, le32(kChipWord));
  put(expected, 0x4600, QByteArray("\x11\x11", 2));
  EXPECT_EQ(merged(), expected);  // no serial-flash block for an MMC row
}

TEST_F(ImageMerge, AShortImageGrowsWithSpacesUpToItsPatches) {
  StandIn ddr(QStringLiteral("ddr"), ddr_with(kChipWord));
  const QByteArray a = pattern(100, 9);
  ASSERT_TRUE(merge_policy_image({{0, 0, image("m/a.bin", a)}}, 0, 0).written);
  QByteArray expected = a + QByteArray(28, ' ') + le32(kChipWord) + QByteArray(380, ' ') + QByteArray("\x11\x11", 2);
  ASSERT_EQ(expected.size(), 514);
  EXPECT_EQ(merged(), expected);
}

TEST_F(ImageMerge, NoChipIdWithoutABlockOrWithANegativeWord) {
  const QByteArray a = pattern(1024, 4);
  QByteArray expected = a;
  put(expected, 512, QByteArray("\x11\x11", 2));
  {
    StandIn ddr(QStringLiteral("ddr"), ddr_with(kChipWord, 0));
    ASSERT_TRUE(merge_policy_image({{0, 0, image("m/a.bin", a)}}, 0, 0).written);
    EXPECT_EQ(merged(), expected);
  }
  {
    StandIn ddr(QStringLiteral("ddr"), ddr_with(0x80008000u));
    ASSERT_TRUE(merge_policy_image({{0, 0, "m/a.bin"}}, 0, 0).written);
    EXPECT_EQ(merged(), expected);
  }
}

TEST_F(ImageMerge, TheSerialFlashBlockGoesToTheInfoOffset) {
  StandIn ddr(QStringLiteral("ddr"), ddr_with(0, 0));
  quint32 asked = 0;
  StandIn sfc(QStringLiteral("sfc"), sfc_block(&asked));
  const QByteArray a = pattern(0x2000, 6);
  ASSERT_TRUE(merge_policy_image({{12, 0, image("m/a.bin", a)}}, kNorId, 0x1000).written);
  EXPECT_EQ(asked, kNorId);
  QByteArray expected = a;
  put(expected, 512, QByteArray("\x11\x11", 2));
  put(expected, 0x1000, nor_block());
  EXPECT_EQ(merged(), expected);

  // Beyond the image's end: spaces up to the block.
  const QByteArray small = pattern(0x800, 7);
  ASSERT_TRUE(merge_policy_image({{13, 0, image("m/a.bin", small)}}, kNorId, 0x1000).written);
  expected = small;
  put(expected, 512, QByteArray("\x11\x11", 2));
  expected += QByteArray(0x800, ' ') + nor_block();
  EXPECT_EQ(merged(), expected);
}

TEST_F(ImageMerge, TheFillReachesTheFurthestImageWhateverTheRowOrder) {
  StandIn ddr(QStringLiteral("ddr"), ddr_with(0, 0));
  const QByteArray far = pattern(16, 1);
  const QByteArray near = pattern(8, 2);
  // The last row lies before the first one: image.bin goes to its folder.
  ASSERT_TRUE(merge_policy_image({{0, 0x20000, image("x/far.bin", far)}, {0, 0x100, image("m/near.bin", near)}},
                                 0, 0)
                  .written);
  QByteArray expected(0x20010, char(0xFF));
  put(expected, 0x100, near);
  put(expected, 0x20000, far);
  EXPECT_EQ(merged(), expected);
}

TEST_F(ImageMerge, AFailedMergeLeavesNoImageAndSaysWhy) {
  StandIn ddr(QStringLiteral("ddr"), ddr_with(0, 0));
  image("m/a.bin", pattern(64, 1));
  MergeOutcome out = merge_policy_image({{0, 0, "m/a.bin"}, {0, 0x100, "m/missing.bin"}}, 0, 0);
  EXPECT_FALSE(out.written);
  EXPECT_EQ(out.message, QStringLiteral("m/missing.bin open error!"));
  EXPECT_FALSE(QFile::exists(tree.file(QStringLiteral("m/image.bin"))));

  // A FIFO is no image (reading it would wait for its writer to end; the
  // test holds the other end open, so nothing here waits).
  const QByteArray fifo = QFile::encodeName(tree.file(QStringLiteral("m/pipe.bin")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  const int other_end = ::open(fifo.constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other_end, 0);
  out = merge_policy_image({{0, 0, "m/a.bin"}, {0, 0x100, "m/pipe.bin"}}, 0, 0);
  ::close(other_end);
  EXPECT_FALSE(out.written);
  EXPECT_EQ(out.message, QStringLiteral("m/pipe.bin open error!"));
  EXPECT_FALSE(QFile::exists(tree.file(QStringLiteral("m/image.bin"))));

  // image.bin that cannot be made is named by its path.
  out = merge_policy_image({{0, 0, "nodir/a.bin"}}, 0, 0);
  EXPECT_FALSE(out.written);
  EXPECT_EQ(out.message, QStringLiteral("nodir/image.bin open error!"));
  out = merge_policy_image({{0, 0, "nodir/deeper/a.bin"}}, 0, 0);
  EXPECT_EQ(out.message, QStringLiteral("nodir/deeper/image.bin open error!"));

  out = merge_policy_image({}, 0, 0);
  EXPECT_FALSE(out.written);
  EXPECT_EQ(out.message, QStringLiteral("No enabled FILE policy to merge."));
}

// A partition line the burn refuses leaves the serial-flash module without
// the block the image carries at the info offset: the merge fails with the
// block's reason, the words the burn logs when it refuses the same line, and
// leaves no image.bin.
TEST_F(ImageMerge, ABlockTheSerialFlashModuleCannotBuildFailsTheMergeWithItsReason) {
  const struct {
    const char *board;
    const char *block;  // the block's name in the reason
  } cases[] = {{"r3400_sfc_nand.cfg", "SPI NAND partition block"}, {"r3400_sfc_nor.cfg", "NOR partition table"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.board);
    selectBoard(QLatin1String(c.board));
    const QString line = QStringLiteral("kernel,0xFFF00000,0x800000,0,MTD_MODE");
    setKey(boardPath(QLatin1String(c.board)), QStringLiteral("spiPartition"), QStringLiteral("Partition2"),
           line.toLatin1().constData());
    openDialog();
    prompts.take();
    auto *info_pos = form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_info_pos"));
    info_pos->clear();
    QTest::keyClicks(info_pos, "800");
    const auto before = snapshotTree();
    formButton("pushButton_policy_image_merge")->click();
    const QString why = QStringLiteral("%1: [spiPartition] Partition2: \"%2\" has the offset \"0xFFF00000\", which is "
                                       "not a signed 32-bit hexadecimal number")
                            .arg(QLatin1String(c.block), line);
    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("information||The serial-flash block cannot be built: ") + why});
    EXPECT_FALSE(QFile::exists(tree.file(QStringLiteral("images/image.bin"))));
    EXPECT_EQ(snapshotTree(), before);

    // The core's configuration for the board fails on the same words.
    LogCapture log;
    GMI->core_load_config();
    GMI->core_reload_modules();
    QByteArray config;
    quint32 flash_id = 0;
    EXPECT_LT(GMI->core_get_stage2_config(config, &flash_id), 0);
    EXPECT_TRUE(log.contains(why)) << log.lines().join('\n').toStdString();
  }
}

// The NOR block at the info offset names the chip the board boots from: a
// Nor ID that no chip of the database has would give the board none. The
// merge fails naming the Nor ID and leaves no image.bin. The SPI NAND block
// names no chip: there any Nor ID merges.
TEST_F(ImageMerge, ANorIdNoChipHasFailsTheMergeNamingIt) {
  const struct {
    const char *board;
    const char *typed;     // lineEdit_nor_id
    const char *refused;   // the Nor ID the message names; null: merged
    QByteArray block_head; // merged: the block's first bytes at the info offset
  } cases[] = {
      {"r3400_sfc_nor.cfg", "0x00123456", "0x00123456", {}},
      {"r3400_sfc_nor.cfg", "0x00000000", "0x00000000", {}},
      {"r3400_sfc_nor.cfg", "", "0x00000000", {}},
      // nor_param_block: "nor\0", version 2, then the chip's 32-byte name
      // and its id (the sample database's KL25Q128).
      {"r3400_sfc_nor.cfg", "0x005a4018", nullptr,
       QByteArray("nor\0", 4) + le32(2) + QByteArray("KL25Q128").leftJustified(32, '\0') + le32(0x005a4018)},
      // sfc_nand_part_block: "nand", its four partitions.
      {"r3400_sfc_nand.cfg", "0x00123456", nullptr, QByteArray("nand") + le32(4)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.board) + " " + c.typed);
    selectBoard(QLatin1String(c.board));
    openDialog();
    prompts.take();
    auto *nor_id = form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_nor_id"));
    nor_id->clear();
    QTest::keyClicks(nor_id, c.typed);
    auto *info_pos = form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_info_pos"));
    info_pos->clear();
    QTest::keyClicks(info_pos, "800");
    const auto before = snapshotTree();
    formButton("pushButton_policy_image_merge")->click();
    if (c.refused != nullptr) {
      EXPECT_EQ(prompts.lines(),
                QStringList{QStringLiteral("information||The serial-flash block cannot be built: the NOR chip database "
                                           "has no chip with the Nor ID %1")
                                .arg(QLatin1String(c.refused))});
      EXPECT_FALSE(QFile::exists(tree.file(QStringLiteral("images/image.bin"))));
      EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
      continue;
    }
    EXPECT_EQ(prompts.lines(), QStringList{"information||image merge completed!"});
    EXPECT_EQ(merged(QStringLiteral("images/image.bin")).mid(0x800, c.block_head.size()), c.block_head);
    ASSERT_TRUE(QFile::remove(tree.file(QStringLiteral("images/image.bin"))));
  }
  // The page outlives the test in a program run whole.
  form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_nor_id"))->clear();
  form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_info_pos"))->clear();
}

// The merge takes the rows the POLICY page shows and the rest from the
// saved files; with changes not saved it asks to save them first, so that
// both are one state. Saved, the merge takes the partition line fixed on
// the SFC page, and the medium of a row whose ops was changed; not saved,
// nothing is merged and nothing is written.
TEST_F(ImageMerge, ChangesNotSavedAreSavedBeforeTheMergeOrNothingIsMerged) {
  const QString board = QStringLiteral("r3400_sfc_nand.cfg");
  const QString broken = QStringLiteral("kernel,0xFFF00000,0x800000,0,MTD_MODE");
  const QString fixed = QStringLiteral("kernel,0x140000,0x800000,0,MTD_MODE");
  // The SFC page's update of the kernel row with the offset typed.
  auto fix_kernel = [this] {
    QWidget *sfc = tabPage(QStringLiteral("SFC"));
    ASSERT_NE(sfc, nullptr);
    sfc->findChild<QTableWidget *>(QStringLiteral("tableWidget_spiPartition"))->setCurrentCell(2, 0);
    prompts.dialogs << [](QDialog *d) {
      auto *offset = d->findChild<QComboBox *>(QStringLiteral("comboBox_spipartition_offset"));
      offset->setEditText(QStringLiteral("0x140000"));
      QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("pushButton_ok")), Qt::LeftButton);
      return d->result();
    };
    QTest::mouseClick(sfc->findChild<QPushButton *>(QStringLiteral("pushButton_spipar_update")), Qt::LeftButton);
  };
  const struct {
    const char *name;
    bool sfc_edit;  // the kernel line is stored broken and fixed on the page; else the rows' ops are MEMORY on
                    // disk and row 0 becomes SFC_NAND on the page
    QMessageBox::StandardButton answer;
  } cases[] = {{"partition fixed, saved", true, QMessageBox::Yes},
               {"partition fixed, not saved", true, QMessageBox::No},
               {"ops changed, saved", false, QMessageBox::Yes}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    selectBoard(board);
    if (c.sfc_edit) {
      setKey(boardPath(board), QStringLiteral("spiPartition"), QStringLiteral("Partition2"),
             broken.toLatin1().constData());
    } else {
      setKey(boardPath(board), QStringLiteral("policy0"), QStringLiteral("ops"), "0,0,0");
      setKey(boardPath(board), QStringLiteral("policy1"), QStringLiteral("ops"), "0,0,0");
    }
    openDialog();
    StandIn ddr(QStringLiteral("ddr"), ddr_with(0, 0));  // no chip id: the images stay as they are there
    if (c.sfc_edit) {
      fix_kernel();
    } else {
      choose(opsBox(0), 13);  // SFC_NAND: the labels become the partitions
      choose(labelBox(0), labelBox(0)->findText(QStringLiteral("uboot")));
      ASSERT_EQ(offsetBox(0)->currentText(), QStringLiteral("0x0"));
    }
    auto *info_pos = form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_info_pos"));
    info_pos->clear();
    QTest::keyClicks(info_pos, "800");
    prompts.take();
    const auto before = snapshotTree();
    prompts.answers << c.answer;
    formButton("pushButton_policy_image_merge")->click();
    const QString question = QStringLiteral(
        "question|Merge|Some pages show changes that are not saved, and the merge reads the saved configuration. "
        "Save the changes and merge?");
    if (c.answer != QMessageBox::Yes) {
      EXPECT_EQ(prompts.lines(),
                (QStringList{question, "information||Nothing was merged: the changes are not saved."}));
      EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
      setKey(boardPath(board), QStringLiteral("spiPartition"), QStringLiteral("Partition2"),
             fixed.toLatin1().constData());
      continue;
    }
    EXPECT_EQ(prompts.lines(), (QStringList{question, "information||image merge completed!"}));
    EXPECT_EQ(key(boardPath(board), QStringLiteral("spiPartition"), QStringLiteral("Partition2")), fixed);
    EXPECT_EQ(key(boardPath(board), QStringLiteral("policy0"), QStringLiteral("ops")), QStringLiteral("13,6,1"));

    // sfc_nand_part_block of the four sample partitions: "nand", the count,
    // then name[32], size, offset, mask_flags (reserved: 0x30000000) and
    // manager mode (UBI_MANAGER 1) of each.
    auto entry = [](const char *name, quint32 size, quint32 offset, quint32 flags, quint32 mode) {
      return QByteArray(name).leftJustified(32, '\0') + le32(size) + le32(offset) + le32(flags) + le32(mode);
    };
    const QByteArray block = QByteArray("nand") + le32(4) + entry("uboot", 0x100000, 0x0, 0, 0) +
                             entry("factory", 0x40000, 0x100000, 0x30000000, 0) +
                             entry("kernel", 0x800000, 0x140000, 0, 0) + entry("rootfs", 0xFFFFFFFF, 0x940000, 0, 1);
    QByteArray expected = tree.read(QStringLiteral("images/uboot.bin"));
    ASSERT_GE(expected.size(), 0x800 + block.size());
    put(expected, 512, QByteArray("\x11\x11", 2));
    put(expected, 0x800, block);
    expected += QByteArray(0x140000 - expected.size(), char(0xFF)) + tree.read(QStringLiteral("images/kernel.bin"));
    EXPECT_EQ(merged(QStringLiteral("images/image.bin")), expected);
    ASSERT_TRUE(QFile::remove(tree.file(QStringLiteral("images/image.bin"))));
  }
  form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_info_pos"))->clear();  // the page outlives the test
}

// A merge whose changes were saved first ("Yes"), then the editor closed:
// the run saved and left nothing unsaved, so it ends with the exit code of
// a save; an edit made after the merge and dropped at the close makes it a
// close without saving.
TEST_F(ImageMerge, AMergeThatSavedTheChangesEndsTheEditorAsASave) {
  const QString board = QStringLiteral("r3400_sfc_nand.cfg");
  selectBoard(board);
  const struct {
    const char *name;
    bool edit_after;  // the reserve-space box is clicked again after the merge
    int code;
  } cases[] = {{"closed after the merge", false, kEditorSaved},
               {"an edit after the merge dropped at the close", true, kEditorClosedWithoutSaving}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    openDialog();
    dialog->show();
    StandIn ddr(QStringLiteral("ddr"), ddr_with(0, 0));
    auto *space = tabPage(QStringLiteral("SFC"))->findChild<QCheckBox *>(QStringLiteral("checkBox_reserve_space"));
    ASSERT_NE(space, nullptr);
    const QString stored = key(boardPath(board), QStringLiteral("sfc"), QStringLiteral("reserve_space"));
    space->click();
    prompts.take();
    prompts.answers << QMessageBox::Yes;
    formButton("pushButton_policy_image_merge")->click();
    EXPECT_EQ(prompts.lines().value(1), QStringLiteral("information||image merge completed!"));
    EXPECT_NE(key(boardPath(board), QStringLiteral("sfc"), QStringLiteral("reserve_space")), stored);
    if (c.edit_after) {
      space->click();
      prompts.answers << QMessageBox::Yes;  // drop it
    }
    button(QStringLiteral("pushButton_config_cancel"))->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(closed_editor_exit_code(*dialog), c.code);
    ASSERT_TRUE(QFile::remove(tree.file(QStringLiteral("images/image.bin"))));
  }
}

TEST_F(ImageMerge, TheButtonMergesTheEnabledFileRowsWithTheTypedIds) {
  StandIn ddr(QStringLiteral("ddr"), ddr_with(kChipWord));
  quint32 asked = 0;
  StandIn sfc(QStringLiteral("sfc"), sfc_block(&asked));
  const QByteArray a = pattern(0x1800, 1);
  const QByteArray b = pattern(40, 2);
  image("m/a.bin", a);
  image("m/b.bin", b);
  writeBoard(QStringLiteral("merge.cfg"),
             "[policy]\npolicy_count=4\n"
             "[policy0]\nenabled=1\nlabel=a\ntype=0\nops=\"12,6,0\"\noffset=0x0\nattribute=m/a.bin\n"
             "[policy1]\nenabled=0\nlabel=off\ntype=0\nops=\"12,6,0\"\noffset=0x3000\nattribute=m/off.bin\n"
             "[policy2]\nenabled=1\nlabel=sn\ntype=6\nops=\"12,6,0\"\noffset=0x4000\nattribute=S;1;|2\n"
             "[policy3]\nenabled=1\nlabel=b\ntype=0\nops=\"12,6,0\"\noffset=0x2000\nattribute=m/b.bin\n");
  openDialog();
  auto *nor = form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_nor_id"));
  QTest::keyClicks(nor, "0x00c84018ff");
  EXPECT_EQ(nor->text(), QStringLiteral("0x00c84018"));
  QTest::keyClicks(form()->findChild<QLineEdit *>(QStringLiteral("lineEdit_info_pos")), "800");
  formButton("pushButton_policy_image_merge")->click();
  EXPECT_EQ(prompts.lines(), QStringList{"information||image merge completed!"});
  EXPECT_EQ(asked, kNorId);
  QByteArray expected = a;
  put(expected, 128, le32(kChipWord));
  put(expected, 512, QByteArray("\x11\x11", 2));
  put(expected, 0x800, nor_block());
  expected += QByteArray(0x2000 - 0x1800, char(0xFF)) + b;
  EXPECT_EQ(merged(), expected);

  // image.bin goes to the last row's folder: one that cannot be made there
  // is named by its path.
  setKey(boardPath(QStringLiteral("merge.cfg")), QStringLiteral("policy3"), QStringLiteral("attribute"), "gone/b.bin");
  openDialog();
  prompts.take();
  formButton("pushButton_policy_image_merge")->click();
  EXPECT_EQ(prompts.lines(), QStringList{"information||gone/image.bin open error!"});
}

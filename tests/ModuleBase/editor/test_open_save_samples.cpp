// Opening the editor on a sample board and saving without an edit changes
// nothing the burning core reads: every configuration value stays (an absent
// key stays absent, except the defaults a save writes that the core reads the
// same way), every block built for a board is byte-identical (global info,
// first and second stage, stage-2 configuration, policy block, keys), and
// the burn list and the burn settings stay the same. Every page of the board
// takes part in the save.
#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QStackedWidget>
#include <QStyleOptionHeader>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "IPolicy.h"
#include "ModuleInterface.h"

#include <cctype>
#include <string>

namespace {

// The flash id the sample NOR chip reports.
constexpr quint32 kSampleNorFlashId = 0x5a4018;

// Keys a save may add with this value when they were absent.
const QMap<QString, QString> kWrittenDefaults{
    {QStringLiteral("info/count"), QStringLiteral("0")},
    {QStringLiteral("info/complete"), QStringLiteral("0")},
    {QStringLiteral("ddr/creator_version"), QStringLiteral("-1")},
};

// The groups of a board file that have a page, with the label of its tab.
const QMap<QString, QString> kPages{
    {QStringLiteral("info"), QStringLiteral("INFO")},     {QStringLiteral("policy"), QStringLiteral("POLICY")},
    {QStringLiteral("ddr"), QStringLiteral("DDR")},       {QStringLiteral("nand"), QStringLiteral("NAND")},
    {QStringLiteral("mmc"), QStringLiteral("MMC")},       {QStringLiteral("sfc"), QStringLiteral("SFC")},
    {QStringLiteral("gpio"), QStringLiteral("GPIO")},     {QStringLiteral("efuse"), QStringLiteral("EFUSE")},
    {QStringLiteral("debug"), QStringLiteral("DEBUG")},
};

struct CoreView {
  QMap<QString, QMap<QString, QString>> values;  // file -> key -> text
  QByteArray ginfo;
  QByteArray stage2;
  QByteArray policy;
  QByteArray spl;
  QByteArray uboot;
  QByteArray nku;
  QByteArray uk;
  QStringList addresses;  // load addresses and lengths the core sends with the blocks
  QStringList burn_list;  // one line per scanned burn item
  QStringList settings;   // the burn settings the core asks for
};

class OpenSaveSample : public EditorFixture, public ::testing::WithParamInterface<const char *> {
 protected:
  CoreView coreView() {
    GMI->core_load_config();
    GMI->core_reload_modules();
    CoreView v;
    QDirIterator it(tree.path(), {QStringLiteral("*.cfg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QSettings s(path, QSettings::IniFormat);
      QMap<QString, QString> keys;
      for (const QString &k : s.allKeys()) {
        const QVariant value = s.value(k);
        keys.insert(k.toLower(), value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                                     : value.toString());
      }
      v.values.insert(QDir(tree.path()).relativeFilePath(path), keys);
    }
    unsigned int addr = 0;
    EXPECT_GT(GMI->core_get_ginfo(v.ginfo, &addr), 0);
    quint32 flash_id = kSampleNorFlashId;
    EXPECT_GT(GMI->core_get_stage2_config(v.stage2, &flash_id), 0);
    EXPECT_EQ(GMI->core_get_policy_param(v.policy), 0);
    v.addresses << QString::number(addr);

    unsigned int spl_addr = 0;
    unsigned int d2i_len = 0;
    unsigned int uboot_addr = 0;
    EXPECT_GT(GMI->core_get_spl(v.spl, &spl_addr, &d2i_len, false), 0);
    EXPECT_GT(GMI->core_get_uboot(v.uboot, &uboot_addr, false), 0);
    v.addresses << QString::number(spl_addr) << QString::number(d2i_len) << QString::number(uboot_addr);
    // The key blocks: compared whether or not the board burns a key.
    v.addresses << QString::number(GMI->core_get_nku(v.nku)) << QString::number(GMI->core_get_uk(v.uk));

    PolicyList list;
    EXPECT_EQ(GMI->core_scan_policys(&list), 0);
    for (const IPolicy *p : list) {
      v.burn_list << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                         .arg(p->seq)
                         .arg(p->index)
                         .arg(p->enabled)
                         .arg(p->label)
                         .arg(p->type)
                         .arg(p->ops)
                         .arg(p->offset)
                         .arg(p->attribute);
    }
    qDeleteAll(list);

    v.settings << QString::number(GMI->core_get_stage2_init_timeout())
               << QString::number(GMI->core_get_cpu_info_length())
               << QString::number(GMI->core_get_boot_stage_send_length())
               << QString::number(GMI->core_get_transfer_size()) << QString::number(GMI->core_get_burnway())
               << QString::number(GMI->core_get_force_reset()) << QString::number(GMI->core_get_power_off())
               << QString::number(GMI->core_get_sync_time()) << QString::number(GMI->core_get_erase_enabled())
               << QString::number(GMI->core_get_log()) << QString::number(GMI->core_get_read_back_chk())
               << QString::number(GMI->core_get_transfer_data_chk())
               << QString::number(GMI->core_get_security_burnkey())
               << QString::number(GMI->core_get_security_enable())
               << QString::number(GMI->core_get_efuse_status_address())
               << QString::number(GMI->core_get_erase_uboot());
    for (int ops = 0; ops < 24; ++ops) v.settings << QString::number(GMI->core_get_part_erase(ops));
    return v;
  }
};

TEST_P(OpenSaveSample, ChangesNothingTheCoreReads) {
  selectBoard(QLatin1String(GetParam()));
  const CoreView before = coreView();
  openDialog();
  dialog->show();
  // Every group of the board file that has a page is open in its tab, so
  // each page takes part in the save.
  const QStringList groups = QSettings(boardPath(QLatin1String(GetParam())), QSettings::IniFormat).childGroups();
  const QStringList labels = tabLabels();
  for (auto page = kPages.cbegin(); page != kPages.cend(); ++page) {
    EXPECT_EQ(labels.contains(page.value()), groups.contains(page.key())) << qPrintable(page.value());
    if (groups.contains(page.key())) {
      EXPECT_NE(tabPage(page.value()), nullptr) << qPrintable(page.value());
    }
  }
  // The pages keep the platform's font family (sizes may differ).
  for (const QWidget *w : dialog->findChildren<QWidget *>()) {
    EXPECT_EQ(w->font().family(), QApplication::font().family()) << qPrintable(w->objectName());
  }
  prompts.answers << QMessageBox::Yes;
  button(QStringLiteral("pushButton_config_save"))->click();
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
  const CoreView after = coreView();

  EXPECT_EQ(after.ginfo, before.ginfo);
  EXPECT_EQ(after.stage2, before.stage2);
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.spl, before.spl);
  EXPECT_EQ(after.uboot, before.uboot);
  EXPECT_EQ(after.nku, before.nku);
  EXPECT_EQ(after.uk, before.uk);
  EXPECT_EQ(after.addresses, before.addresses);
  EXPECT_EQ(after.burn_list, before.burn_list);
  EXPECT_FALSE(before.burn_list.isEmpty());
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_EQ(after.values.keys(), before.values.keys());
  for (auto file = before.values.cbegin(); file != before.values.cend(); ++file) {
    const QMap<QString, QString> &was = file.value();
    const QMap<QString, QString> now = after.values.value(file.key());
    for (auto k = was.cbegin(); k != was.cend(); ++k)
      EXPECT_EQ(now.value(k.key(), QStringLiteral("<absent>")), k.value())
          << qPrintable(file.key()) << " " << qPrintable(k.key());
    for (auto k = now.cbegin(); k != now.cend(); ++k) {
      if (!was.contains(k.key())) {
        EXPECT_EQ(kWrittenDefaults.value(k.key(), QStringLiteral("<not allowed>")), k.value())
            << qPrintable(file.key()) << " added " << qPrintable(k.key());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SampleBoards, OpenSaveSample,
                         ::testing::Values("r3400_emmc.cfg", "r3400_evb_v1.cfg", "r3400_nand.cfg",
                                           "r3400_policies.cfg", "r3400_sfc_nand.cfg", "r3400_sfc_nor.cfg"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           // The board file's name without its extension.
                           std::string name = info.param;
                           name = name.substr(0, name.rfind('.'));
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace

namespace {

// The width a header section needs to show its text whole, as the header
// itself measures it (bold text and the style's margins).
int header_text_width(QHeaderView *header, int section) {
  QStyleOptionHeader opt;
  opt.initFrom(header);
  opt.orientation = Qt::Horizontal;
  opt.section = section;
  QFont bold = header->font();
  bold.setBold(true);
  opt.fontMetrics = QFontMetrics(bold);
  opt.text = header->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
  return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), header).width();
}

// Makes every tab page that holds `widget` the current one.
void bring_forward(QWidget *widget) {
  for (QWidget *w = widget; w != nullptr; w = w->parentWidget())
    if (auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget()))
      if (qobject_cast<QTabWidget *>(stack->parentWidget()) != nullptr && stack->indexOf(w) >= 0)
        stack->setCurrentWidget(w);
}

class EditorTables : public EditorFixture {};

}  // namespace

// In the window size the editor is used at, no table of a page cuts a
// column header.
TEST_F(EditorTables, HeadersAreShownWhole) {
  for (const char *board : {"r3400_policies.cfg", "r3400_evb_v1.cfg", "r3400_sfc_nand.cfg", "r3400_nand.cfg", "r3400_emmc.cfg"}) {
    SCOPED_TRACE(board);
    selectBoard(QLatin1String(board));
    openDialog();
    dialog->resize(1590, 960);
    dialog->show();
    int checked = 0;
    // Some pages make tables anew when they are shown (the NAND map).
    QList<QPointer<QTableView>> tables;
    for (QTableView *table : dialog->findChildren<QTableView *>()) tables.append(table);
    for (const QPointer<QTableView> &table : tables) {
      if (table.isNull()) continue;
      QHeaderView *header = table->horizontalHeader();
      if (header->isHidden()) continue;  // the NAND map and its strips
      bring_forward(table);
      QCoreApplication::processEvents();
      if (table.isNull() || !table->isVisible()) continue;  // a page this board does not show
      for (int c = 0; c < header->count(); ++c) {
        EXPECT_GE(header->sectionSize(c), header_text_width(header, c))
            << table->objectName().toStdString() << " column " << c << " \""
            << header->model()->headerData(c, Qt::Horizontal).toString().toStdString() << "\"";
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

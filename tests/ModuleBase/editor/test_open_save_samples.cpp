// Opening the editor on a sample board and saving without an edit changes
// nothing the burning core reads: every configuration value stays (an absent
// key stays absent, except the defaults a save writes that the core reads the
// same way), and every block built for a board is byte-identical.
#include <QDir>
#include <QDirIterator>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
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

struct CoreView {
  QMap<QString, QMap<QString, QString>> values;  // file -> key -> text
  QByteArray ginfo;
  QByteArray stage2;
  QByteArray policy;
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
    return v;
  }
};

TEST_P(OpenSaveSample, ChangesNothingTheCoreReads) {
  selectBoard(QLatin1String(GetParam()));
  const CoreView before = coreView();
  openDialog();
  dialog->show();
  prompts.answers << QMessageBox::Yes;
  button(QStringLiteral("pushButton_config_save"))->click();
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
  const CoreView after = coreView();

  EXPECT_EQ(after.ginfo, before.ginfo);
  EXPECT_EQ(after.stage2, before.stage2);
  EXPECT_EQ(after.policy, before.policy);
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

// Package creation from the editor (check, question, chooser, save, progress
// window) and the import request behind the module interface.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QUuid>

#include "CompressProgress.h"
#include "CompressThread.h"
#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "InstanceHelper.h"
#include "ModuleManager.h"
#include "PackageCreation.h"
#include "SingleInstance.h"

namespace {

QStringList zip_names(const QString &package) {
  QProcess p;
  p.start(QStringLiteral("python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"), package});
  EXPECT_TRUE(p.waitForFinished(60000));
  return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Lets the progress window run until its worker ended and the window closed.
int run_to_end(QDialog *dialog) {
  auto *progress = qobject_cast<CompressProgress *>(dialog);
  EXPECT_NE(progress, nullptr);
  dialog->open();
  while (dialog->isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return dialog->result();
}

QString unique_key() { return QStringLiteral("kilnar_test_") + QUuid::createUuid().toString(QUuid::Id128); }

class PackageEditor : public EditorFixture {};

}  // namespace

TEST_F(PackageEditor, DoImageSavesFirstThenWritesThePackageAndClosesTheEditor) {
  selectBoard(QStringLiteral("r3400_evb_v1.cfg"));
  ASSERT_NE(openDialog(), nullptr);
  dialog->show();
  const QString pkg = tree.path() + QStringLiteral("/station_pack");
  prompts.answers << QMessageBox::Yes;
  prompts.files << pkg;
  prompts.dialogs << run_to_end;
  const QString image = tree.file(QStringLiteral("images/kernel.bin"));
  ASSERT_TRUE(QFile::exists(image));
  EXPECT_TRUE(start_package_creation(nullptr, {image}));
  EXPECT_EQ(prompts.lines().mid(0, 2),
            (QStringList{"question|Save|Do you want to save current configure?",
                         "save|Compress File|./|Talvori (*.talvori)"}));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const QStringList names = zip_names(pkg + QStringLiteral(".talvori"));
  EXPECT_TRUE(names.contains(QStringLiteral("configs/platforms.cfg")));
  EXPECT_TRUE(names.contains(QStringLiteral("images/kernel.bin")));
  EXPECT_EQ(names.indexOf(QStringLiteral("images/kernel.bin")) + 1,
            names.indexOf(QRegularExpression(QStringLiteral("security/.*"))));
}

TEST_F(PackageEditor, DoImageStopsWhenTheSaveIsRefused) {
  selectBoard(QStringLiteral("r3400_evb_v1.cfg"));
  ASSERT_NE(openDialog(), nullptr);
  // A key edited on a page was changed on disk since the page loaded it.
  auto *log = tabPage(QStringLiteral("DEBUG"))->findChild<QCheckBox *>(QStringLiteral("checkBox_debug_log"));
  ASSERT_NE(log, nullptr);
  log->setChecked(!log->isChecked());
  setKey(boardPath(QStringLiteral("r3400_evb_v1.cfg")), QStringLiteral("debug"), QStringLiteral("log"), "7");
  prompts.answers << QMessageBox::Yes << QMessageBox::No;
  prompts.files << tree.path() + QStringLiteral("/p.talvori");
  EXPECT_FALSE(start_package_creation(nullptr, {}));
  EXPECT_FALSE(QFile::exists(tree.path() + QStringLiteral("/p.talvori")));
  EXPECT_TRUE(prompts.lines().join('\n').contains(QStringLiteral("changed on disk"))) << prompts.lines().join('\n').toStdString();
}

// The module interface's import looks for the core by the key the program
// gives it: this test program's own (see TestMain), so that a station's core
// or another run of the suite on the machine changes nothing here.
TEST_F(PackageEditor, ImportThroughTheModuleInterfaceAndItsRefusals) {
  ASSERT_NE(platform::core_instance_key(), QString::fromLatin1(platform::kCoreInstanceKey));
  // Cancelled choice: "NULL", -1, nothing written.
  const auto before = snapshotTree();
  prompts.files << QString();
  QStringList *labels = nullptr;
  EXPECT_EQ(get_module_manager()->import_policy_package(&labels), -1);
  EXPECT_EQ(labels, nullptr);
  EXPECT_EQ(snapshotTree(), before);

  // A package of the sample station.
  selectBoard(QStringLiteral("r3400_evb_v1.cfg"));
  ASSERT_NE(openDialog(), nullptr);
  const QString pkg = tree.path() + QStringLiteral("/sample.talvori");
  prompts.answers << QMessageBox::Yes;
  prompts.files << pkg;
  prompts.dialogs << run_to_end;
  ASSERT_TRUE(start_package_creation(nullptr, {tree.file(QStringLiteral("images/kernel.bin"))}));
  prompts.take();

  // Refused while a core holds the core's key, through the module interface
  // and for a key given.
  const QString key = unique_key();
  for (const QString &core_key : {platform::core_instance_key(), key}) {
    platform::SingleInstance core(core_key);
    ASSERT_TRUE(core.claim());
    // Refused before a package is asked for: the core's key is one for the
    // machine, whichever folder it burns in.
    prompts.take();
    EXPECT_EQ(core_key == key ? package_import_request(&labels, key)
                              : get_module_manager()->import_policy_package(&labels),
              -1);
    EXPECT_EQ(prompts.lines(),
              QStringList{"warning|Import|A burning core is running on this machine; stop it before importing a "
                          "package."});
    EXPECT_FALSE(QFileInfo::exists(tree.file(QStringLiteral(".tmp"))));
  }

  // Imported: ".tmp" is the work directory, the labels come back, the chosen
  // path is remembered. An unrelated shared-memory segment on the numeric
  // key the key's own segment would have stops nothing.
  InstanceHelper segment(QStringLiteral("segment"), key);
  ASSERT_EQ(segment.answer(), QStringLiteral("held"));
  prompts.files << pkg;
  const int n = package_import_request(&labels, key);
  ASSERT_GT(n, 0) << prompts.lines().join('\n').toStdString();
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->size(), n);
  EXPECT_EQ(get_config_path(), tree.file(QStringLiteral(".tmp/")));
  INIArgument selection;
  selection.setFile(tree.file(QStringLiteral("configs/platforms.cfg")));
  EXPECT_EQ(ini::to_text(selection.value(QStringLiteral("current"), QStringLiteral("zip_path"))), pkg);
  INIArgument board;
  board.setFile(tree.file(QStringLiteral(".tmp/configs/R3400/r3400_evb_v1.cfg")));
  EXPECT_EQ(ini::to_text(board.value(QStringLiteral("policy1"), QStringLiteral("attribute"))),
            pkg + QStringLiteral("|kernel.bin"));
  // uboot.bin was not packed: its row still names the file.
  EXPECT_EQ(ini::to_text(board.value(QStringLiteral("policy0"), QStringLiteral("attribute"))),
            QStringLiteral("images/uboot.bin"));
}

TEST_F(PackageEditor, TheProgressWindowReportsAFailureAndStaysOpen) {
  const QString pkg = tree.path() + QStringLiteral("/no/such/folder/p.talvori");
  CompressProgress progress({}, QStringLiteral("p.talvori"), pkg);
  EXPECT_EQ(progress.windowTitle(), QStringLiteral("Compress Progress"));
  progress.show();
  ASSERT_TRUE(progress.thread()->wait(30000));
  for (int i = 0; i < 10000 && prompts.shown.isEmpty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(progress.succeeded());
  EXPECT_TRUE(progress.isVisible());
  ASSERT_FALSE(prompts.shown.isEmpty());
  EXPECT_TRUE(prompts.lines().first().startsWith(QStringLiteral("warning|Compress|The package was not created: cannot create the package")))
      << prompts.lines().first().toStdString();
  EXPECT_EQ(progress.findChild<QPushButton *>(QStringLiteral("pushButton_cancel"))->text(), QStringLiteral("Close"));
  EXPECT_FALSE(QFileInfo::exists(pkg));
}

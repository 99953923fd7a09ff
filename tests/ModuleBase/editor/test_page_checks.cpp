// A save asks the check of every page once, with the real pages of every
// sample board: a page's check is the only call of the page that may refuse
// a save, and nothing asks it a second time.
#include <QMap>
#include <QPushButton>
#include <QStringList>

#include <string>

#include "DebugForm.h"
#include "DialogConfig.h"
#include "EditorFixture.h"
#include "EfuseForm.h"
#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleDebug.h"
#include "ModuleEditor.h"
#include "ModuleEfuse.h"

namespace {

// How often the check of each module's page ran.
QMap<QString, int> g_checks;

// The debug and efuse pages are their own editors: their checks are
// counted wherever they are called from, the page itself included.
class CountedDebugForm : public DebugForm {
 public:
  using DebugForm::DebugForm;
  bool check() override {
    ++g_checks[QStringLiteral("debug")];
    return DebugForm::check();
  }
};

class CountedEfuseForm : public EfuseForm {
 public:
  using EfuseForm::EfuseForm;
  bool check() override {
    ++g_checks[QStringLiteral("efuse")];
    return EfuseForm::check();
  }
};

// Any other page, wrapped: the checks the dialog asks for.
class CountedEditor : public ModuleEditor {
 public:
  CountedEditor(const QString &name, ModuleEditor *inner) : m_name(name), m_inner(inner) {}
  ~CountedEditor() override { delete m_inner; }

  QWidget *page() override { return m_inner->page(); }
  void reload() override { m_inner->reload(); }
  bool check() override {
    ++g_checks[m_name];
    return m_inner->check();
  }
  ChangeTracker *changeTracker() override { return m_inner->changeTracker(); }
  void setLocked(bool locked) override { m_inner->setLocked(locked); }
  void retranslate() override { m_inner->retranslate(); }
  bool getInfo(void *out, int type, void *arg, int *result) override {
    return m_inner->getInfo(out, type, arg, result);
  }

 private:
  QString m_name;
  ModuleEditor *m_inner;
};

// "name=count" per page, in name order.
std::string describe(const QMap<QString, int> &counts) {
  QStringList parts;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    parts.append(QStringLiteral("%1=%2").arg(it.key()).arg(it.value()));
  return parts.join(QLatin1Char(' ')).toStdString();
}

QMap<QString, EditorFactory> &real_factories() {
  static QMap<QString, EditorFactory> factories;
  return factories;
}

ModuleEditor *counted_page(ModuleBase *module) {
  const QString name = module->getName();
  if (name == QLatin1String("debug")) return new CountedDebugForm(static_cast<ModuleDebug *>(module));
  if (name == QLatin1String("efuse")) return new CountedEfuseForm(static_cast<ModuleEfuse *>(module));
  ModuleEditor *inner = real_factories().value(name)(module);
  return inner != nullptr ? new CountedEditor(name, inner) : nullptr;
}

class PageChecks : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    // The pages are made once per process, by the first dialog: every page
    // made from here on counts its checks.
    if (real_factories().isEmpty()) {
      for (ModuleBase *m : qAsConst(module_registry())) ASSERT_EQ(m->getEditor(), nullptr) << qPrintable(m->getName());
      real_factories() = editor_registry();
      for (auto it = editor_registry().begin(); it != editor_registry().end(); ++it) it.value() = &counted_page;
    }
  }
  // One check per tab, by the module's name.
  QMap<QString, int> oncePerTab() const {
    QMap<QString, int> expected;
    for (const QString &label : tabLabels()) expected.insert(label.toLower(), 1);
    return expected;
  }
};

TEST_F(PageChecks, SaveAndSaveAsAskEveryPageOnce) {
  for (const QString &board : sampleBoards()) {
    SCOPED_TRACE(board.toStdString());
    selectBoard(board);
    openDialog();
    dialog->show();
    g_checks.clear();
    pressSave();
    EXPECT_EQ(prompts.take().size(), 1);  // the question only
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(describe(g_checks), describe(oncePerTab()));
  }

  selectBoard(QStringLiteral("r3400_evb_v1.cfg"));
  openDialog();
  dialog->show();
  const QMap<QString, int> expected = oncePerTab();
  g_checks.clear();
  prompts.files << boardPath(QStringLiteral("copy.cfg"));
  button(QStringLiteral("pushButton_config_save_as"))->click();
  EXPECT_EQ(board_config.fileName(), boardPath(QStringLiteral("copy.cfg")));
  EXPECT_EQ(describe(g_checks), describe(expected));
}

}  // namespace

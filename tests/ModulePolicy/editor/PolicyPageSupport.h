#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "ModuleBase.h"
#include "Policy.h"
#include "PolicyForm.h"

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) {
  *os << '{';
  for (const QString &s : l) *os << '"' << s.toStdString() << "\" ";
  *os << '}';
}

// A module put in the registry in place of the real one of that name for a
// test's duration (the real one is put back by the destructor).
class StandIn : public ModuleBase {
 public:
  using Handler = std::function<int(void *out, int type, void *arg)>;
  StandIn(const QString &name, Handler handler)
      : ModuleBase(QStringLiteral("stand-in:") + name), m_name(name), m_handler(std::move(handler)) {
    module_registry().remove(ModuleBase::name);
    m_real = module_registry().value(m_name, nullptr);
    module_registry().insert(m_name, this);
  }
  ~StandIn() { module_registry().insert(m_name, m_real); }
  void init() override {}
  int getInfo(void *out, int type, void *arg) override { return m_handler(out, type, arg); }

 private:
  QString m_name;
  Handler m_handler;
  ModuleBase *m_real = nullptr;
};

// The policy page of the sample work directory's dialog.
class PolicyPageTest : public EditorFixture {
 protected:
  static constexpr const char *kPolicies = "r3400_policies.cfg";

  PolicyForm *form() {
    if (dialog == nullptr) openDialog();
    auto *page = qobject_cast<PolicyForm *>(tabPage(QStringLiteral("POLICY")));
    EXPECT_NE(page, nullptr);
    return page;
  }
  QTableWidget *table() { return form()->table(); }
  template <typename W>
  W *cell(int row, int column) {
    W *w = qobject_cast<W *>(table()->cellWidget(row, column));
    EXPECT_NE(w, nullptr) << "row " << row << " column " << column;
    return w;
  }
  QCheckBox *enabledBox(int row) { return cell<QCheckBox>(row, 0); }
  QComboBox *labelBox(int row) { return cell<QComboBox>(row, 1); }
  QComboBox *typeBox(int row) { return cell<QComboBox>(row, 2); }
  QComboBox *opsBox(int row) { return cell<QComboBox>(row, 3); }
  QComboBox *offsetBox(int row) { return cell<QComboBox>(row, 4); }
  QLineEdit *attributeLine(int row) { return cell<QLineEdit>(row, 5); }
  QToolButton *settingButton(int row) { return cell<QToolButton>(row, 6); }
  QPushButton *formButton(const char *name) {
    auto *b = form()->findChild<QPushButton *>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
  }
  static QStringList items(QComboBox *box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }

  // A board file of the sample platform: the policies board's groups up to
  // [policy], then `policies`.
  void writeBoard(const QString &name, const QByteArray &policies) {
    QByteArray text = tree.read(QStringLiteral("configs/R3400/") + kPolicies);
    text.truncate(text.indexOf("[policy]"));
    tree.write(QStringLiteral("configs/R3400/") + name, text + policies);
    selectBoard(name);
  }
  // Every key of a board file as the burn reads it (lists joined).
  QMap<QString, QString> keys(const QString &board) {
    QSettings s(boardPath(board), QSettings::IniFormat);
    QMap<QString, QString> out;
    for (const QString &k : s.allKeys()) {
      const QVariant v = s.value(k);
      out.insert(k, v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString());
    }
    return out;
  }
  QStringList sectionKeys(const QString &board, const QString &group) {
    QSettings s(boardPath(board), QSettings::IniFormat);
    s.beginGroup(group);
    QStringList k = s.childKeys();
    k.sort();
    return k;
  }
  void clickSave() {
    prompts.answers << QMessageBox::Yes;
    QTest::mouseClick(button(QStringLiteral("pushButton_config_save")), Qt::LeftButton);
  }
  // The user picks an entry of a list.
  static void choose(QComboBox *box, int index) { box->setCurrentIndex(index); }
  // The user replaces the text of an editable list or line (typed input).
  static void retype(QComboBox *box, const QString &text) {
    box->lineEdit()->selectAll();
    QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(box->lineEdit(), text);
  }
  static void retype(QLineEdit *line, const QString &text) {
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, text);
  }
};

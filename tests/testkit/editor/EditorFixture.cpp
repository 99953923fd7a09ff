/*
 * Drives the configuration dialog in tests on a private copy of the sample work directory: SetUp
 * copies and activates the tree and moves the current directory into it, openDialog builds the
 * dialog that the tab, button and screenshot helpers then search by object name, and TearDown
 * hides it and restores the former directory. Table helpers address rows by the underlying
 * records, mapping through any proxy chain the view holds, and INI helpers plus tree snapshots let
 * a test check what a save wrote.
 */
#include "EditorFixture.h"

#include <QAbstractProxyModel>
#include <QBrush>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWidget>

#include "DialogConfig.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager.h"

void EditorFixture::SetUp() {
  tree.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  tree.activate();
  m_former_dir = QDir::currentPath();
  QDir::setCurrent(tree.path());
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
}

void EditorFixture::TearDown() {
  if (dialog != nullptr) dialog->hide();
  QDir::setCurrent(m_former_dir);
}

QStringList EditorFixture::sampleBoards() {
  return {QStringLiteral("r3400_evb_v1.cfg"),   QStringLiteral("r3400_emmc.cfg"),
          QStringLiteral("r3400_nand.cfg"),     QStringLiteral("r3400_policies.cfg"),
          QStringLiteral("r3400_sfc_nand.cfg"), QStringLiteral("r3400_sfc_nor.cfg")};
}

void EditorFixture::selectBoard(const QString &board) {
  INIArgument selection;
  selection.setFile(tree.file(QStringLiteral("configs/platforms.cfg")));
  selection.setValue(QStringLiteral("current"), QStringLiteral("board"), board);
  // ASSERT_TRUE here returns from this helper only; the caller goes on after a failed write unless
  // it checks HasFatalFailure.
  ASSERT_TRUE(selection.sync());
}

void EditorFixture::pressSave(bool expect_question) {
  // The answer must be queued before the click: the scripted question takes it from the queue when
  // asked, and one asked with the queue empty fails the test.
  if (expect_question) prompts.answers << QMessageBox::Yes;
  QTest::mouseClick(button(QStringLiteral("pushButton_config_save")), Qt::LeftButton);
}

namespace {
// The model whose row numbers address a table: the records under the view's
// filter, or the view's own model.
QAbstractItemModel *records_of(QTableView *table) {
  QAbstractItemModel *model = table->model();
  while (auto *proxy = qobject_cast<QAbstractProxyModel *>(model)) model = proxy->sourceModel();
  return model;
}

// The view's index of a cell given by the records' row; invalid when the
// row is not in the view.
QModelIndex shown_index(QTableView *table, int row, int column) {
  QModelIndex index = records_of(table)->index(row, column);
  QList<QAbstractProxyModel *> proxies;
  auto *proxy = qobject_cast<QAbstractProxyModel *>(table->model());
  // Proxies are collected outermost first and prepended, so the list runs innermost first; mapping
  // up through them turns a record index into the view's, and a row a filter dropped comes back
  // invalid.
  for (; proxy != nullptr; proxy = qobject_cast<QAbstractProxyModel *>(proxy->sourceModel())) proxies.prepend(proxy);
  for (QAbstractProxyModel *p : qAsConst(proxies)) index = p->mapFromSource(index);
  return index;
}
}  // namespace

QString EditorFixture::cell(QTableView *table, int row, int column) {
  if (auto *widget = qobject_cast<QTableWidget *>(table))
    return widget->item(row, column) != nullptr ? widget->item(row, column)->text() : QStringLiteral("<none>");
  const QVariant text = records_of(table)->index(row, column).data(Qt::DisplayRole);
  return text.isValid() ? text.toString() : QStringLiteral("<none>");
}

int EditorFixture::rowCount(QTableView *table) { return records_of(table)->rowCount(); }

bool EditorFixture::isRowHidden(QTableView *table, int row) {
  const QModelIndex shown = shown_index(table, row, 0);
  return !shown.isValid() || table->isRowHidden(shown.row());
}

void EditorFixture::selectRow(QTableView *table, int row) {
  const QModelIndex shown = shown_index(table, row, 0);
  ASSERT_TRUE(shown.isValid()) << "row " << row << " is not shown";
  table->selectRow(shown.row());
}

int EditorFixture::currentRow(QTableView *table) {
  QModelIndex index = table->currentIndex();
  // Maps the current index down to the records, stopping early once an index turns invalid; no
  // current cell gives -1.
  for (auto *proxy = qobject_cast<QAbstractProxyModel *>(table->model()); proxy != nullptr && index.isValid();
       proxy = qobject_cast<QAbstractProxyModel *>(proxy->sourceModel()))
    index = proxy->mapToSource(index);
  return index.isValid() ? index.row() : -1;
}

QColor EditorFixture::background(QTableView *table, int row, int column) {
  // A cell with no background data gives an invalid variant, which converts to a default brush
  // whose colour is black.
  return records_of(table)->index(row, column).data(Qt::BackgroundRole).value<QBrush>().color();
}

void EditorFixture::setKey(const QString &file, const QString &group, const QString &key, const char *value) {
  INIArgument ini;
  ini.setFile(file);
  if (value == nullptr)
    ini.remove(group + QLatin1Char('/') + key);
  else
    ini.setValue(group, key, QLatin1String(value));
  ASSERT_TRUE(ini.sync());
}

void EditorFixture::setKeys(const QString &file, const QString &group, const QList<QPair<QString, QString>> &keys) {
  INIArgument ini;
  ini.setFile(file);
  for (const auto &k : keys) {
    // isNull tells QString() apart from an empty string: {"k", QString()} removes k while {"k",
    // ""} writes an empty value.
    if (k.second.isNull())
      ini.remove(group + QLatin1Char('/') + k.first);
    else
      ini.setValue(group, k.first, k.second);
  }
  ASSERT_TRUE(ini.sync());
}

QString EditorFixture::key(const QString &file, const QString &group, const QString &key) {
  INIArgument ini;
  ini.setFile(file);
  return ini::to_text(ini.value(group, key));
}

QString EditorFixture::screenshotTab(QWidget *page, const QString &name) {
  // The tab is selected and the size fixed before show, and processEvents lets the pending show
  // and resize events run, so the grab sees the page laid out at 760x600.
  dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"))->setCurrentWidget(page);
  dialog->resize(760, 600);
  dialog->show();
  QCoreApplication::processEvents();
  return save_screenshot(page, name);
}

DialogConfig *EditorFixture::openDialog() {
  dialog = get_module_manager()->create_config_dialog();
  // Every helper that searches the dialog dereferences this pointer, so openDialog or page() must
  // run before them.
  return dialog;
}

QStringList EditorFixture::tabLabels() const {
  QStringList out;
  auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
  for (int i = 0; tabs != nullptr && i < tabs->count(); ++i) out.append(tabs->tabText(i));
  return out;
}

QWidget *EditorFixture::tabPage(const QString &label) const {
  auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
  for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
    if (tabs->tabText(i) == label) return tabs->widget(i);
  return nullptr;
}

QWidget *EditorFixture::page() {
  if (dialog == nullptr) openDialog();
  return tabPage(m_page_tab);
}

bool EditorFixture::tabEnabled(const QString &label) const {
  auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
  for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
    if (tabs->tabText(i) == label) return tabs->isTabEnabled(i);
  return false;
}

QPushButton *EditorFixture::button(const QString &object_name) const {
  return dialog->findChild<QPushButton *>(object_name);
}

QMap<QString, QByteArray> EditorFixture::snapshotTree() const {
  QMap<QString, QByteArray> out;
  QDirIterator it(tree.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // The station lock is no content of the station.
    if (it.fileName() == QLatin1String(".station.lock")) continue;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) out.insert(QDir(tree.path()).relativeFilePath(path), f.readAll());
  }
  return out;
}

QString EditorFixture::boardPath(const QString &board) const {
  return tree.file(QStringLiteral("configs/R3400/") + board);
}

QString save_screenshot(QWidget *widget, const QString &name) {
  const QPixmap image = widget->grab();
  const QString dir = QStringLiteral(KILNAR_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  // A failed save returns an empty path and skips the copy into the docs folder.
  if (!image.save(path)) return QString();
  if (qEnvironmentVariable("KILNAR_UPDATE_SCREENSHOTS") == QLatin1String("1")) {
    const QString docs = source_dir() + QStringLiteral("/docs/editor");
    QDir().mkpath(docs);
    image.save(docs + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
  return path;
}

QStringList EditorFixture::changedFiles(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b) {
  QStringList names;
  // Lists files of a whose bytes differ in b, then files only in b; with a={x:1,y:2} and
  // b={x:1,y:3,z:0} the result is y then z.
  for (auto it = a.cbegin(); it != a.cend(); ++it)
    if (b.value(it.key()) != it.value()) names.append(it.key());
  for (auto it = b.cbegin(); it != b.cend(); ++it)
    if (!a.contains(it.key())) names.append(it.key());
  return names;
}

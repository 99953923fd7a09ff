#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include "ScriptedPrompts.h"
#include "WorkTree.h"

class DialogConfig;
class QAbstractItemModel;
class QColor;
class QPushButton;
class QTableView;

// A copy of the sample work directory as the station, the current
// directory inside it, scripted prompts, and the configuration dialog built
// through the module interface as an editor client builds it.
class EditorFixture : public ::testing::Test {
 protected:
  // A suite of one page passes the label of that page's tab: page() and
  // w<T>() then reach it.
  explicit EditorFixture(const QString &page_tab = QString()) : m_page_tab(page_tab) {}

  void SetUp() override;
  void TearDown() override;

  // The board files of the sample platform.
  static QStringList sampleBoards();
  // Chooses the board file of the sample platform that the dialog opens.
  void selectBoard(const QString &board);
  // Builds (or, later in the same process, refreshes) the dialog.
  DialogConfig *openDialog();
  // The labels of the dialog's tabs, in order.
  QStringList tabLabels() const;
  // The page of the tab with that label; null when there is none.
  QWidget *tabPage(const QString &label) const;
  bool tabEnabled(const QString &label) const;
  // The page of the suite's tab, building the dialog first when there is
  // none yet.
  QWidget *page();
  // The widget of type T called `name` on the suite's page; a missing one
  // fails the test.
  template <typename T>
  T *w(const char *name) {
    T *found = page()->findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QPushButton *button(const QString &object_name) const;
  // Clicks the dialog's Save; `expect_question` when the checks pass and
  // the dialog asks before writing (the answer is Yes).
  void pressSave(bool expect_question = true);
  // Tables by the rows they hold. A table whose view shows a filter of its
  // records (the chip tables, which a search filters) is addressed by the
  // records' row numbers, hidden rows included, as a table whose view hides
  // rows is addressed by its own.
  //
  // The text of a table cell; "<none>" for a cell without an item (a cell
  // the record has no field for).
  static QString cell(QTableView *table, int row, int column);
  // The rows the table holds, hidden ones included.
  static int rowCount(QTableView *table);
  // True when the row is not shown (a search hid it).
  static bool isRowHidden(QTableView *table, int row);
  // Selects a shown row as a click on it does (it becomes the current row).
  static void selectRow(QTableView *table, int row);
  // The row of the view's current cell; -1 when there is none.
  static int currentRow(QTableView *table);
  // The background colour of a cell (black for a cell without one).
  static QColor background(QTableView *table, int row, int column);
  // Sets group/key of an INI file; a null value removes the key.
  static void setKey(const QString &file, const QString &group, const QString &key, const char *value);
  // Sets several keys of one group of an INI file; a null value removes
  // the key.
  static void setKeys(const QString &file, const QString &group, const QList<QPair<QString, QString>> &keys);
  // The text of group/key of an INI file as the system reads it; "-1" when
  // the key is absent.
  static QString key(const QString &file, const QString &group, const QString &key);

  // Shows the dialog at 760x600 on the tab that holds `page` and saves the
  // page's image as `name` (see save_screenshot); the build-folder path,
  // empty on failure.
  QString screenshotTab(QWidget *page, const QString &name);

  // Every file of the work directory with its bytes (for "nothing changed").
  QMap<QString, QByteArray> snapshotTree() const;
  // The files whose bytes differ between two snapshots.
  static QStringList changedFiles(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b);
  QString boardPath(const QString &board) const;

  WorkTree tree;
  ScriptedPrompts prompts;
  DialogConfig *dialog = nullptr;

 private:
  QString m_former_dir;
  QString m_page_tab;
};

// Saves an image of `widget` as screenshots/<name>.png in the build folder;
// with KILNAR_UPDATE_SCREENSHOTS=1 also as docs/editor/<name>.png in the
// source folder. Returns the build-folder path (empty on failure).
QString save_screenshot(QWidget *widget, const QString &name);

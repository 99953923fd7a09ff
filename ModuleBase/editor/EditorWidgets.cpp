#include "EditorWidgets.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>

#include "INIArgument.h"

namespace {
// Item data: the value an item stands for, and the mark of an item added for
// a stored text the list does not hold.
constexpr int kValueRole = Qt::UserRole;
constexpr int kNotInListRole = Qt::UserRole + 1;

QString item_value(const QComboBox *box, int index) {
  const QVariant data = box->itemData(index, kValueRole);
  return data.isValid() ? data.toString() : box->itemText(index);
}

int find_value(const QComboBox *box, const QString &value) {
  for (int i = 0; i < box->count(); ++i)
    if (!box->itemData(i, kNotInListRole).toBool() && item_value(box, i) == value) return i;
  return -1;
}
}  // namespace

void select_stored_text(QComboBox *box, const QVariant &stored, const QString &absent_value,
                        const QString &shown_name) {
  for (int i = box->count() - 1; i >= 0; --i)
    if (box->itemData(i, kNotInListRole).toBool()) box->removeItem(i);
  const bool absent = stored.type() == QVariant::Int && stored.toInt() == -1;
  if (absent) {
    box->setCurrentIndex(absent_value.isNull() ? -1 : find_value(box, absent_value));
    return;
  }
  const QString text = ini::to_text(stored);
  int index = find_value(box, text);
  if (index < 0) {
    const QString shown = shown_name.isNull() ? text : shown_name;
    box->addItem(QCoreApplication::translate("EditorWidgets", "%1 (not in the list)").arg(shown), text);
    index = box->count() - 1;
    box->setItemData(index, true, kNotInListRole);
  }
  box->setCurrentIndex(index);
}

QString selected_value(const QComboBox *box) {
  const int index = box->currentIndex();
  return index < 0 ? QString() : item_value(box, index);
}

QString cell_text(const QTableWidget *table, int row, int column) {
  const QTableWidgetItem *item = table->item(row, column);
  return item != nullptr ? item->text() : QString();
}

QStringList row_texts(const QTableWidget *table, int row) {
  QStringList texts;
  for (int column = 0; column < table->columnCount(); ++column) texts.append(cell_text(table, row, column));
  return texts;
}

namespace {
// Keeps the columns of one table as wide as their header texts and cells,
// one of them (the last by default) also as wide as the rest of the table.
// The toolkit's own stretched last column is cut to less than its text when
// the others fill the width, so the widths are set here. Changes are
// gathered and applied once the event loop runs, so that a fill row by row
// costs one fit.
class ColumnFitter : public QObject {
 public:
  ColumnFitter(QTableView *table, int spare_column) : QObject(table), m_table(table), m_spare(spare_column) {
    table->viewport()->installEventFilter(this);
    QAbstractItemModel *model = table->model();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                        &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
      connect(model, signal, this, &ColumnFitter::later);
    connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::later);
    connect(model, &QAbstractItemModel::headerDataChanged, this, &ColumnFitter::later);
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::later);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::later);
    later();
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    // A cell widget whose size hint changed asks its parent, the viewport,
    // for a new layout.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
      later();
    return QObject::eventFilter(watched, event);
  }

 private:
  void later() {
    if (m_queued) return;
    m_queued = true;
    QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
  }

  void fit() {
    m_queued = false;
    QHeaderView *header = m_table->horizontalHeader();
    int spare = -1;
    int total = 0;
    for (int visual = 0; visual < header->count(); ++visual) {
      const int column = header->logicalIndex(visual);
      if (header->isSectionHidden(column)) continue;
      m_table->resizeColumnToContents(column);
      total += header->sectionSize(column);
      if (m_spare < 0 || column == m_spare) spare = column;
    }
    if (spare < 0) return;
    const int rest = m_table->viewport()->width() - total;
    if (rest > 0) header->resizeSection(spare, header->sectionSize(spare) + rest);
  }

  QTableView *m_table;
  int m_spare;
  bool m_queued = false;
};
}  // namespace

void fit_columns(QTableView *table, int spare_column) {
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table->horizontalHeader()->setStretchLastSection(false);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  new ColumnFitter(table, spare_column);
}

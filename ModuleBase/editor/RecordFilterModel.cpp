/*
 * Filters a RecordTableModel down to its rows without the hidden flag, and keeps the operator's
 * chosen record across searches. The records' hiddenChanged signal drives refilter(), which runs
 * filterAcceptsRow over every row again. selectionChanged() stores the chosen record as a
 * persistent index into the records rather than into this proxy. setView() must be called before
 * any choice is tracked or restored, and m_refiltering keeps selection changes caused by the
 * filter from replacing that choice.
 */
#include "RecordFilterModel.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include "RecordTableModel.h"

RecordFilterModel::RecordFilterModel(RecordTableModel *records, QObject *parent)
    : QSortFilterProxyModel(parent), m_records(records) {
  setSourceModel(records);
  connect(records, &RecordTableModel::hiddenChanged, this, &RecordFilterModel::refilter);
}

void RecordFilterModel::setView(QAbstractItemView *view) {
  m_view = view;
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RecordFilterModel::selectionChanged);
}

void RecordFilterModel::selectionChanged() {
  // What the filter itself does to the selection is no choice of the
  // operator's.
  if (m_refiltering || m_view == nullptr) return;
  const int chosen = selectedRecord(m_view);
  // A source index and not a view row: view row numbers shift with every search, while this index
  // follows inserts and removals in the records.
  m_chosen = chosen >= 0 ? QPersistentModelIndex(m_records->index(chosen, 0)) : QPersistentModelIndex();
}

void RecordFilterModel::refilter() {
  m_refiltering = true;
  // One new layout per search: hiding rows one interval at a time costs the
  // view a pass over all its rows per interval.
  invalidate();
  // Restores only when no shown row is still selected. For example, record 7 is chosen and a
  // search hides it, so the selection empties while m_refiltering is set and m_chosen stays 7. A
  // later search shows 7 again, finds nothing selected and selects 7.
  if (m_view != nullptr && m_chosen.isValid() && selectedRecord(m_view) < 0) {
    const QModelIndex shown = mapFromSource(m_records->index(m_chosen.row(), 0));
    if (shown.isValid())
      m_view->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  m_refiltering = false;
}

int RecordFilterModel::selectedRecord(const QAbstractItemView *view) const {
  const QItemSelectionModel *selection = view->selectionModel();
  if (selection == nullptr) return -1;
  for (const QModelIndex &shown : selection->selectedRows()) {
    const QModelIndex source = mapToSource(shown);
    if (source.isValid()) return source.row();
  }
  return -1;
}

int RecordFilterModel::currentRecord(const QAbstractItemView *view) const {
  const QModelIndex source = mapToSource(view->currentIndex());
  return source.isValid() ? source.row() : -1;
}

bool RecordFilterModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const {
  // Only top-level rows are accepted. A row number past the records' size is rejected.
  return !source_parent.isValid() && source_row < m_records->size() && !m_records->row(source_row).hidden;
}

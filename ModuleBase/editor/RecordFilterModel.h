#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>

class QAbstractItemView;
class RecordTableModel;

// What a view shows of a RecordTableModel: the rows that are not hidden, in
// their order. A search sets the rows' hidden flags; the view then holds
// only the rows shown, however many the model holds, and a row that a
// search hid cannot be selected. Row numbers of the view are turned into
// the model's row numbers with mapToSource().
//
// The chip the operator selected stays the selected chip: hidden by a
// search it is not selected (no button acts on it), and shown again by a
// later search it is selected again, unless another row was selected
// meanwhile.
class RecordFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit RecordFilterModel(RecordTableModel *records, QObject *parent = nullptr);

  // The view over this filter whose selection is kept across searches.
  void setView(QAbstractItemView *view);
  RecordTableModel *records() const { return m_records; }
  // The model row of the selected row of `view` (a view over this filter);
  // -1 when no shown row is selected.
  int selectedRecord(const QAbstractItemView *view) const;
  // The model row of the current row of `view`; -1 when there is none.
  int currentRecord(const QAbstractItemView *view) const;

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

 private:
  // Applies the hidden flags, selecting the chosen row again when it is
  // shown.
  void refilter();
  void selectionChanged();

  RecordTableModel *m_records;
  QPointer<QAbstractItemView> m_view;
  QPersistentModelIndex m_chosen;  // the record row selected last, in the records
  bool m_refiltering = false;
};

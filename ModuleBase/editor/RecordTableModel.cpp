/*
 * Holds each record as one text and makes cells only when asked, through the CellReader, so data()
 * splits a record each time a view reads a cell. load() resets the whole model, while append() and
 * remove() announce single-row inserts and removals. replace() marks a row edited, so savedText()
 * stops returning its loaded text. setHidden() only flips flags and signals hiddenChanged for the
 * filter to act on; setMarked() repaints just the mark column's background.
 */
#include "RecordTableModel.h"

#include <QBrush>

RecordTableModel::RecordTableModel(int columns, CellReader reader, QObject *parent)
    : QAbstractTableModel(parent), m_columns(columns), m_reader(std::move(reader)) {}

int RecordTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows.size(); }

int RecordTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columns; }

QVariant RecordTableModel::data(const QModelIndex &index, int role) const {
  // Requests past the rows or columns get an invalid value rather than an out-of-range access.
  if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns) return QVariant();
  const Row &r = m_rows.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return m_reader(r.text, index.column());
    case Qt::BackgroundRole:
      if (r.marked && index.column() == m_mark_column) return QBrush(Qt::red);
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titles.size())
    return m_titles.at(section);
  return QAbstractTableModel::headerData(section, orientation, role);
}

void RecordTableModel::setHeaders(const QStringList &titles) {
  m_titles = titles;
  // Announces every column, not just those with titles. With 5 columns and 3 titles, sections 3
  // and 4 fall back to the base class's header.
  if (m_columns > 0) emit headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
}

void RecordTableModel::load(QVector<Row> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

void RecordTableModel::append(const QString &text) {
  const int at = m_rows.size();
  beginInsertRows(QModelIndex(), at, at);
  Row r;
  r.text = text;
  m_rows.append(r);
  endInsertRows();
}

void RecordTableModel::replace(int row, const QString &text) {
  Row &r = m_rows[row];
  r.text = text;
  // From here on savedText() returns this text, even when it equals the stored one.
  r.unchanged = false;
  emit dataChanged(index(row, 0), index(row, m_columns - 1));
}

void RecordTableModel::remove(int row) {
  beginRemoveRows(QModelIndex(), row, row);
  m_rows.remove(row);
  endRemoveRows();
}

QString RecordTableModel::cellText(int row, int column) const {
  return m_reader(m_rows.at(row).text, column).toString();
}

QString RecordTableModel::savedText(int row) const {
  const Row &r = m_rows.at(row);
  return r.unchanged ? r.stored : r.text;
}

void RecordTableModel::setHidden(const std::function<bool(int row)> &hide) {
  bool changed = false;
  for (int i = 0; i < m_rows.size(); ++i) {
    const bool h = hide(i);
    // Collects a single flag, so hiddenChanged fires once after the loop and the filter
    // invalidates once per search.
    changed = changed || m_rows[i].hidden != h;
    m_rows[i].hidden = h;
  }
  if (changed) emit hiddenChanged();
}

void RecordTableModel::setMarked(const QVector<bool> &marked) {
  bool changed = false;
  for (int i = 0; i < m_rows.size(); ++i) {
    // A shorter vector leaves the remaining rows unmarked: with 4 rows and {true}, only row 0 is
    // marked.
    const bool mark = i < marked.size() && marked.at(i);
    changed = changed || m_rows[i].marked != mark;
    m_rows[i].marked = mark;
  }
  // One dataChanged over the mark column, limited to BackgroundRole. Nothing is emitted when there
  // is no mark column.
  if (changed && !m_rows.isEmpty() && m_mark_column >= 0)
    emit dataChanged(index(0, m_mark_column), index(m_rows.size() - 1, m_mark_column), {Qt::BackgroundRole});
}

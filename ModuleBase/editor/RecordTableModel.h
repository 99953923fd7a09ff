#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The rows of a list of records (the chips of a chip database) as a table.
// A row holds its record as one text, which is split into cells only when a
// view asks for a cell; a view shows only the rows in its window, so a list
// of any length costs its texts and nothing per cell. Cells are not edited
// in place: a page replaces a row's record as a whole.
//
// Each row remembers the text it was loaded from while it is unchanged, so
// that a save writes a record the operator did not edit exactly as it is
// stored. A row may be hidden (by a search, see RecordFilterModel) and
// marked (its cell in the mark column gets a red background).
class RecordTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The text of cell `column` of a record; an invalid value for a cell the
  // record has no field for.
  using CellReader = std::function<QVariant(const QString &record, int column)>;

  struct Row {
    QString text;            // the record as its cells show it
    QString stored;          // the text it was loaded from; null: the entry was absent
    bool unchanged = false;  // loaded and not edited since
    bool hidden = false;
    bool marked = false;
  };

  RecordTableModel(int columns, CellReader reader, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  void setHeaders(const QStringList &titles);
  bool hasHeaders() const { return !m_titles.isEmpty(); }
  // The column whose cell shows a row's mark.
  void setMarkColumn(int column) { m_mark_column = column; }

  // Replaces every row by `rows` (all shown).
  void load(QVector<Row> rows);
  // A row added at the end with the record `text`.
  void append(const QString &text);
  // The record of row `row` replaced by `text`: the row is edited.
  void replace(int row, const QString &text);
  void remove(int row);

  const Row &row(int row) const { return m_rows.at(row); }
  const QVector<Row> &rows() const { return m_rows; }
  int size() const { return m_rows.size(); }
  // The text of one cell as shown; empty for a cell without a field.
  QString cellText(int row, int column) const;
  // The text a save writes for a row: the stored text while the row is
  // unchanged (null: the entry was absent), else its record.
  QString savedText(int row) const;

  // Hides the rows for which `hide` answers true and shows the others
  // (hiddenChanged() when a flag changed).
  void setHidden(const std::function<bool(int row)> &hide);
  // Marks exactly the rows whose flag is set.
  void setMarked(const QVector<bool> &marked);

 signals:
  // The hidden flags changed.
  void hiddenChanged();

 private:
  int m_columns;
  CellReader m_reader;
  QStringList m_titles;
  int m_mark_column = -1;
  QVector<Row> m_rows;
};

#pragma once

#include <QWidget>

class INIArgument;
class QComboBox;
class QString;
class QStringList;
class QTableWidget;
class QVariant;

// A new widget of type W under `parent` with an object name: the name the
// toolkit's slot auto-connection and the tests find it by.
template <typename W>
W *named(QWidget *parent, const char *name) {
  W *w = new W(parent);
  w->setObjectName(QLatin1String(name));
  return w;
}

// Selects the item whose text is the stored value. A value the list does not
// hold leaves the selection as it is, so that a save that writes only what
// the operator changed keeps the stored text.
void select_stored_text(QComboBox *box, const QVariant &stored);

// The text of a table cell; empty for a cell without an item.
QString cell_text(const QTableWidget *table, int row, int column);
// The texts of a table row's cells, in column order.
QStringList row_texts(const QTableWidget *table, int row);

// Sizes every column of a table to its header text and its cells, now and
// whenever the table changes, and lets the last column take the rest of the
// table's width; a table narrower than its columns scrolls sideways instead
// of cutting them.
void fit_columns(QTableWidget *table);

// Writes a check box's state to group/key as "1" or "0" when it differs
// from the state loaded; an unchanged box leaves the stored text as it is.
void write_changed_flag(INIArgument *ini, const QString &group, const QString &key, bool now, bool loaded);

#pragma once

#include <QWidget>

class QComboBox;
class QString;
class QStringList;
class QTableView;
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

// Shows a stored value in a list of fixed values, never as another valid
// value than the one the reader of the key uses. An item's value is its data
// when it has any, else its text.
// - A stored text equal to an item's value selects that item.
// - An absent key selects the item whose value is `absent_value`, the value
//   the key's reader uses when the key is absent; no item when none has it
//   (or `absent_value` is null).
// - Any other text is added as an item marked "not in the list" that carries
//   the stored text, and selected; selected_value() gives the text back, so
//   a save writes what the file held. The item shows `shown_name` when it is
//   given (the name of a stored code), else the stored text.
// Items added by an earlier call are removed first.
void select_stored_text(QComboBox *box, const QVariant &stored, const QString &absent_value = QString(),
                        const QString &shown_name = QString());
// The value of the selected item (see select_stored_text); a null string
// when no item is selected.
QString selected_value(const QComboBox *box);

// The text of a table cell; empty for a cell without an item.
QString cell_text(const QTableWidget *table, int row, int column);
// The texts of a table row's cells, in column order.
QStringList row_texts(const QTableWidget *table, int row);

// Sizes every column of a table to its header text and its cells (a cell
// widget by its size hint), now and whenever the table changes or a cell
// widget's hint does, and lets the column `spare_column` (the last one when
// -1) take the rest of the table's width; a table narrower than its columns
// scrolls sideways instead of cutting them. A view given a model of its own
// is fitted after setModel(). The toolkit measures a column on the rows in
// the view and at most about a thousand more, so a long table costs no more
// to fit.
void fit_columns(QTableView *table, int spare_column = -1);

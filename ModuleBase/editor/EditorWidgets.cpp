#include "EditorWidgets.h"

#include <QComboBox>
#include <QStringList>
#include <QTableWidget>

#include "INIArgument.h"

void select_stored_text(QComboBox *box, const QVariant &stored) {
  const int index = box->findText(ini::to_text(stored));
  if (index >= 0) box->setCurrentIndex(index);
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

void write_changed_flag(INIArgument *ini, const QString &group, const QString &key, bool now, bool loaded) {
  if (now != loaded) ini->setValue(group, key, now ? QStringLiteral("1") : QStringLiteral("0"));
}

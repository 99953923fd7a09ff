#include "EditorWidgets.h"

#include <QComboBox>

#include "INIArgument.h"

void select_stored_text(QComboBox *box, const QVariant &stored) {
  const int index = box->findText(ini::to_text(stored));
  if (index >= 0) box->setCurrentIndex(index);
}

void write_changed_flag(INIArgument *ini, const QString &group, const QString &key, bool now, bool loaded) {
  if (now != loaded) ini->setValue(group, key, now ? QStringLiteral("1") : QStringLiteral("0"));
}

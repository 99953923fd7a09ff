#include "sfc_indexes.h"

#include <QFile>

#include <algorithm>

#include "INIArgument.h"

QVector<int> nor_record_indexes(INIArgument &database, int count) {
  if (count <= 0) return QVector<int>();
  return present_indexes(database.groups(), QStringLiteral("norkey"), count);
}

namespace {
// The key names of the sections named `group` in an INI text: exactly so
// spelled when the text has such a section, else ignoring case, as a lookup
// picks its section.
QStringList keys_of(const QByteArray &text, const QString &group) {
  QStringList exact, other;
  QStringList *into = nullptr;
  for (const QByteArray &raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[')) {
      const int end = line.indexOf(']');
      const QString name = QString::fromUtf8(line.mid(1, end < 0 ? -1 : end - 1)).trimmed();
      into = name == group ? &exact : name.compare(group, Qt::CaseInsensitive) == 0 ? &other : nullptr;
      continue;
    }
    const int eq = line.indexOf('=');
    if (into == nullptr || eq <= 0 || line.startsWith(';') || line.startsWith('#')) continue;
    into->append(QString::fromUtf8(line.left(eq).trimmed()));
  }
  return exact.isEmpty() ? other : exact;
}
}  // namespace

QVector<int> sfc_partition_indexes(INIArgument &board, int count) {
  if (count <= 0) return QVector<int>();
  // The caller read the count through the object, which wrote its pending
  // changes to the file first.
  QFile file(board.fileName());
  if (!file.open(QIODevice::ReadOnly)) return QVector<int>();
  return present_indexes(keys_of(file.readAll(), QStringLiteral("spiPartition")), QStringLiteral("Partition"), count);
}

#include "nand_chip_database.h"

#include <QCoreApplication>
#include <algorithm>

#include "INIArgument.h"
#include "NumberedEntries.h"
#include "IniRewrite.h"
#include "nand_chip_info.h"
#include "nand_log.h"

namespace {
bool fail(QString *error, const QString &text) {
  NAND_LOG() << "NAND chip database not saved:" << text;
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

bool rewrite_nand_chip_database(INIArgument &database, const QList<QStringList> &chips, QString *error) {
  const QString path = database.fileName();
  if (path.isEmpty()) return fail(error, QStringLiteral("the chip database is not open"));

  for (int r = 0; r < chips.size(); ++r) {
    const QStringList &c = chips[r];
    // A field holding "," would shift every later field of the entry.
    const int fields = c.join(QLatin1Char(',')).split(QLatin1Char(',')).size();
    if (c.size() != nand_chip_info::kFieldCount || fields != nand_chip_info::kFieldCount)
      return fail(error, QStringLiteral("Row %1 has %2 fields, %3 expected")
                             .arg(r)
                             .arg(fields)
                             .arg(nand_chip_info::kFieldCount));
    if (c[0].isEmpty()) return fail(error, QStringLiteral("Row %1 has no ID").arg(r));
  }
  for (int n = 0; n < chips.size(); ++n)
    for (int m = n + 1; m < chips.size(); ++m)
      if (chips[n][0] == chips[m][0] && chips[n][1] == chips[m][1])
        return fail(error, QCoreApplication::translate("NandForm", "The id and extid of Row %1 is equal to Row %2")
                               .arg(n)
                               .arg(m));

  QStringList values;
  for (const QStringList &c : chips) values << c.join(QLatin1Char(','));
  QString why;
  if (!rewrite_ini_list(database, QStringLiteral("key"), QStringLiteral("nand/count"), values, &why))
    return fail(error, why);
  return true;
}

QVector<int> nand_chip_entries(INIArgument &database, qint64 count) {
  // Only the spelling value() finds for entry i: "key" and i in decimal.
  return present_indexes(database.groups(), QStringLiteral("key"), count);
}

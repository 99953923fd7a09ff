/*
 * Reads the type names from ddr.cfg in key order. It stops at the first value that is -1, as an
 * integer or as text, and returns an empty list when the file does not open.
 */
#include "ddr_type_list.h"

#include "DDRKeys.h"
#include "INIArgument.h"

namespace ddr {

QStringList read_type_list(const QString &root) {
  QStringList types;
  INIArgument file;
  if (file.open(root + QStringLiteral("/ddrs/ddr.cfg")) != 0) return types;
  for (int i = 0; i < 100; ++i) {
    const QVariant v = file.value(ddr_keys::kTypeListGroup, ddr_keys::type_list_key(i));
    if (v.type() == QVariant::Int && v.toInt() == -1) break;
    const QString name = ini::to_text(v);
    if (name == QLatin1String("-1")) break;
    types.append(name);
  }
  return types;
}

}  // namespace ddr

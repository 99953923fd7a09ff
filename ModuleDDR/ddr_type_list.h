#pragma once

#include <QString>
#include <QStringList>

namespace ddr {

// The DDR memory types of "<root>/ddrs/ddr.cfg": the names of the keys
// "ddr0", "ddr1" ... of group "ddrs", in order, up to the first absent key
// and never beyond "ddr99". A type's position is its type code.
QStringList read_type_list(const QString &root);

}  // namespace ddr

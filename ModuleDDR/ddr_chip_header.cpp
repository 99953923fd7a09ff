/*
 * Helpers that derive the fields of the 44-byte chip header from a chip file's name and settings,
 * then lay the header over the start of a family payload. chip_id packs the capacity, vendor and
 * type-flag codes into one id.
 */
#include "ddr_chip_header.h"

#include "BlockWriter.h"
#include "ModuleInterface.h"

bool ddr_chip_header::name_from_file(const QByteArray &file_name, QByteArray *name) {
  if (file_name.size() < 4) return false;
  *name = file_name.size() <= kNameSize ? file_name.left(file_name.size() - 4) : file_name.left(kNameSize);
  return true;
}

quint32 ddr_chip_header::capacity_code(quint32 cs0_size, quint32 cs1_size) {
  // The sum of both chip sizes in MiB. Example: 64 MiB on each chip select gives 128, so the code
  // is 1.
  const quint32 mib = (cs0_size + cs1_size) >> 20;
  switch (mib) {
    case 8: return 6;
    case 16: return 5;
    case 32: return 3;
    case 64: return 2;
    case 128: return 1;
    case 256: return 0;
    case 512: return 4;
    case 1024: return 7;
    default:
      gmi_debug(QStringLiteral("Not found ddr capacity:%1").arg(mib));
      return 0;
  }
}

quint32 ddr_chip_header::vendor_code(const QString &vendor) {
  static const char *const kVendors[] = {"WINBOND", "ESMT", "NANYA", "UNILC", "ZENTEL", "PMD"};
  // A vendor's position in this list is its code, so WINBOND and an unknown vendor both give 0.
  for (quint32 i = 0; i < 6; ++i)
    if (vendor.compare(QLatin1String(kVendors[i]), Qt::CaseInsensitive) == 0) return i;
  return 0;
}

void ddr_chip_header::type_of(TypeTable table, const QString &type_name, int type_number, quint32 *flag,
                              quint32 *code) {
  struct row {
    const char *name;
    quint32 flag;
    quint32 code;
  };
  static const row kInnophy[] = {{"lpddr3", 1, 3}, {"lpddr2", 0, 2}, {"ddr3", 2, 0}, {"ddr2", 3, 4}};
  static const row kR3900[] = {{"lpddr2", 0, 2}, {"ddr2", 1, 4}};
  // Any table other than R3900 selects the Innophy rows.
  const row *rows = table == TypeTable::R3900 ? kR3900 : kInnophy;
  const int count = table == TypeTable::R3900 ? 2 : 4;
  for (int i = 0; i < count; ++i) {
    if (type_name.compare(QLatin1String(rows[i].name), Qt::CaseInsensitive) == 0) {
      *flag = rows[i].flag;
      *code = rows[i].code;
      return;
    }
  }
  gmi_debug(QStringLiteral("Not found ddr type:%1").arg(type_name));
  *flag = 0;
  *code = quint32(type_number);
}

void ddr_chip_header::write_into(QByteArray &payload) const {
  QByteArray head;
  BlockWriter w(head);
  const QByteArray field = name.left(kNameSize);
  w.bytes(field);
  // The name is padded with zeros to exactly 32 bytes, so id lands at offset 32, type at 36 and
  // ddrfreq at 40.
  w.zeros(kNameSize - field.size());
  w.u32(id);
  w.u32(type);
  w.u32(ddrfreq);
  // A shorter payload is first grown to 44 bytes, so the head always replaces bytes 0 to 43. Any
  // bytes after 44 are kept.
  if (payload.size() < kSize) payload.resize(kSize);
  payload.replace(0, kSize, head);
}

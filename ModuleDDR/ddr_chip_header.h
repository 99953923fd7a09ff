#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The 44-byte head of the R5200, R5800 and R3900 DDR structs: the chip's
// name, its 16-bit id (capacity, vendor and type), its DDR type code and the
// DDR frequency.
class ddr_chip_header {
 public:
  static constexpr int kSize = 44;
  static constexpr int kNameSize = 32;

  // Which type table applies: the R5200/R5800 one or the R3900 one.
  enum class TypeTable { Innophy, R3900 };

  QByteArray name;  // at most 32 bytes
  quint32 id = 0;
  quint32 type = 0;
  quint32 ddrfreq = 0;

  // The name field for a chip file name (UTF-8 bytes): up to 32 bytes the
  // name without its last four bytes (".cfg"), longer names their first 32
  // bytes. False for a name of fewer than four bytes.
  static bool name_from_file(const QByteArray &file_name, QByteArray *name);
  // Capacity code from the two chip sizes in bytes; 0 and a debug-log line
  // for a total that is not in the table.
  static quint32 capacity_code(quint32 cs0_size, quint32 cs1_size);
  // Vendor code from the chip file's vendor text (ignoring case); 0 for an
  // absent or unknown vendor.
  static quint32 vendor_code(const QString &vendor);
  // Type flag and type code from the type name of current_type; an unknown
  // name gives flag 0, the type number as code and a debug-log line.
  static void type_of(TypeTable table, const QString &type_name, int type_number, quint32 *flag,
                      quint32 *code);
  // (capacity | vendor << 3 | flag << 6) & 0xFFFF.
  static quint32 chip_id(quint32 capacity, quint32 vendor, quint32 flag) {
    return (capacity | (vendor << 3) | (flag << 6)) & 0xFFFFu;
  }

  // Writes the 44 bytes little-endian over the start of `payload`.
  void write_into(QByteArray &payload) const;
};

/*
 * Exports the chip and the partition table that the burn would write to a NOR board as two files:
 * norinfo.h with C initialisers and norinfo.json. export_norinfo looks up the chip by id and has
 * spinor_manage build the parameter block. norinfo_data::from_block decodes that block at fixed
 * byte offsets. The header and JSON builders render the same decoded data, and write_norinfo_files
 * writes the header first. When the JSON file fails, it puts the former header back or removes the
 * new one.
 */
#include "norinfo_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QVector>

#include <cstdio>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "SfcKeys.h"
#include "nor_param_block.h"
#include "sfc_logging.h"
#include "spinor_manage.h"
#include "DurableWrite.h"

namespace {
// Offsets inside nor_param_block.
constexpr int kChip = 8;
// Partition entries of 48 bytes start at 148; the 480 bytes up to the count at 628 hold ten of
// them. The private data follows the count's four bytes, at 632.
constexpr int kPartitions = 148;
constexpr int kPartitionCount = kPartitions + 480;
constexpr int kPrivate = 632;
constexpr int kNameWidth = 32;
constexpr int kPartitionSize = 48;

const char *const kCommandNames[7] = {"read_standard", "read_quad", "write_standard", "write_quad",
                                      "sector_erase",  "wr_en",     "en4byte"};
// The header aligns the command initialisers on one column.
const char *const kCommandLabels[7] = {"read_standard ", "read_quad     ", "write_standard", "write_quad    ",
                                       "sector_erase  ", "wr_en         ", "en4byte       "};
const char *const kStatusNames[3] = {"quad_set", "quad_get", "busy"};
const char *const kStatusLabels[3] = {"quad_set", "quad_get", "busy    "};

quint32 u8_at(const QByteArray &b, int at) { return quint8(b.at(at)); }
// Low byte first: bytes 0x34, 0x12 read as 0x1234.
quint32 u16_at(const QByteArray &b, int at) { return quint8(b.at(at)) | (quint32(quint8(b.at(at + 1))) << 8); }
quint32 u32_at(const QByteArray &b, int at) { return BlockWriter::get_u32(b, at); }

// Takes the 32-byte field up to its first zero byte; a name that fills all 32 bytes is taken
// whole.
QByteArray name_at(const QByteArray &b, int at) {
  const QByteArray field = b.mid(at, kNameWidth);
  const int end = field.indexOf('\0');
  return end < 0 ? field : field.left(end);
}

QByteArray hex(quint32 v) { return QByteArray::number(v, 16); }
QByteArray dec(quint32 v) { return QByteArray::number(v); }

// The bytes as the contents of a C string literal: quotes and backslashes
// escaped, control bytes as three-digit octal escapes.
QByteArray c_string(const QByteArray &bytes) {
  QByteArray out;
  for (const char ch : bytes) {
    const quint8 c = quint8(ch);
    if (c == '"' || c == '\\') {
      out.append('\\').append(ch);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out.append(esc);
    } else {
      out.append(ch);
    }
  }
  return out;
}

QString hex_text(quint32 v) { return QStringLiteral("0x") + QString::number(v, 16); }
// Integers are written whole: every field is an unsigned 32-bit number.
QJsonValue integer(quint32 v) { return QJsonValue(qint64(v)); }

// The number fields of a command, a status access or the chip, by their
// names in both files, in the header's order.
using named_numbers = QVector<QPair<const char *, quint32>>;

named_numbers fields_of(const norinfo_data::command &c) {
  return {{"cmd", c.cmd},
          {"dummy_byte", c.dummy_byte},
          {"addr_nbyte", c.addr_nbyte},
          {"transfer_mode", c.transfer_mode}};
}

named_numbers fields_of(const norinfo_data::status_access &s) {
  return {{"cmd", s.cmd}, {"bit_shift", s.bit_shift}, {"mask", s.mask},
          {"val", s.val}, {"len", s.len},             {"dummy", s.dummy}};
}

// The chip's numbers after its commands and status accesses.
named_numbers chip_numbers(const norinfo_data &d) {
  return {{"quad_ops_mode", d.quad_ops_mode}, {"addr_ops_mode", d.addr_ops_mode}, {"tCHSH", d.tCHSH},
          {"tSLCH", d.tSLCH},                 {"tSHSL_RD", d.tSHSL_RD},           {"tSHSL_WR", d.tSHSL_WR},
          {"chip_size", d.chip_size},         {"page_size", d.page_size},         {"erase_size", d.erase_size},
          {"chip_erase_cmd", d.chip_erase_cmd}};
}

// Command bytes ("cmd", "chip_erase_cmd") are written in hexadecimal, in the
// JSON file as a text.
bool is_command(const char *name) { return QByteArray(name).endsWith("cmd"); }

// A command or status access as a C initialiser, every field in hexadecimal.
QByteArray c_initialiser(const named_numbers &fields) {
  // Digits carry no padding, e.g. {.cmd=0x3,.dummy_byte=0x0,.addr_nbyte=0x3,.transfer_mode=0x0}.
  QByteArrayList parts;
  for (const auto &f : fields) parts << QByteArray(".") + f.first + "=0x" + hex(f.second);
  return "{" + parts.join(',') + "}";
}

QJsonValue json_value(const QPair<const char *, quint32> &field) {
  return is_command(field.first) ? QJsonValue(hex_text(field.second)) : integer(field.second);
}

QJsonObject json_object(const named_numbers &fields) {
  QJsonObject o;
  for (const auto &f : fields) o.insert(QLatin1String(f.first), json_value(f));
  return o;
}

// 0 is PART_RW and 1 is PART_WO; any other value, such as 2 or 7, is written as PART_RO.
QString mask_flags_name(quint32 flags) {
  if (flags == 0) return QStringLiteral("PART_RW");
  if (flags == 1) return QStringLiteral("PART_WO");
  return QStringLiteral("PART_RO");
}

// Writes one exported file durably (see platform::write_file_durably).
bool write_export(const QString &target, const QByteArray &text) {
  // Only the file name is logged, behind "./", not the directory it goes to.
  qCDebug(lcSfc).noquote() << "export path:" << QStringLiteral("./") + QFileInfo(target).fileName();
  QString why;
  if (platform::write_file_durably(target, text, &why)) return true;
  qCWarning(lcSfc).noquote() << why;
  return false;
}
}  // namespace

// Refuses a block of the wrong size, with the wrong magic, or with a count above the partition
// maximum before decoding anything. *out is assigned only at the end, so a refused block leaves it
// as it was.
bool norinfo_data::from_block(const QByteArray &b, norinfo_data *out) {
  if (b.size() != nor_param_block::kSize || u32_at(b, 0) != nor_param_block::kMagic) return false;
  const quint32 count = u32_at(b, kPartitionCount);
  if (count > quint32(nor_param_block::kMaxPartitions)) return false;
  norinfo_data d;
  d.name = name_at(b, kChip);
  d.id = u32_at(b, kChip + 32);
  for (int k = 0; k < 7; ++k) {
    // Seven 6-byte commands from byte 44: a 16-bit cmd and three single bytes, with the sixth byte
    // unread. The last one ends at 86, where the status accesses start.
    const int at = kChip + 36 + 6 * k;
    d.commands[k] = {u16_at(b, at), u8_at(b, at + 2), u8_at(b, at + 3), u8_at(b, at + 4)};
  }
  for (int k = 0; k < 3; ++k) {
    // Three 8-byte status accesses from byte 86: a 16-bit cmd and five single bytes, with the
    // eighth byte unread. They end at 110, where quad_ops_mode sits.
    const int at = kChip + 78 + 8 * k;
    d.status[k] = {u16_at(b, at),     u8_at(b, at + 2), u8_at(b, at + 3),
                   u8_at(b, at + 4),  u8_at(b, at + 5), u8_at(b, at + 6)};
  }
  d.quad_ops_mode = u16_at(b, kChip + 102);
  d.addr_ops_mode = u16_at(b, kChip + 104);
  // Bytes 114 and 115, between addr_ops_mode and tCHSH, are not read.
  d.tCHSH = u32_at(b, kChip + 108);
  d.tSLCH = u32_at(b, kChip + 112);
  d.tSHSL_RD = u32_at(b, kChip + 116);
  d.tSHSL_WR = u32_at(b, kChip + 120);
  d.chip_size = u32_at(b, kChip + 124);
  d.page_size = u32_at(b, kChip + 128);
  d.erase_size = u32_at(b, kChip + 132);
  d.chip_erase_cmd = u8_at(b, kChip + 136);
  for (quint32 i = 0; i < count; ++i) {
    // Partition i starts at 148 + 48 * i (i = 2 gives 244): a 32-byte name, then four 32-bit
    // values at +32, +36, +40 and +44.
    const int at = kPartitions + kPartitionSize * int(i);
    d.partitions.append({name_at(b, at), u32_at(b, at + 32), u32_at(b, at + 36), u32_at(b, at + 40),
                         u32_at(b, at + 44)});
  }
  d.fs_erase_size = u32_at(b, kPrivate);
  d.uk_quad = u8_at(b, kPrivate + 4);
  *out = d;
  return true;
}

// Command and status names use the padded labels so that their "=" line up. Chip numbers whose
// name ends in "cmd" are written in hexadecimal and the others in decimal. Partitions are listed
// in block order, followed by their count.
QByteArray norinfo_header_text(const norinfo_data &d) {
  QByteArray t;
  t += "#ifndef NORINFO_H\n#define NORINFO_H\n\n\n";
  t += "struct spi_nor_info builtin_spi_nor_info ={\n";
  t += "\t.name = \"" + c_string(d.name) + "\",\n";
  t += "\t.id = 0x" + hex(d.id) + ",\n";
  for (int k = 0; k < 7; ++k)
    t += QByteArray("\t.") + kCommandLabels[k] + "=" + c_initialiser(fields_of(d.commands[k])) + ",\n";
  for (int k = 0; k < 3; ++k)
    t += QByteArray("\t.") + kStatusLabels[k] + "=" + c_initialiser(fields_of(d.status[k])) + ",\n";
  for (const auto &f : chip_numbers(d))
    t += QByteArray("\t.") + f.first + "=" + (is_command(f.first) ? "0x" + hex(f.second) : dec(f.second)) + ",\n";
  t += "};\n\n";
  t += "struct norflash_partitions builtin_norflash_partitions={\n";
  t += "\t{\n";
  for (const norinfo_data::partition &p : d.partitions)
    t += "\t\t{.name=\"" + c_string(p.name) + "\",.size=0x" + hex(p.size) + ",.offset=0x" + hex(p.offset) +
         ",.mask_flags=" + dec(p.mask_flags) + ",.manager_mode=" + dec(p.manager_mode) + "},\n";
  t += "\t},\n";
  t += "\t.num_partition_info=" + dec(quint32(d.partitions.size())) + ",\n";
  t += "};\n\n";
  t += "struct nor_private_data buildin_pri_data={\n";
  t += "\t.fs_erase_size=" + dec(d.fs_erase_size) + ",\n";
  t += "\t.uk_quad=" + dec(d.uk_quad) + ",\n";
  t += "};\n\n";
  t += "#endif //NORINFO_H\n";
  return t;
}

QByteArray norinfo_json_text(const norinfo_data &d) {
  QJsonObject chip;
  // Names are bytes in the block; the JSON file gets them decoded from the local 8-bit encoding,
  // while the header keeps them as escaped bytes.
  chip.insert(QStringLiteral("name"), QString::fromLocal8Bit(d.name));
  chip.insert(QStringLiteral("id"), hex_text(d.id));
  for (int k = 0; k < 7; ++k) chip.insert(QLatin1String(kCommandNames[k]), json_object(fields_of(d.commands[k])));
  for (int k = 0; k < 3; ++k) chip.insert(QLatin1String(kStatusNames[k]), json_object(fields_of(d.status[k])));
  for (const auto &f : chip_numbers(d)) chip.insert(QLatin1String(f.first), json_value(f));

  QJsonArray tables;
  for (const norinfo_data::partition &p : d.partitions) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), QString::fromLocal8Bit(p.name));
    o.insert(QStringLiteral("offset"), hex_text(p.offset));
    o.insert(QStringLiteral("size"), hex_text(p.size));
    o.insert(QStringLiteral("mask_flags"), mask_flags_name(p.mask_flags));
    o.insert(QStringLiteral("manager_mode"), integer(p.manager_mode));
    tables.append(o);
  }

  QJsonObject privates;
  privates.insert(QStringLiteral("fs_erase_size"), integer(d.fs_erase_size));
  privates.insert(QStringLiteral("uk_quad"), integer(d.uk_quad));

  QJsonObject norflash;
  // The chip object is keyed by its own id as hexadecimal text, e.g. "0xc84017", under "norflash".
  norflash.insert(hex_text(d.id), chip);
  QJsonObject root;
  root.insert(QStringLiteral("norflash"), norflash);
  root.insert(QStringLiteral("partitions"), QJsonObject{{QStringLiteral("tables"), tables}});
  root.insert(QStringLiteral("privates"), privates);
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// An existing header that cannot be read refuses the export before either file is touched, since
// it could not be put back later.
norinfo_export_result write_norinfo_files(const QString &dir, const norinfo_data &data) {
  const QString header_path = QDir(dir).filePath(QStringLiteral("norinfo.h"));
  const QString json_path = QDir(dir).filePath(QStringLiteral("norinfo.json"));
  // Keep the former header so that it can be put back when the JSON file
  // cannot be written: the two files always describe the same chip.
  QFile old(header_path);
  const bool had_header = old.exists();
  QByteArray old_text;
  if (had_header) {
    if (!old.open(QIODevice::ReadOnly)) return norinfo_export_result::header_error;
    old_text = old.readAll();
    old.close();
  }
  // The header is written first; if it fails, the JSON file is not attempted.
  if (!write_export(header_path, norinfo_header_text(data))) return norinfo_export_result::header_error;
  if (!write_export(json_path, norinfo_json_text(data))) {
    if (had_header) {
      QString why;
      if (!platform::write_file_durably(header_path, old_text, &why))
        qCWarning(lcSfc).noquote() << "could not put back" << header_path << why;
    } else {
      // With no former header, the newly written one is removed so that no header exists without
      // its JSON file.
      QFile::remove(header_path);
    }
    return norinfo_export_result::json_error;
  }
  return norinfo_export_result::done;
}

// A refused lookup returns bad_chip and fills record with the group name of the refused record in
// brackets, and reason with the refusal; both pointers may be null. Every other lookup outcome
// goes on to the block build.
norinfo_export_result export_norinfo(INIArgument &chips, INIArgument &board, quint32 id, const QString &dir,
                                     QString *record, QString *reason) {
  nor_chip_record chip;
  int index = -1;
  QString why;
  if (spinor_manage::find_chip(chips, id, &chip, &index, &why) == spinor_manage::lookup::refused) {
    if (record != nullptr) *record = QStringLiteral("[%1]").arg(sfc_keys::nor_record_group(index));
    if (reason != nullptr) *reason = why;
    return norinfo_export_result::bad_chip;
  }
  spinor_manage builder;
  QByteArray block;
  // A negative result from the build is bad_board. A build that places no chip is no_chip, and a
  // block that does not decode is also bad_board.
  if (builder.build_nor_block(chips, board, &id, block, 1) < 0) return norinfo_export_result::bad_board;
  if (!builder.has_chip()) return norinfo_export_result::no_chip;
  norinfo_data data;
  if (!norinfo_data::from_block(block, &data)) return norinfo_export_result::bad_board;
  return write_norinfo_files(dir, data);
}

/*
 * Checks a NOR chip record, given as its 59 text fields, before the editor writes it. Shape and
 * per-field checks come first: each number must parse in the base and fit the width that rule_of
 * gives its position. Only then does the burn's own parser see the record. Every refusal comes
 * back as one translated sentence that names the field through nor_record_titles().
 */
#include "nor_chip_database.h"

#include <QCoreApplication>

#include "nor_param_block.h"

namespace {
constexpr int kMaxNameBytes = 31;

// How a field of the record is read: its base and the largest value its
// place in the chip description holds. The name has base 0.
struct field_rule {
  int base;
  quint64 max;
};

// Maps a field position to its rule. Example: 13 (rs_cmd) gives (13-13)%4 == 0, so hexadecimal up
// to 0xffff, and 14 (rs_dummy_byte) is decimal up to 255. 41 (qs_cmd) is hexadecimal 16-bit, and
// 42 to 46 are decimal 8-bit. Fields 2 to 4 and 8 to 12 are decimal 32-bit.
field_rule rule_of(int field) {
  constexpr quint64 u8 = 0xFF, u16 = 0xFFFF, u32 = 0xFFFFFFFFu;
  switch (field) {
    case 0: return {0, 0};
    case 1: return {16, u32};
    case 5: return {16, u8};
    case 6:
    case 7: return {16, u16};
    default: break;
  }
  if (field <= 12) return {10, u32};  // sizes, block erase time, timings
  if (field <= 40) return (field - 13) % 4 == 0 ? field_rule{16, u16} : field_rule{10, u8};
  return (field - 41) % 6 == 0 ? field_rule{16, u16} : field_rule{10, u8};
}

// Uses the "SFCForm" context, so these messages are translated along with the form's own texts.
QString tr(const char *text) { return QCoreApplication::translate("SFCForm", text); }
}  // namespace

const QStringList &nor_record_titles() {
  static const QStringList titles = {
      "name", "id", "chip size", "page size", "erase size", "chip erase cmd", "quad ops mode", "addr ops mode",
      "block erase time", "tCHSH", "tSLCH", "tSHSL_RD", "tSHSL_WR",
      "rs_cmd", "rs_dummy_byte", "rs_addr_nbyte", "rs_transfer_mode",
      "rq_cmd", "rq_dummy_byte", "rq_addr_nbyte", "rq_transfer_mode",
      "ws_cmd", "ws_dummy_byte", "ws_addr_nbyte", "ws_transfer_mode",
      "wq_cmd", "wq_dummy_byte", "wq_addr_nbyte", "wq_transfer_mode",
      "se_cmd", "se_dummy_byte", "se_addr_nbyte", "se_transfer_mode",
      "we_cmd", "we_dummy_byte", "we_addr_nbyte", "we_transfer_mode",
      "eb_cmd", "eb_dummy_byte", "eb_addr_nbyte", "eb_transfer_mode",
      "qs_cmd", "qs_bit", "qs_mask", "qs_val", "qs_len", "qs_dummy",
      "qg_cmd", "qg_bit", "qg_mask", "qg_val", "qg_len", "qg_dummy",
      "bs_cmd", "bs_bit", "bs_mask", "bs_val", "bs_len", "bs_dummy"};
  return titles;
}

QString nor_record_problem(const QStringList &fields) {
  // The count is checked first, so nor_record_titles().at(i) below never runs past the 59 titles.
  if (fields.size() != nor_chip_record::kFields)
    return tr("the record has %1 fields, %2 expected").arg(fields.size()).arg(nor_chip_record::kFields);
  for (int i = 0; i < fields.size(); ++i) {
    const QString &f = fields.at(i);
    const QString title = nor_record_titles().at(i);
    // Fields are checked in order, and only the first problem found is returned.
    if (f.isEmpty()) return tr("%1 is empty").arg(title);
    if (f.contains(QLatin1Char(','))) return tr("%1 contains \",\"").arg(title);
    const field_rule r = rule_of(i);
    if (r.base == 0) {
      // The name is measured in bytes of the local 8-bit encoding, not in characters.
      const int bytes = f.toLocal8Bit().size();
      if (bytes > kMaxNameBytes) return tr("the name is %1 bytes long, at most %2 fit").arg(bytes).arg(kMaxNameBytes);
      continue;
    }
    bool ok = false;
    // A text starting with "-" is refused without parsing, because ok stays false. Otherwise it
    // must parse in its base and fit: "1ff" in a hexadecimal 8-bit field is 511 > 0xff, so it is
    // refused.
    const qulonglong v = f.trimmed().startsWith(QLatin1Char('-')) ? 0 : f.toULongLong(&ok, r.base);
    if (!ok || v > r.max)
      return tr("%1 \"%2\" is not a %3 number from 0 to %4")
          .arg(title, f, r.base == 16 ? tr("hexadecimal") : tr("decimal"),
               r.base == 16 ? QStringLiteral("0x") + QString::number(r.max, 16) : QString::number(r.max));
  }
  nor_chip_record record;
  QString why;
  // The parsed record is thrown away; the parse is run only for its refusal reason.
  if (!nor_chip_record::parse(fields, &record, &why)) return why;
  return QString();
}

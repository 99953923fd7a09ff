/*
 * Reads the board file's "mmc" group and packs it into a fixed-layout parameter block for the
 * second stage. The get_stage2_info method reads the scalar keys and, only when a mode needs one,
 * parses the erase, enhanced-area and partition lists through the helpers in the anonymous
 * namespace; any malformed list aborts with -1 before anything is written. It then writes the
 * block with BlockWriter, padding unused slots so the size does not depend on the item counts, and
 * stores it in m_block so the pointer it hands out stays valid. getInfo routes requests to it or
 * to the erase flag.
 */
#include "ModuleMMC.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QVector>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "MmcKeys.h"
#include "ModuleInterface.h"

Q_LOGGING_CATEGORY(lcMmc, "kilnar.mmc")

namespace {
// The module object, built during static initialization.
ModuleMMC g_module;

struct erase_range {
  quint64 start;
  quint64 end;
};

struct gpp_area {
  quint32 length_kib;
  quint32 type;  // 0 extended, 1 enhanced
  quint32 attribute;
};

// Offsets inside mmc_param_block.
constexpr int kEraseCount = 16;
// The dump's fixed offsets match the writer only while kMaxEraseRanges is 10: 24 + 16 * 10 = 184
// is where the enhanced-area fields start.
constexpr int kRanges = 24;
constexpr int kEnhancedArea = 184;
constexpr int kGppCount = 200;
constexpr int kGppAreas = 204;

quint64 hex64(const QString &text) {
  bool ok = false;
  const qulonglong v = text.toULongLong(&ok, 16);
  // Text that does not parse as hexadecimal reads as 0 rather than failing.
  return ok ? v : 0;
}

quint32 dec32(const QString &text) {
  bool ok = false;
  const uint v = text.toUInt(&ok, 10);
  return ok ? v : 0;
}

// A list value: items each ended by ";". An absent key reads as "-1", which
// holds no item.
QStringList list_items(INIArgument &board, QLatin1String key) {
  // "a,b;c,d;" splits into "a,b", "c,d" and an empty tail; the absent "-1" splits into just "-1",
  // so dropping the last part leaves no item.
  QStringList parts = ini::to_text(board.value(mmc_keys::kGroup, key)).split(QLatin1Char(';'));
  parts.removeLast();  // the text after the last ";" is no item
  return parts;
}

bool config_error(const QString &text) {
  qCWarning(lcMmc).noquote() << "[mmc]" << text;
  return false;
}

bool read_erase_ranges(INIArgument &board, QVector<erase_range> *out) {
  const QStringList items = list_items(board, mmc_keys::kEraseList);
  // Rejects too many ranges before any are parsed, since the block has only kMaxEraseRanges slots.
  if (items.size() > ModuleMMC::kMaxEraseRanges)
    return config_error(QStringLiteral("erase_list has %1 ranges, at most %2 fit")
                            .arg(items.size())
                            .arg(ModuleMMC::kMaxEraseRanges));
  for (const QString &item : items) {
    const QStringList f = item.split(QLatin1Char(','));
    if (f.size() < 2) return config_error(QStringLiteral("erase_list range \"%1\" needs start,end").arg(item));
    out->append({hex64(f.at(0)), hex64(f.at(1))});
  }
  return true;
}

bool read_enhanced_area(INIArgument &board, quint32 *start_kib, quint32 *length_kib) {
  const QVariant value = board.value(mmc_keys::kGroup, mmc_keys::kUdaForm);
  // An absent or empty list gives no area.
  if (value.type() != QVariant::String || value.toString().isEmpty()) return true;
  // Only the first item is used: "1024,2048;" gives start 1024 and length 2048 KiB.
  const QString item = value.toString().section(QLatin1Char(';'), 0, 0);
  const QStringList f = item.split(QLatin1Char(','));
  if (f.size() < 2) return config_error(QStringLiteral("uda_form area \"%1\" needs start,length").arg(item));
  *start_kib = dec32(f.at(0));
  *length_kib = dec32(f.at(1));
  return true;
}

bool read_gpp_areas(INIArgument &board, QVector<gpp_area> *out) {
  const QStringList items = list_items(board, mmc_keys::kGppForm);
  if (items.size() > ModuleMMC::kMaxGppAreas)
    return config_error(QStringLiteral("gpp_form has %1 partitions, at most %2 fit")
                            .arg(items.size())
                            .arg(ModuleMMC::kMaxGppAreas));
  for (const QString &item : items) {
    const QStringList f = item.split(QLatin1Char(','));
    if (f.size() < 2)
      return config_error(QStringLiteral("gpp_form partition \"%1\" needs length,type,attribute").arg(item));
    // The attribute starts at 0 so an enhanced partition writes a zero there.
    gpp_area a{dec32(f.at(0)), dec32(f.at(1)), 0};
    // An enhanced partition (type 1) has no attribute of its own.
    if (a.type != 1) {
      if (f.size() < 3)
        return config_error(QStringLiteral("gpp_form partition \"%1\" needs length,type,attribute").arg(item));
      a.attribute = dec32(f.at(2));
    }
    out->append(a);
  }
  return true;
}
}  // namespace

// The group name is what ModuleBase is built with; m_board points at the shared board
// configuration.
ModuleMMC::ModuleMMC() : ModuleBase(mmc_keys::kGroup), m_board(&board_config) { m_block.reserve(kBlockSize); }

// Creates the settings page when an editor is linked in.
void ModuleMMC::init() { initEditor(4); }

// The page and the data exist only for boards whose file has the "mmc" group.
bool ModuleMMC::isVisible() { return m_board->hasGroup(mmc_keys::kGroup); }

int ModuleMMC::get_erase_flag() { return ini::to_int(m_board->value(mmc_keys::kGroup, mmc_keys::kForceErase)); }

int ModuleMMC::get_stage2_info(void *out) {
  const int open_card = ini::to_int(m_board->value(mmc_keys::kGroup, mmc_keys::kOpenCard));
  const int mmc_erase = get_erase_flag();

  QVector<erase_range> ranges;
  // Ranges are parsed for any erase value other than 0 and kEraseAll, so an unknown value with a
  // bad list also fails here.
  if (mmc_erase != 0 && mmc_erase != mmc_keys::kEraseAll && !read_erase_ranges(*m_board, &ranges)) return -1;

  const int enhanced = ini::to_int(m_board->value(mmc_keys::kGroup, mmc_keys::kUdaEnhArea));
  quint32 start_kib = 0;
  quint32 length_kib = 0;
  // Any other nonzero value, kEnhancedArea included, reads uda_form; start and length stay 0 when
  // the list is empty or absent.
  if (enhanced == mmc_keys::kEnhancedMax)
    length_kib = 0xFFFFFFFFu;  // the largest enhanced area the device allows
  else if (enhanced != 0 && !read_enhanced_area(*m_board, &start_kib, &length_kib))
    return -1;

  const int create_gpp = ini::to_int(m_board->value(mmc_keys::kGroup, mmc_keys::kCreateGppArea));
  QVector<gpp_area> areas;
  if (create_gpp != 0 && !read_gpp_areas(*m_board, &areas)) return -1;

  // Built in a local buffer so a failure above leaves the previous m_block untouched.
  QByteArray block;
  block.reserve(kBlockSize);
  BlockWriter w(block);
  w.begin(kMagic);
  w.i32(open_card);
  w.i32(mmc_erase);
  w.u32(quint32(ranges.size()));
  // Pads the count so the 64-bit range fields start at offset 24.
  w.u32(0);
  for (const erase_range &r : ranges) {
    w.u64(r.start);
    w.u64(r.end);
  }
  // Each unused range slot is 16 zero bytes, keeping the enhanced fields at a fixed offset.
  w.zeros(16 * (kMaxEraseRanges - ranges.size()));
  w.i32(enhanced);
  w.u32(start_kib);
  w.u32(length_kib);
  w.i32(create_gpp);
  w.u32(quint32(areas.size()));
  for (const gpp_area &a : areas) {
    w.u32(a.length_kib);
    w.u32(a.type);
    w.u32(a.attribute);
  }
  // Each unused partition slot is 12 zero bytes.
  w.zeros(12 * (kMaxGppAreas - areas.size()));
  w.u32(0);
  w.finish();

  m_block = block;
  // The caller receives a pointer into m_block, valid until the next call rebuilds it.
  if (out != nullptr) *static_cast<const char **>(out) = m_block.constData();
  dump_param_block();
  return m_block.size();
}

void ModuleMMC::dump_param_block() {
  const QByteArray &b = m_block;
  auto u32 = [&b](int offset) { return BlockWriter::get_u32(b, offset); };
  // Each 64-bit value is read as two 32-bit words, the low word first.
  auto u64 = [&b](int offset) { return quint64(BlockWriter::get_u32(b, offset)) | (quint64(BlockWriter::get_u32(b, offset + 4)) << 32); };
  gmi_debug(QStringLiteral("mmc_erase = %1").arg(u32(12)));
  const quint32 ranges = u32(kEraseCount);
  gmi_debug(QStringLiteral("mmc_erase_range_count = %1").arg(ranges));
  for (quint32 i = 0; i < ranges; ++i) {
    gmi_debug(QStringLiteral("mmc_erase_range[%1].start = %2").arg(i).arg(u64(kRanges + 16 * int(i))));
    gmi_debug(QStringLiteral("mmc_erase_range[%1].end = %2").arg(i).arg(u64(kRanges + 16 * int(i) + 8)));
  }
  // create_gpp is written just before the partition count, so it sits 4 bytes earlier at 196.
  gmi_debug(QStringLiteral("create_gpp = %1").arg(u32(kGppCount - 4)));
  const quint32 areas = u32(kGppCount);
  gmi_debug(QStringLiteral("gpp area_range_count = %1").arg(areas));
  for (quint32 i = 0; i < areas; ++i) {
    const int at = kGppAreas + 12 * int(i);
    gmi_debug(QStringLiteral("gpp area_range[%1].length_kib = %2").arg(i).arg(u32(at)));
    gmi_debug(QStringLiteral("gpp area_range[%1].type = %2").arg(i).arg(u32(at + 4)));
    gmi_debug(QStringLiteral("gpp area_range[%1].attribute = %2").arg(i).arg(u32(at + 8)));
  }
  gmi_debug(QStringLiteral("mmc_enhanced_area = %1").arg(u32(kEnhancedArea)));
  gmi_debug(QStringLiteral("mmc_enhanced area_range.start_kib = %2").arg(u32(kEnhancedArea + 4)));
  gmi_debug(QStringLiteral("mmc_enhanced area_range.length_kib = %2").arg(u32(kEnhancedArea + 8)));
}

int ModuleMMC::getInfo(void *out, int type, void *arg) {
  // No request reads the extra argument.
  Q_UNUSED(arg)
  switch (type) {
    case INFO_STAGE2:
      return get_stage2_info(out);
    case INFO_ERASE:
      return get_erase_flag();
    default:
      // Request types other than the two handled go to unknownRequest.
      return unknownRequest(type);
  }
}

/*
 * Shared register computation for the innophy families, where an innophy_family value chooses the
 * R5200 or R5800 form of the address remap and MEMCFG. load_base_config reads the basic
 * configuration, chip sizes and timings, then builds the remap. calc_registers clears the register
 * set and fills the controller timing, the configuration, the PHY latencies and MEMCFG, in that
 * order; type classes extend the timing and PHY steps. fill_stage1_param writes a 44-byte zero
 * header, 30 words and the remap bytes, and dump_header_text reads the same layout back as #define
 * lines.
 */
#include "R5200_DDRBaseParam.h"

#include <QString>

#include <algorithm>
#include <utility>

#include "BlockWriter.h"
#include "DDRKeys.h"
#include "DDRBaseParam.h"
#include "ModuleInterface.h"
#include "ddr_util.h"

using ddr::cyc;
using ddr::set_bits;

namespace {

// {frequency in Hz, RL, WL}, looked up with twice the DDR frequency.
const quint32 kR5200Lpddr3[7][3] = {{333000000, 3, 1},   {800000000, 6, 3},   {1066000000, 8, 4},
                                    {1200000000, 9, 5},  {1333000000, 10, 6}, {1466000000, 11, 6},
                                    {1600000000, 12, 6}};
const quint32 kR5800Lpddr3[7][3] = {{333000000, 3, 1},   {800000000, 6, 3},   {1066000000, 8, 4},
                                    {1260000000, 9, 5},  {1333000000, 10, 6}, {1466000000, 11, 6},
                                    {1600000000, 12, 6}};

QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

}  // namespace

// The third value equals the bytes that fill_stage1_param writes: 44 + 30 × 4 + 20 = 184 for
// R5200, and 188 with 24 remap entries.
const innophy_family kR5200Family = {"r5200", 20, 184, kR5200Lpddr3, {0, 0, 0, 0, 2, 2, 0}};
const innophy_family kR5800Family = {"r5800", 24, 188, kR5800Lpddr3, {0, 0, 1, 0, 1, 0, 0}};

R5200_DDRBaseParam::R5200_DDRBaseParam(INIArgument *board, int type, const innophy_family &family)
    : DDRParamObject(board, type), m_family(family), m_where(where("ddr_base_param")) {}

// Location text for diagnostics, such as ModuleDDR\r5200_innophy\r5200_ddr_base_param.
QByteArray R5200_DDRBaseParam::where(const char *file) const {
  return QByteArray("ModuleDDR\\") + m_family.name + "_innophy\\" + m_family.name + "_" + file;
}

// Order matters. The remap and mode registers are cleared first, and the chip sizes exist before
// the remap, which reads cs1_size. load_timing_values runs before the remap so that type classes
// can build their mode registers there. The result is true only when no configuration error is
// recorded, including one set by an earlier step.
bool R5200_DDRBaseParam::load_base_config(INIArgument *board) {
  std::fill(std::begin(m_remap), std::end(m_remap), quint8(0));
  m_mr = innophy_mode_registers();
  if (!read_basic_config(board)) return false;
  ddr_basic_config &c = m_basic;
  // Without chip select 1, its geometry is zeroed so that stale column and row counts reach
  // neither chip_size nor CFG.
  if (c.cs1 == 0) {
    c.COL1 = 0;
    c.ROW1 = 0;
  }
  const quint32 banks = c.bank8 != 0 ? 8u : 4u;
  if (!chip_size("chip select 0", c.cs0, c.COL, c.ROW, banks, &c.cs0_size)) return false;
  if (!chip_size("chip select 1", c.cs1, c.COL1, c.ROW1, banks, &c.cs1_size)) return false;
  load_timing_values();
  if (!calc_remap())
    set_config_error(QStringLiteral("the address remap of %1 rows, %2 columns, bank8 %3, cs0 %4, cs1 %5 and dw32 %6 "
                                    "does not fit its %7 entries")
                         .arg(c.ROW).arg(c.COL).arg(c.bank8).arg(c.cs0).arg(c.cs1).arg(c.dw32)
                         .arg(m_family.remap_entries));
  return config_error().isEmpty();
}

bool R5200_DDRBaseParam::calc_remap() {
  std::fill(std::begin(m_remap), std::end(m_remap), quint8(0));
  const ddr_basic_config &c = m_basic;
  if (m_family.remap_entries == 20) {
    // The bank and chip-select bits move down to just above bit 12 + the
    // column bits, as in the R3400 family.
    return DDRBaseParam::remap20(c, c.bank8 == 1 ? 3 : 2, m_remap);
  }
  // R5800: 24 entries, entry k for address bit 8 + k; the bank and
  // chip-select bits move from above the row bits to just above the columns.
  if (c.cs1_size != 0 && c.cs1_size != c.cs0_size) return true;
  // Two chip selects of different sizes return before this point, leaving the table all zero and
  // reporting success.
  quint8 a[24];
  for (int k = 0; k < 24; ++k) a[k] = quint8(k);
  // Traced: ROW 14, COL 10, dw32 1, bank8 1, cs0 1 and cs1 0 give w 2, n 3, m 12 and start 18.
  // Entries 18-20 then swap with entries 4-6, that is, address bits 26-28 with bits 12-14.
  const qint32 w = c.dw32 == 1 ? 2 : 1;
  const qint32 n = c.cs0 + c.cs1 + 2 - (c.bank8 != 1 ? 1 : 0);
  // m is COL + w but never below 8, so the lower swap range starts at entry 0 or above.
  const qint32 m = quint32(c.COL + w) > 8u ? c.COL + w : 8;
  const qint32 start = c.ROW + c.COL + w - 8;
  if (n > 0) {
    // If either range leaves the 24 entries, the method fails and load_base_config records a
    // configuration error.
    if (start < 0 || start + n - 1 > 23 || m - 8 < 0 || m - 8 + n - 1 > 23) return false;
    for (qint32 j = 0; j < n; ++j) std::swap(a[start + j], a[m - 8 + j]);
  }
  std::copy(a, a + 24, m_remap);
  return true;
}

// The base timing step runs first because the type overrides read its latency fields back. Errors
// from every step are ORed together; calc_memcfg adds none.
int R5200_DDRBaseParam::calc_registers() {
  m_reg = innophy_ddr_registers();
  int err = calc_ddrc_timing();
  err |= calc_ddrc_config();
  err |= calc_ddrp_timing();
  calc_memcfg();
  return err;
}

// R5200 (20 entries) uses a two-bit type code with BL in bit 4; R5800 uses a three-bit code, BL in
// bit 3, bit 6 clear and bit 7 set. Type 1, or any BL other than 4 or 8, leaves those bits at the
// zero that calc_registers reset them to.
void R5200_DDRBaseParam::calc_memcfg() {
  const qint32 type = m_basic.type;
  if (m_family.remap_entries == 20) {
    switch (type) {
      case 0: set_bits(m_reg.MEMCFG, 0, 1, 0); break;  // DDR3
      case 2: set_bits(m_reg.MEMCFG, 0, 1, 3); break;  // LPDDR2
      case 3: set_bits(m_reg.MEMCFG, 0, 1, 2); break;  // LPDDR3
      case 4: set_bits(m_reg.MEMCFG, 0, 1, 1); break;  // DDR2
      default: break;
    }
    if (m_basic.BL == 4) set_bits(m_reg.MEMCFG, 4, 4, 0);
    if (m_basic.BL == 8) set_bits(m_reg.MEMCFG, 4, 4, 1);
    return;
  }
  switch (type) {
    case 0: set_bits(m_reg.MEMCFG, 0, 2, 2); break;  // DDR3
    case 2: set_bits(m_reg.MEMCFG, 0, 2, 1); break;  // LPDDR2
    case 3: set_bits(m_reg.MEMCFG, 0, 2, 3); break;  // LPDDR3
    case 4: set_bits(m_reg.MEMCFG, 0, 2, 0); break;  // DDR2
    default: break;
  }
  if (m_basic.BL == 4) set_bits(m_reg.MEMCFG, 3, 3, 0);
  if (m_basic.BL == 8) set_bits(m_reg.MEMCFG, 3, 3, 1);
  set_bits(m_reg.MEMCFG, 6, 6, 0);
  set_bits(m_reg.MEMCFG, 7, 7, 1);
}

int R5200_DDRBaseParam::calc_ddrc_config() {
  const ddr_basic_config &c = m_basic;
  int err = 0;
  quint32 cfg = 0;
  // CFG holds the chip-select enables, chip ODT when the board key is positive, and the type code
  // in bits 3-5. Then come bank8, COL and ROW − 4 for each chip select, three bits each; ROW 13
  // stores 1.
  set_bits(cfg, 0, 0, quint32(c.cs0) & 1u);
  set_bits(cfg, 1, 1, quint32(c.cs1) & 1u);
  set_bits(cfg, 2, 2, board_int(m_board, ddr_keys::kGroup, ddr_keys::kChipOdt) > 0 ? 1 : 0);
  switch (c.type) {
    case 0: set_bits(cfg, 3, 5, 6); break;
    case 1: set_bits(cfg, 3, 5, 3); break;
    case 2:
    case 3: set_bits(cfg, 3, 5, 5); break;
    case 4: set_bits(cfg, 3, 5, 4); break;
    default:
      report_param_error("type", "don't support the ddr type.!");
      err = 1;
  }
  set_bits(cfg, 9, 9, quint32(c.bank8) & 1u);
  set_bits(cfg, 10, 12, quint32(c.COL) & 7u);
  set_bits(cfg, 13, 15, quint32(c.ROW - 4) & 7u);
  set_bits(cfg, 25, 25, quint32(c.bank8) & 1u);
  set_bits(cfg, 26, 28, quint32(c.COL1) & 7u);
  set_bits(cfg, 29, 31, quint32(c.ROW1 - 4) & 7u);
  m_reg.CFG = cfg;
  m_reg.CTRL = 0x0000B092;
  m_reg.HREGPRO = 1;
  m_reg.PREGPRO = 1;
  m_reg.CGUC0 = 0x11111111;
  m_reg.CGUC1 = 0x00000113;

  const quint32 s0 = c.cs0_size;
  const quint32 s1 = c.cs1_size;
  const quint32 total = s0 + s1;
  // m turns a size into an 8-bit mask in 16 MiB units: 256 MiB (0x10000000) gives 16, then 15, and
  // ~15 & 0xFF = 0xF0. A size of 0 gives 0.
  auto m = [](quint32 x) { return ~((x >> 24) - 1u) & 0xFFu; };
  // Up to 512 MiB in all, chip select 0 sits at base 0x20 and chip select 1 directly after it: two
  // 256 MiB chips give MMAP0 0x20F0 and MMAP1 0x30F0.
  if (total <= 0x20000000u) {
    m_reg.MMAP0 = (0x20u << 8) | m(s0);
    m_reg.MMAP1 = (((s0 + 0x20000000u) >> 24) << 8) | m(s1);
  } else if (s1 == 0) {
    // A single chip over 512 MiB takes the mask of twice its size at base 0, and MMAP1 gets
    // 0xFF00.
    m_reg.MMAP0 = ~(((2u * s0) >> 24) - 1u) & 0xFFu;
    m_reg.MMAP1 = 0xFF00;
  } else {
    // Two chips over 512 MiB in all: both masks are ANDed with the inverted total in 16 MiB units,
    // and chip select 1's base is its own size in those units.
    const quint32 n = ~(total >> 24);
    m_reg.MMAP0 = m(s0) & n & 0xFFu;
    m_reg.MMAP1 = ((s1 >> 24) << 8) | (m(s1) & n & 0xFFu);
  }
  return err;
}

// Each base timing is converted to cycles, checked and written to its field. TIMING1 and TIMING2
// bits 0-5 hold WL and RL, which the type classes read back.
int R5200_DDRBaseParam::calc_ddrc_timing() {
  int err = 0;
  const ddr_base_timings &t = m_t;
  const char *w = m_where.constData();
  innophy_ddr_registers &r = m_reg;
  qint32 v = cyc(t.tWR, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING1, 8, 13, quint32(v));
  v = cyc(t.WL, m_tck);
  err |= check_range(v, 0, 127, "WL");
  set_bits(r.TIMING1, 0, 5, quint32(v));
  v = cyc(t.RL, m_tck);
  err |= check_range(v, 0, 127, "tRL");
  set_bits(r.TIMING2, 0, 5, quint32(v));
  v = cyc(t.tRCD, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING3, 16, 21, quint32(v));
  v = cyc(t.tRP, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING3, 0, 5, quint32(v));
  set_bits(r.TIMING3, 24, 26, 3);
  v = cyc(t.tRAS, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING4, 8, 13, quint32(v));
  v = cyc(t.tRRD, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING4, 0, 5, quint32(v));
  v = cyc(t.tRC, m_tck);
  err |= printed_check(v, 0, 255, w, __LINE__);
  set_bits(r.TIMING4, 16, 22, quint32(v));
  v = cyc(t.tCKE, m_tck);
  err |= printed_check(v, 0, 31, w, __LINE__);
  set_bits(r.TIMING5, 0, 3, quint32(v));
  v = cyc(t.tXP, m_tck);
  // A tXP of zero cycles is raised to 1 without a check.
  if (v == 0) {
    v = 1;
  } else {
    err |= printed_check(v, 0, 31, w, __LINE__);
  }
  set_bits(r.TIMING5, 4, 7, quint32(v));

  // Refresh: tREFI in clocks divided by (16 << d), the smallest d that
  // brings the count to 255 or below.
  const qint32 q = qint32(m_tck == 0 ? 0u : t.tREFI / m_tck);
  if (q < 0) {
    report_param_error("tREFI", "too small for Controller");
    err = 1;
  }
  // An m_tck of zero gives q 0 instead of dividing. Traced: q 7800 gives a count of 487, which is
  // too large, so d becomes 1 and the count 7800 / 32 = 243; REFCNT then holds 243 from bit 16 and
  // d from bit 1.
  qint32 d = 0;
  qint32 count = q / 16;
  while (count > 255) {
    ++d;
    count = q / (16 << d);
  }
  if (d > 7) {
    report_param_error("tREFI", "div too large for Controller");
    err = 1;
  }
  err |= printed_check(count, 0, 511, w, __LINE__);
  r.REFCNT = (quint32(count) << 16) | (quint32(d) << 1) | 0x40000081u;

  // Self-refresh entry count: tRFC in units of two clocks.
  qint32 h = ddr::cyc_units(t.tRFC, m_tck, 2);
  // A negative count is clamped to 0 and one above 511 sets the error; only the low eight bits
  // reach AUTOSR_CNT bits 24-31.
  if (h < 0) h = 0;
  if (h > 511) {
    ddr::print("timing too big and check %s %d!\n", w, __LINE__);
    err = 1;
  }
  r.AUTOSR_CNT = ((quint32(h) & 0xFFu) << 24) | 0x101u;
  r.AUTOSR_EN = board_int(m_board, ddr_keys::kGroup, ddr_keys::kAutoSr) > 0 ? 1u : 0u;
  return err;
}

// The base PHY latencies are the WL and RL cycle counts; the DDR2 and DDR3 classes replace this
// step with calc_ddrp_latencies.
int R5200_DDRBaseParam::calc_ddrp_timing() {
  int err = 0;
  const qint32 cwl = cyc(m_t.WL, m_tck);
  err |= printed_check(cwl, 0, 31, m_where.constData(), __LINE__);
  m_reg.PHY_CWL = quint32(cwl);
  const qint32 cl = cyc(m_t.RL, m_tck);
  err |= printed_check(cl, 0, 511, m_where.constData(), __LINE__);
  m_reg.PHY_CL = quint32(cl);
  return err;
}

// Stores the given values without checks and always returns 0.
int R5200_DDRBaseParam::calc_ddrp_latencies(quint32 cl, quint32 cwl) {
  m_reg.PHY_CL = cl;
  m_reg.PHY_CWL = cwl;
  return 0;
}

// Byte layout: 44 zero bytes, the 30 words in the order below, then one byte per remap entry.
// dump_header_text reads word 11 as CFG and word 41 as the first remap word, so the two lists must
// stay in step.
void R5200_DDRBaseParam::fill_stage1_param(QByteArray &out) const {
  BlockWriter w(out);
  w.zeros(44);  // ddr_chip_header, written by the DDR module
  const innophy_ddr_registers &r = m_reg;
  for (quint32 v : {r.CFG, r.CTRL, r.DLMR, r.DDLP, r.MMAP0, r.MMAP1, r.REFCNT, r.TIMING1, r.TIMING2, r.TIMING3,
                    r.TIMING4, r.TIMING5, r.AUTOSR_CNT, r.AUTOSR_EN, r.HREGPRO, r.PREGPRO, r.CGUC0, r.CGUC1,
                    r.MEMCFG, r.PHY_CL, r.PHY_CWL, m_mr.MR0, m_mr.MR1, m_mr.MR2, m_mr.MR3, m_mr.MR10, m_mr.MR11,
                    m_mr.MR63, m_basic.cs0_size, m_basic.cs1_size})
    w.u32(v);
  for (int k = 0; k < m_family.remap_entries; ++k) w.u8(m_remap[k]);
}

void R5200_DDRBaseParam::dump_header_text(const QByteArray &payload) const {
  // A payload shorter than stage1_size prints nothing.
  if (payload.size() < stage1_size()) return;
  auto word = [&payload](int i) { return BlockWriter::get_u32(payload, 4 * i); };
  struct line {
    const char *name;
    const char *separator;
    int tabs;
  };
  static const line kLines[] = {
      {"DDRC_CFG_VALUE", " ", 3},        {"DDRC_CTRL_VALUE", " ", 3},      {"DDRC_DLMR_VALUE", " ", 3},
      {"DDRC_DDLP_VALUE", " ", 3},       {"DDRC_MMAP0_VALUE", " ", 2},     {"DDRC_MMAP1_VALUE", " ", 2},
      {"DDRC_REFCNT_VALUE", " ", 2},     {"DDRC_TIMING1_VALUE", " ", 2},   {"DDRC_TIMING2_VALUE", " ", 2},
      {"DDRC_TIMING3_VALUE", " ", 2},    {"DDRC_TIMING4_VALUE", " ", 2},   {"DDRC_TIMING5_VALUE", " ", 2},
      {"DDRC_AUTOSR_CNT_VALUE", " ", 1}, {"DDRC_AUTOSR_EN_VALUE", " ", 2}, {"DDRC_HREGPRO_VALUE", " ", 2},
      {"DDRC_PREGPRO_VALUE", " ", 2},    {"DDRC_CGUC0_VALUE", " ", 3},     {"DDRC_CGUC1_VALUE", " ", 3},
      {"DDRP_MEMCFG_VALUE", " ", 3},     {"DDRP_CL_VALUE", "\t", 4},       {"DDRP_CWL_VALUE", "\t", 4},
      {"DDR_MR0_VALUE", "\t", 3},        {"DDR_MR1_VALUE", "\t", 3},       {"DDR_MR2_VALUE", "\t", 3},
      {"DDR_MR3_VALUE", "\t", 3},        {"DDR_MR10_VALUE", "\t", 3},      {"DDR_MR11_VALUE", "\t", 3},
      {"DDR_MR63_VALUE", "\t", 3},       {"DDR_CHIP_0_SIZE", "\t", 3},     {"DDR_CHIP_1_SIZE", "\t", 3}};
  for (int i = 0; i < 30; ++i) {
    const line &l = kLines[i];
    const quint32 v = word(11 + i);
    // The first 28 values print as eight hex digits; the two chip sizes print in decimal.
    const QString value = i < 28 ? QStringLiteral("0x") + hex8(v) : QString::number(v);
    gmi_debug(QStringLiteral("#define") + QLatin1String(l.separator) + QLatin1String(l.name) +
              QString(l.tabs, QLatin1Char('\t')) + value);
  }
  // The remap bytes print as whole words starting at byte 164: 5 words for 20 entries, 6 for 24.
  const int remap_words = m_family.remap_entries / 4;
  gmi_debug(QStringLiteral("#define REMMAP_ARRAY  {0x%1").arg(hex8(word(41))));
  for (int i = 1; i < remap_words; ++i) gmi_debug(QStringLiteral(",0x%1").arg(hex8(word(41 + i))));
  gmi_debug(QStringLiteral("}\n"));
}

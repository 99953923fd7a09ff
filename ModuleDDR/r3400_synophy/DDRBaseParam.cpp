/*
 * Shared base for R3400 DDR parameter objects. load_base_config reads the board configuration,
 * sizes both chip selects, loads timings through the virtual load_timing_values and builds the
 * 20-entry address remap. calc_registers clears m_reg, fills the controller configuration, memory
 * map and PHY defaults, then calls the virtual controller and PHY timing methods, which subclasses
 * extend after calling these. fill_stage1_param writes the registers, RZQ table, chip sizes and
 * remap in a fixed order. dump_header_text reads that same layout back by offset to print #define
 * lines.
 */
#include "DDRBaseParam.h"

#include <QString>

#include <utility>

#include "BlockWriter.h"
#include "DDRKeys.h"
#include "ModuleInterface.h"
#include "ddr_util.h"

using ddr::cyc;
using ddr::set_bits;

namespace {

// The PHY's RZQ lookup table, sent as it stands.
const quint8 kRzqTable[32] = {0x00, 0x01, 0x02, 0x03, 0x06, 0x07, 0x04, 0x05, 0x0C, 0x0D, 0x0E,
                              0x0F, 0x0A, 0x0B, 0x08, 0x09, 0x18, 0x19, 0x1A, 0x1B, 0x1E, 0x1F,
                              0x1C, 0x1D, 0x14, 0x15, 0x16, 0x17, 0x12, 0x13, 0x10, 0x11};

// Formats a value as eight zero-padded hex digits.
QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

}  // namespace

DDRBaseParam::DDRBaseParam(INIArgument *board, int type) : DDRParamObject(board, type) {}

bool DDRBaseParam::load_base_config(INIArgument *board) {
  // The remap is cleared first, so an early failure leaves it all zero.
  std::fill(std::begin(m_remap), std::end(m_remap), quint8(0));
  if (!read_basic_config(board)) return false;
  ddr_basic_config &c = m_basic;
  const quint32 banks = c.bank8 != 0 ? 8u : 4u;
  if (!chip_size("chip select 0", c.cs0, c.COL, c.ROW, banks, &c.cs0_size)) return false;
  if (!chip_size("chip select 1", c.cs1, c.COL1, c.ROW1, banks, &c.cs1_size)) return false;
  load_timing_values();
  calc_remap();
  // Success also requires that no step, including calc_remap, has set a configuration error.
  return config_error().isEmpty();
}

DDRBaseParam::impedance_row DDRBaseParam::nearest_impedance(const impedance_row *rows, int count,
                                                            qint32 requested) {
  // The rows must be sorted from highest to lowest resistance, and count must be at least 1. The
  // method returns the first row if the request is at or above it. Otherwise it returns the upper
  // row of the first gap whose midpoint the request exceeds, or the last row. A request exactly at
  // a midpoint goes to the lower row.
  if (requested >= rows[0].resistance) return rows[0];
  for (int i = 1; i < count; ++i)
    if (requested > (rows[i - 1].resistance + rows[i].resistance) / 2) return rows[i - 1];
  return rows[count - 1];
}

bool DDRBaseParam::remap20(const ddr_basic_config &c, qint32 bank_bits, quint8 table[20]) {
  std::fill(table, table + 20, quint8(0));
  // Chip selects of unequal size get no remap and still count as success.
  if (c.cs1_size != 0 && c.cs1_size != c.cs0_size) return true;  // stays all zero
  quint8 a[20];
  for (int j = 0; j < 20; ++j) a[j] = quint8(j);
  const qint32 w = c.dw32 == 1 ? 2 : 1;
  const qint32 n = c.cs0 + c.cs1 + bank_bits - 1;
  const qint32 s = quint32(c.COL + w) > 12u ? c.COL + w : 12;
  const qint32 shift = s - 12;
  const qint32 start = c.ROW + c.COL + w - 12;
  // Example: ROW 11, COL 7, dw32 1 (w 2), cs0 1, cs1 0 and bank8 1 give n 3, shift 0 and start 8.
  // Entries 8 to 10 are swapped with 0 to 2, so the table begins 8, 9, 10 and entries 8 to 10 hold
  // 0, 1, 2. Swaps that would leave the 20 entries make the method return false.
  if (shift < n) {
    const qint32 count = n - shift;
    if (start < 0 || start + count - 1 > 19 || 2 * shift < 0 || 2 * shift + count - 1 > 19) return false;
    for (qint32 m = 0; m < count; ++m) std::swap(a[start + m], a[2 * shift + m]);
  }
  std::copy(a, a + 20, table);
  return true;
}

void DDRBaseParam::calc_remap() {
  if (!remap20(m_basic, m_basic.bank8 == 1 ? 3 : 2, m_remap))
    set_config_error(QStringLiteral("the address remap of %1 rows, %2 columns, bank8 %3, cs0 %4, cs1 %5 and dw32 %6 "
                                    "does not fit its 20 entries")
                         .arg(m_basic.ROW).arg(m_basic.COL).arg(m_basic.bank8).arg(m_basic.cs0)
                         .arg(m_basic.cs1).arg(m_basic.dw32));
}

int DDRBaseParam::calc_registers() {
  // The reset keeps values from an earlier run out of fields that no step writes.
  m_reg = r3400_ddr_registers();
  int err = calc_config_and_mmap();
  calc_phy_defaults();
  // Controller and PHY timing come after the defaults, and each result is ORed into err.
  err |= calc_ddrc_timing();
  err |= calc_ddrp_timing();
  return err;
}

int DDRBaseParam::calc_config_and_mmap() {
  const ddr_basic_config &c = m_basic;
  int err = 0;
  quint32 cfg = 0;
  if (c.cs1 != 0) {
    set_bits(cfg, 27, 29, quint32(c.ROW1 - 4));
    set_bits(cfg, 24, 26, quint32(c.COL1));
  } else {
    set_bits(cfg, 27, 29, quint32(c.ROW - 4));
    set_bits(cfg, 24, 26, quint32(c.COL));
  }
  set_bits(cfg, 23, 23, quint32(c.bank8));
  set_bits(cfg, 22, 22, 1);
  set_bits(cfg, 21, 21, c.BL == 8 ? 1 : 0);
  set_bits(cfg, 16, 16, 0);
  set_bits(cfg, 15, 15, 1);
  if (c.cs0 != 0) {
    set_bits(cfg, 11, 13, quint32(c.ROW - 4));
    set_bits(cfg, 8, 10, quint32(c.COL));
  } else {
    set_bits(cfg, 8, 13, 0);
  }
  set_bits(cfg, 7, 7, quint32(c.cs1));
  set_bits(cfg, 6, 6, quint32(c.cs0));
  set_bits(cfg, 2, 5, 0);
  set_bits(cfg, 1, 1, quint32(c.bank8));
  set_bits(cfg, 0, 0, quint32(c.dw32));
  switch (c.type) {
    case 0: set_bits(cfg, 17, 19, 6); break;  // DDR3
    case 1: set_bits(cfg, 17, 19, 3); break;  // LPDDR
    case 2:                                   // LPDDR2
    case 3: set_bits(cfg, 17, 19, 5); break;  // LPDDR3
    case 4: set_bits(cfg, 17, 19, 4); break;  // DDR2
    default:
      report_param_error("type", "don't support the ddr type.!");
      err = 1;
  }
  m_reg.DDRC_CFG = cfg;
  m_reg.DDRC_CTRL = 0xC91A;

  // Sizes are in bytes, and ">> 24" counts 16 MiB units.
  const quint32 s0 = c.cs0_size;
  const quint32 s1 = c.cs1_size;
  const quint32 total = s0 + s1;
  if ((total == 8u * 1024 * 1024 || total == 16u * 1024 * 1024) && s1 == 0) {
    m_reg.DDRC_MMAP0 = 0;
    m_reg.DDRC_MMAP1 = 0;
  } else if (total <= 0x20000000u) {
    // Example: a single 256 MiB chip (s0 0x10000000) gives MMAP0 0x2000 + 0xF0 = 0x20F0 and MMAP1
    // 0x30 * 256 = 0x3000.
    m_reg.DDRC_MMAP0 = 0x20u * 256u + ((0u - (s0 >> 24)) & 0xFFu);
    m_reg.DDRC_MMAP1 = ((s0 + 0x20000000u) >> 24) * 256u + ((0u - (s1 >> 24)) & 0xFFu);
  } else if (s1 == 0) {
    // A single chip over 512 MiB: for example 1 GiB gives a low byte of 0x80.
    m_reg.DDRC_MMAP0 = (0u - ((2u * s0) >> 24)) & 0xFFu;
    m_reg.DDRC_MMAP1 = 0xFF00;
  } else {
    const quint32 t = ~(total >> 24);
    m_reg.DDRC_MMAP0 = (0u - (s0 >> 24)) & t & 0xFFu;
    m_reg.DDRC_MMAP1 = (s1 >> 24) * 256u + ((0u - (s1 >> 24)) & t & 0xFFu);
  }
  return err;
}

void DDRBaseParam::calc_phy_defaults() {
  m_reg.DDRP_ODTCR = 0;
  // All four byte slices start at 0x90E80. The slices in use then have bits 9 and 10 cleared and
  // bit 0 set.
  for (quint32 &dx : m_reg.DDRP_DXGCR) dx = 0x90E80;
  // Two byte slices for a 16-bit bus, four for a 32-bit one, none for -1.
  const qint32 slices = (m_basic.dw32 + 1) * 2;
  for (qint32 i = 0; i < slices && i < 4; ++i) {
    set_bits(m_reg.DDRP_DXGCR[i], 9, 10, 0);
    set_bits(m_reg.DDRP_DXGCR[i], 0, 0, 1);
  }
  std::copy(std::begin(kRzqTable), std::end(kRzqTable), m_reg.rzq_table);
}

// The six controller timing words are built into caller-supplied storage, and errors are reported
// through p. Most cycle counts are checked against 0 to 127.
int DDRBaseParam::calc_controller_base(DDRParamObject &p, const ddr_base_timings &t, quint32 tck,
                                       quint32 timing[6], quint32 *refcnt, quint32 *autosr_en) {
  int err = 0;
  quint32 &t1 = timing[0], &t2 = timing[1], &t3 = timing[2], &t4 = timing[3], &t5 = timing[4],
          &t6 = timing[5];
  qint32 v = cyc(t.tWR, tck);
  err |= p.check_range(v, 0, 127, "tWR");
  set_bits(t1, 8, 13, quint32(v));
  v = cyc(t.WL, tck);
  err |= p.check_range(v, 0, 127, "WL");
  set_bits(t1, 0, 5, quint32(v));

  v = cyc(t.tRAS, tck);
  err |= p.check_range(v, 0, 127, "tRAS");
  set_bits(t2, 16, 21, quint32(v));
  v = cyc(t.tRCD, tck);
  err |= p.check_range(v, 0, 127, "tRCD");
  set_bits(t2, 8, 13, quint32(v));
  v = cyc(t.RL, tck);
  err |= p.check_range(v, 0, 127, "tRL");
  set_bits(t2, 0, 5, quint32(v));

  set_bits(t3, 27, 28, 0);
  set_bits(t3, 30, 30, 0);
  set_bits(t3, 29, 29, 1);
  v = cyc(t.tRP, tck);
  err |= p.check_range(v, 0, 127, "tRP");
  set_bits(t3, 16, 21, quint32(v));
  v = cyc(t.tRRD, tck);
  err |= p.check_range(v, 0, 127, "tRRD");
  set_bits(t3, 8, 13, quint32(v));
  v = cyc(t.tRC, tck);
  err |= p.check_range(v, 0, 127, "tRC");
  set_bits(t3, 0, 5, quint32(v));

  // tRFC in units of two clocks, minus one.
  const qint32 m = ddr::cyc_units(t.tRFC, tck, 2);
  err |= p.check_range(qint64(m) - 1, INT64_MIN, 127, "tRFC");
  // A count of zero or less is written as 0.
  set_bits(t4, 24, 29, m <= 0 ? 0u : quint32(m - 1));
  set_bits(t4, 19, 20, 0);
  set_bits(t4, 23, 23, 0);
  set_bits(t4, 21, 22, 3);
  // The tCKE field holds the cycle count plus one.
  v = cyc(t.tCKE, tck) + 1;
  err |= p.check_range(v, 0, 15, "tCKE");
  set_bits(t4, 16, 18, quint32(v));
  v = cyc(t.tXP, tck);
  err |= p.check_range(v, 0, 15, "tXP");
  set_bits(t4, 4, 6, quint32(v));

  // Bits 24 to 31 of TIMING5 start at 0xFF, and the DDR2 and DDR3 subclasses overwrite them.
  set_bits(t5, 24, 31, 0xFF);

  set_bits(t6, 1, 1, 0);
  set_bits(t6, 3, 5, 0);
  set_bits(t6, 9, 9, 0);
  set_bits(t6, 11, 13, 0);
  set_bits(t6, 0, 0, 1);
  set_bits(t6, 2, 2, 1);
  set_bits(t6, 8, 8, 1);
  set_bits(t6, 10, 10, 1);

  // Refresh counter: (tREFI in clocks - 16) / (16 << divider), the smallest
  // divider that brings the count to 255 or below.
  const qint32 r = qint32(tck == 0 ? 0u : t.tREFI / tck) - 16;
  // A tck of 0 gives r = -16, which is reported here.
  if (r < 0) {
    p.report_param_error("tREFI", "too small for Controller");
    err = 1;
  }
  qint32 i = 0;
  qint32 count = r / 16;
  // Example: tREFI 7800000 with tck 2500 gives r 3104 and count 194, with divider 0, so refcnt is
  // 0xC20001. With tck 1250, r is 6224 and count is 389. Divider 1 brings the count to 194, so
  // refcnt is 0xC20003.
  while (count > 255) {
    ++i;
    count = r / (16 << i);
  }
  if (i > 7) {
    p.report_param_error("tREFI", "div too large for Controller");
    err = 1;
  }
  *refcnt = 1u + (quint32(i) << 1) + (quint32(count) << 16);
  *autosr_en = DDRParamObject::board_int(p.board(), ddr_keys::kGroup, ddr_keys::kAutoSr) > 0 ? 1u : 0u;
  return err;
}

int DDRBaseParam::calc_ddrc_timing() {
  // The six words are assigned whole, replacing anything already there. Subclasses must therefore
  // call this before setting their own bits.
  quint32 timing[6] = {};
  const int err = calc_controller_base(*this, m_t, m_tck, timing, &m_reg.DDRC_REFCNT, &m_reg.DDRC_AUTOSR_EN);
  m_reg.DDRC_TIMING1 = timing[0];
  m_reg.DDRC_TIMING2 = timing[1];
  m_reg.DDRC_TIMING3 = timing[2];
  m_reg.DDRC_TIMING4 = timing[3];
  m_reg.DDRC_TIMING5 = timing[4];
  m_reg.DDRC_TIMING6 = timing[5];
  return err;
}

int DDRBaseParam::calc_ddrp_timing() {
  int err = 0;
  quint32 type = 0;
  switch (m_basic.type) {
    case 0: type = 3; break;          // DDR3
    case 1: type = 0; break;          // LPDDR
    case 2: case 3: type = 4; break;  // LPDDR2, LPDDR3
    case 4: type = 2; break;          // DDR2
    default:
      report_param_error("Type", "ddr type not support!");
      err = 1;
  }
  // The PHY type code is in the low bits, and bank8 is in bit 3.
  m_reg.DDRP_DCR = type | (quint32(m_basic.bank8) << 3);

  // PHY timing fields: below the range "too small", above "too large".
  auto phy = [this, &err](quint32 &word, int lo_bit, int hi_bit, qint32 v, qint32 lo, qint32 hi,
                          const char *name) {
    if (v < lo) {
      report_param_error(name, "too small for ddr phy!");
      err = 1;
    } else if (v > hi) {
      report_param_error(name, "too large for ddr phy!");
      err = 1;
    }
    // The value is written even when it is out of range; only the error is recorded.
    set_bits(word, lo_bit, hi_bit, quint32(v));
  };
  phy(m_reg.DDRP_DTPR0, 5, 7, cyc(m_t.tWTR, m_tck), 1, 6, "tWTR");
  phy(m_reg.DDRP_DTPR0, 8, 11, cyc(m_t.tRP, m_tck), 2, 11, "tRP");
  phy(m_reg.DDRP_DTPR0, 12, 15, cyc(m_t.tRCD, m_tck), 2, 11, "tRCD");
  phy(m_reg.DDRP_DTPR0, 16, 20, cyc(m_t.tRAS, m_tck), 2, 31, "tRAS");
  phy(m_reg.DDRP_DTPR0, 21, 24, cyc(m_t.tRRD, m_tck), 1, 8, "tRRD");
  phy(m_reg.DDRP_DTPR0, 25, 30, cyc(m_t.tRC, m_tck), 2, 42, "tRC");
  phy(m_reg.DDRP_DTPR1, 16, 23, cyc(m_t.tRFC, m_tck), 0, 255, "tRFC");

  // The first PTR0 field is at least 8 cycles.
  set_bits(m_reg.DDRP_PTR0, 0, 5, quint32(qMax(cyc(50000, m_tck), 8)));
  set_bits(m_reg.DDRP_PTR0, 6, 17, quint32(cyc(5120000, m_tck)));
  set_bits(m_reg.DDRP_PTR0, 18, 20, 0);
  set_bits(m_reg.DDRP_PTR0, 21, 21, 1);
  set_bits(m_reg.DDRP_DTPR2, 19, 27, 0);
  set_bits(m_reg.DDRP_DTPR2, 28, 28, 1);
  return err;
}

// The layout is 34 words (offsets 0 to 135), then 32 RZQ bytes at 136, the chip sizes at words 42
// and 43 and 20 remap bytes from word 44. dump_header_text reads exactly these offsets, so the two
// must change together.
void DDRBaseParam::fill_stage1_param(QByteArray &out) const {
  BlockWriter w(out);
  const r3400_ddr_registers &r = m_reg;
  for (quint32 v : {r.DDRC_CFG, r.DDRC_CTRL, r.DDRC_MMAP0, r.DDRC_MMAP1, r.DDRC_REFCNT, r.DDRC_TIMING1,
                    r.DDRC_TIMING2, r.DDRC_TIMING3, r.DDRC_TIMING4, r.DDRC_TIMING5, r.DDRC_TIMING6,
                    r.DDRC_AUTOSR_EN, r.DDRP_DCR, r.DDRP_MR0, r.DDRP_MR1, r.DDRP_MR2, r.DDRP_MR3,
                    r.DDRP_PTR0, r.DDRP_PTR1, r.DDRP_PTR2, r.DDRP_DTPR0, r.DDRP_DTPR1, r.DDRP_DTPR2,
                    r.DDRP_PGCR, r.DDRP_ODTCR, r.DDRP_DXGCR[0], r.DDRP_DXGCR[1], r.DDRP_DXGCR[2],
                    r.DDRP_DXGCR[3], r.DDRP_ZQNCR1, r.impedance[0], r.impedance[1], r.odt_impedance[0],
                    r.odt_impedance[1]})
    w.u32(v);
  for (quint8 b : r.rzq_table) w.u8(b);
  w.u32(m_basic.cs0_size);
  w.u32(m_basic.cs1_size);
  for (quint8 b : m_remap) w.u8(b);
}

void DDRBaseParam::dump_header_text(const QByteArray &payload) const {
  // A payload shorter than kStage1Size prints nothing.
  if (payload.size() < kStage1Size) return;
  auto word = [&payload](int i) { return BlockWriter::get_u32(payload, 4 * i); };
  static const char *const kController[] = {
      "#define DDRC_CFG_VALUE\t\t\t0x%1",     "#define DDRC_CTRL_VALUE\t\t\t0x%1",
      "#define DDRC_MMAP0_VALUE\t\t0x%1",     "#define DDRC_MMAP1_VALUE\t\t0x%1",
      "#define DDRC_REFCNT_VALUE\t\t0x%1",    "#define DDRC_TIMING1_VALUE\t\t0x%1",
      "#define DDRC_TIMING2_VALUE\t\t0x%1",   "#define DDRC_TIMING3_VALUE\t\t0x%1",
      "#define DDRC_TIMING4_VALUE\t\t0x%1",   "#define DDRC_TIMING5_VALUE\t\t0x%1",
      "#define DDRC_TIMING6_VALUE\t\t0x%1",   "#define DDRC_AUTOSR_EN_VALUE\t\t0x%1",
      "#define DDRP_DCR_VALUE\t\t\t0x%1",     "#define\tDDRP_MR0_VALUE\t\t\t0x%1",
      "#define\tDDRP_MR1_VALUE\t\t\t0x%1",    "#define\tDDRP_MR2_VALUE\t\t\t0x%1",
      "#define\tDDRP_MR3_VALUE\t\t\t0x%1",    "#define\tDDRP_PTR0_VALUE\t\t\t0x%1",
      "#define\tDDRP_PTR1_VALUE\t\t\t0x%1",   "#define\tDDRP_PTR2_VALUE\t\t\t0x%1",
      "#define\tDDRP_DTPR0_VALUE\t\t0x%1",    "#define\tDDRP_DTPR1_VALUE\t\t0x%1",
      "#define\tDDRP_DTPR2_VALUE\t\t0x%1",    "#define\tDDRP_PGCR_VALUE\t\t\t0x%1",
      "#define DDRP_ODTCR_VALUE                0x%1"};
  // Words 0 to 24 follow the write order of fill_stage1_param, from DDRC_CFG to DDRP_ODTCR.
  for (int i = 0; i < 25; ++i) gmi_debug(QString::fromLatin1(kController[i]).arg(hex8(word(i))));
  for (int i = 0; i < 4; ++i)
    gmi_debug(QStringLiteral("#define DDRP_DX%1GCR_VALUE              0x%2").arg(i).arg(hex8(word(25 + i))));
  gmi_debug(QStringLiteral("#define DDRP_ZQNCR1_VALUE               0x%1").arg(hex8(word(29))));
  gmi_debug(QStringLiteral("#define DDRP_IMPANDCE_ARRAY             {0x%1,0x%2} //0-cal_value 1-req_value")
                .arg(hex8(word(30)), hex8(word(31))));
  gmi_debug(QStringLiteral("#define DDRP_ODT_IMPANDCE_ARRAY         {0x%1,0x%2} //0-cal_value 1-req_value")
                .arg(hex8(word(32)), hex8(word(33))));
  // Each RZQ byte, from offset 136, is printed as its own eight-digit value.
  gmi_debug(QStringLiteral("#define DDRP_RZQ_TABLE  {0x%1").arg(hex8(quint8(payload.at(136)))));
  for (int i = 1; i < 32; ++i) gmi_debug(QStringLiteral(",0x%1").arg(hex8(quint8(payload.at(136 + i)))));
  gmi_debug(QStringLiteral("}"));
  // The chip sizes are printed in decimal.
  gmi_debug(QStringLiteral("#define\tDDR_CHIP_0_SIZE\t\t\t%1").arg(word(42)));
  gmi_debug(QStringLiteral("#define\tDDR_CHIP_1_SIZE\t\t\t%1").arg(word(43)));
  // The 20 remap bytes are printed as five 32-bit words, 44 to 48.
  gmi_debug(QStringLiteral("#define REMMAP_ARRAY  {0x%1").arg(hex8(word(44))));
  for (int i = 45; i < 49; ++i) gmi_debug(QStringLiteral(",0x%1").arg(hex8(word(i))));
  gmi_debug(QStringLiteral("}"));
}

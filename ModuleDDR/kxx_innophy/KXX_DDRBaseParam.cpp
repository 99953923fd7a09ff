/*
 * Builds the register image that the KXX family's first stage loads. load_base_config reads the
 * board's basic configuration, sizes both chip selects, lets the typed class read its timings and
 * mode registers, and fills the 20-entry address remap. calc_registers then rebuilds the
 * controller configuration, memory map, MEMCFG, controller timing and PHY latencies from scratch.
 * fill_stage1_param packs everything as 26 words and 20 remap bytes in a fixed order, and
 * dump_header_text prints such a payload as C defines in that same order, so the two orders must
 * change together.
 */
#include "KXX_DDRBaseParam.h"

#include <QString>

#include <algorithm>

#include "BlockWriter.h"
#include "DDRBaseParam.h"
#include "ModuleInterface.h"
#include "ddr_util.h"

using ddr::cyc;
using ddr::set_bits;

namespace {

// Eight hex digits, zero-padded: 0x2000 prints as 00002000.
QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

}  // namespace

KXX_DDRBaseParam::KXX_DDRBaseParam(INIArgument *board, int type)
    : DDRParamObject(board, type), m_where("ModuleDDR\\kxx_innophy\\kxx_ddr_base_param") {}

// Rounds up: 9 cycles with n 4 give (9 + 3) / 4 = 3.
qint32 KXX_DDRBaseParam::cyc_n(quint32 t, int n) const { return (cyc(t, m_tck) + n - 1) / n; }

bool KXX_DDRBaseParam::load_base_config(INIArgument *board) {
  // The remap and the mode registers start from zero on each load, so a typed class's
  // load_timing_values builds its mode registers on clean words.
  std::fill(std::begin(m_remap), std::end(m_remap), quint8(0));
  m_mr = kxx_mode_registers();
  if (!read_basic_config(board)) {
    // A failed basic read prints the bank message only when bank8 lies outside 0 to kBank8OneBank.
    if (m_basic.bank8 < 0 || m_basic.bank8 > ddr_keys::kBank8OneBank) ddr::print("don't support the ddr bank.!\n");
    return false;
  }
  ddr_basic_config &c = m_basic;
  quint32 banks = 0;
  qint32 bank_bits = 0;
  // bank8 picks the bank count for the chip sizes and the number of bank address bits passed to
  // remap20.
  switch (c.bank8) {
    case 0: banks = 4; bank_bits = 2; break;
    case 1: banks = 8; bank_bits = 3; break;
    case ddr_keys::kBank8OneBank: banks = 1; bank_bits = 0; break;
    default:
      ddr::print("don't support the ddr bank.!\n");
      set_config_error(QStringLiteral("bank8 of group ddr is %1; it must be 0 (4 banks), 1 (8 banks) or 2 (1 bank)")
                           .arg(c.bank8));
      return false;
  }
  if (!chip_size("chip select 0", c.cs0, c.COL, c.ROW, banks, &c.cs0_size)) return false;
  if (!chip_size("chip select 1", c.cs1, c.COL1, c.ROW1, banks, &c.cs1_size)) return false;
  // The typed class reads its timings here and builds its mode registers, after the chip sizes are
  // known.
  load_timing_values();
  if (!DDRBaseParam::remap20(c, bank_bits, m_remap))
    set_config_error(QStringLiteral("the address remap of %1 rows, %2 columns, bank8 %3, cs0 %4, cs1 %5 and dw32 %6 "
                                    "does not fit its 20 entries")
                         .arg(c.ROW).arg(c.COL).arg(c.bank8).arg(c.cs0).arg(c.cs1).arg(c.dw32));
  // True only when no configuration error was recorded, including a remap that did not fit.
  return config_error().isEmpty();
}

int KXX_DDRBaseParam::calc_registers() {
  // Every register word starts from zero, so no value from an earlier call carries over.
  m_reg = kxx_ddr_registers();
  int err = calc_ddrc_config();
  // Types other than 0, 2 and 4 leave MEMCFG bits 0-1 at 0.
  switch (m_basic.type) {
    case 0: set_bits(m_reg.MEMCFG, 0, 1, 0); break;  // DDR3
    case 2: set_bits(m_reg.MEMCFG, 0, 1, 3); break;  // LPDDR2
    case 4: set_bits(m_reg.MEMCFG, 0, 1, 1); break;  // DDR2
    default: break;
  }
  if (m_basic.BL == 8) set_bits(m_reg.MEMCFG, 4, 4, 1);
  if (m_basic.BL == 4) set_bits(m_reg.MEMCFG, 4, 4, 0);
  // Errors from the configuration, the controller timing and the PHY timing are ORed, so any one
  // of them makes the result nonzero.
  err |= calc_ddrc_timing();
  err |= calc_ddrp_timing();
  return err;
}

int KXX_DDRBaseParam::calc_ddrc_config() {
  const ddr_basic_config &c = m_basic;
  int err = 0;
  quint32 cfg = 0;
  set_bits(cfg, 0, 0, quint32(c.dw32) & 1u);
  set_bits(cfg, 1, 1, quint32(c.bank8) & 1u);
  set_bits(cfg, 6, 6, quint32(c.cs0) & 1u);
  set_bits(cfg, 7, 7, quint32(c.cs1) & 1u);
  if (c.cs0 != 0) {
    set_bits(cfg, 8, 10, quint32(c.COL) & 7u);
    // ROW is stored minus 4 in three bits: 14 rows give 2.
    set_bits(cfg, 11, 13, quint32(c.ROW - 4) & 7u);
  }
  set_bits(cfg, 15, 15, 1);
  set_bits(cfg, 16, 16, board_int(m_board, ddr_keys::kGroup, ddr_keys::kRttNom) > 0 ? 1 : 0);
  switch (c.type) {
    case 0: set_bits(cfg, 17, 19, 6); break;
    case 1: set_bits(cfg, 17, 19, 3); break;
    case 2:
    case 3: set_bits(cfg, 17, 19, 5); break;
    case 4: set_bits(cfg, 17, 19, 4); break;
    default:
      report_param_error("type", "don't support the ddr type.!");
      err = 1;
  }
  set_bits(cfg, 21, 21, c.BL == 8 ? 1 : 0);
  set_bits(cfg, 22, 22, 1);
  set_bits(cfg, 23, 23, quint32(c.bank8) & 1u);
  // Bits 24-29 describe chip select 1, or repeat chip 0's geometry when cs1 is off.
  if (c.cs1 != 0) {
    set_bits(cfg, 24, 26, quint32(c.COL1) & 7u);
    set_bits(cfg, 27, 29, quint32(c.ROW1 - 4) & 7u);
  } else {
    set_bits(cfg, 24, 26, quint32(c.COL) & 7u);
    set_bits(cfg, 27, 29, quint32(c.ROW - 4) & 7u);
  }
  m_reg.CFG = cfg;
  m_reg.CTRL = 2;
  // A positive power_down clears CTRL bit 13 and sets bits 12 and 14 over the base value 2.
  if (board_int(m_board, ddr_keys::kGroup, ddr_keys::kPowerDown) > 0) {
    set_bits(m_reg.CTRL, 13, 13, 0);
    set_bits(m_reg.CTRL, 12, 12, 1);
    set_bits(m_reg.CTRL, 14, 14, 1);
  }

  const quint32 s0 = c.cs0_size;
  const quint32 s1 = c.cs1_size;
  const quint32 total = s0 + s1;
  // {total MiB, chip 1 size}: both memory-map words 0.
  static const quint32 kExceptions[4][2] = {{8, 0}, {8, 1}, {16, 0}, {16, 1}};
  for (const auto &row : kExceptions) {
    // A total of 8 or 16 MiB with a chip 1 size of 0 or 1 leaves both memory-map words at 0 and
    // returns early.
    if (total == (row[0] << 20) && s1 == row[1]) {
      m_reg.MMAP0 = 0;
      m_reg.MMAP1 = 0;
      return err;
    }
  }
  // Mask of a size in 16 MiB units: 256 MiB (0x10000000) gives ~(0x10 - 1) & 0xFF = 0xF0, and a
  // size of 0 gives 0.
  auto m = [](quint32 x) { return ~((x >> 24) - 1u) & 0xFFu; };
  // Up to 512 MiB in all, chip 0 maps at 0x20 and chip 1 right after it: 256 MiB on chip 0 alone
  // gives MMAP0 0x20F0 and MMAP1 0x3000.
  if (total <= 0x20000000u) {
    m_reg.MMAP0 = (0x20u << 8) | m(s0);
    m_reg.MMAP1 = (((s0 + 0x20000000u) >> 24) << 8) | m(s1);
  } else if (s1 == 0) {
    // Above 512 MiB with one chip, MMAP0 masks twice chip 0's size and MMAP1 is fixed at 0xFF00.
    m_reg.MMAP0 = ~(((2u * s0) >> 24) - 1u) & 0xFFu;
    m_reg.MMAP1 = 0xFF00;
  } else {
    // With two chips above 512 MiB, each mask is also ANDed with the complement of the total in 16
    // MiB units.
    const quint32 n = ~(total >> 24);
    m_reg.MMAP0 = m(s0) & n & 0xFFu;
    m_reg.MMAP1 = ((s1 >> 24) << 8) | (m(s1) & n & 0xFFu);
  }
  return err;
}

int KXX_DDRBaseParam::calc_ddrc_timing() {
  return DDRBaseParam::calc_controller_base(*this, m_t, m_tck, m_reg.TIMING, &m_reg.REFCNT, &m_reg.AUTOSR_EN);
}

int KXX_DDRBaseParam::calc_ddrp_timing() {
  int err = 0;
  // The PHY's write and read latencies are WL and RL in clock cycles, checked against 31 and 511.
  const qint32 cwl = cyc(m_t.WL, m_tck);
  err |= printed_check(cwl, 0, 31, m_where.constData(), __LINE__);
  m_reg.PHY_CWL = quint32(cwl);
  const qint32 cl = cyc(m_t.RL, m_tck);
  err |= printed_check(cl, 0, 511, m_where.constData(), __LINE__);
  m_reg.PHY_CL = quint32(cl);
  return err;
}

void KXX_DDRBaseParam::fill_stage1_param(QByteArray &out) const {
  BlockWriter w(out);
  const kxx_ddr_registers &r = m_reg;
  // 26 words and then 20 remap bytes make 104 + 20 = 124 bytes, matching kStage1Size; the order is
  // the one dump_header_text names.
  for (quint32 v : {r.CFG, r.CTRL, r.DLMR, r.DDLP, r.MMAP0, r.MMAP1, r.REFCNT, r.TIMING[0], r.TIMING[1], r.TIMING[2],
                    r.TIMING[3], r.TIMING[4], r.TIMING[5], r.AUTOSR_EN, r.MEMCFG, r.PHY_CL, r.PHY_CWL, m_mr.MR0,
                    m_mr.MR1, m_mr.MR2, m_mr.MR3, m_mr.MR10, m_mr.MR11, m_mr.MR63, m_basic.cs0_size,
                    m_basic.cs1_size})
    w.u32(v);
  for (quint8 b : m_remap) w.u8(b);
}

void KXX_DDRBaseParam::dump_header_text(const QByteArray &payload) const {
  // A payload shorter than the stage-1 size prints nothing.
  if (payload.size() < kStage1Size) return;
  auto word = [&payload](int i) { return BlockWriter::get_u32(payload, 4 * i); };
  static const char *const kNames[24] = {
      "DDRC_CFG_VALUE",     "DDRC_CTRL_VALUE",     "DDRC_DLMR_VALUE",     "DDRC_DDLP_VALUE",
      "DDRC_MMAP0_VALUE",   "DDRC_MMAP1_VALUE",    "DDRC_REFCNT_VALUE",   "DDRC_TIMING1_VALUE",
      "DDRC_TIMING2_VALUE", "DDRC_TIMING3_VALUE",  "DDRC_TIMING4_VALUE",  "DDRC_TIMING5_VALUE",
      "DDRC_TIMING6_VALUE", "DDRC_AUTOSR_EN_VALUE", "DDRP_MEMCFG_VALUE",  "DDRP_CL_VALUE",
      "DDRP_CWL_VALUE",     "DDRP_MR0_VALUE",      "DDRP_MR1_VALUE",      "DDRP_MR2_VALUE",
      "DDRP_MR3_VALUE",     "DDRP_MR10_VALUE",     "DDRP_MR11_VALUE",     "DDRP_MR63_VALUE"};
  // Each name is left-aligned in 25 columns before its value.
  for (int i = 0; i < 24; ++i)
    gmi_debug(QStringLiteral("#define %1").arg(QLatin1String(kNames[i]), -25) + QStringLiteral("0x") + hex8(word(i)));
  gmi_debug(QStringLiteral("#define %1%2").arg(QLatin1String("DDR_CHIP_0_SIZE"), -25).arg(word(24)));
  gmi_debug(QStringLiteral("#define %1%2").arg(QLatin1String("DDR_CHIP_1_SIZE"), -25).arg(word(25)));
  gmi_debug(QStringLiteral("#define %1{").arg(QLatin1String("REMMAP_ARRAY"), -25));
  // Words 26 to 30 are the 20 remap bytes read back as five words, each printed after a comma.
  for (int i = 26; i < 31; ++i) gmi_debug(QStringLiteral(",0x%1").arg(hex8(word(i))));
  gmi_debug(QStringLiteral("}"));
}

/*
 * Computes the LPDDR3 mode registers, controller timing fields and PHY latencies for either
 * family. load_timing_values reads the timings in picoseconds, fills RL and WL from the family's
 * table when the board gives -1, and then builds the mode registers. calc_ddrc_timing lets the
 * base fill its fields first and then overwrites the LPDDR3 ones. calc_ddrp_timing sets the PHY CL
 * and CWL. All of them report out-of-range values through printed_check and the source path held
 * in m_where_type.
 */
#include "R5200_LPDDR3Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::set_bits;

namespace {

const ddr_electrical_settings kDefaults = {2, 0, 0, 0, 0, 2, 0};

// The latency of a 7-row {frequency, RL, WL} table for a data rate: the
// first row from the top whose frequency the rate reaches, or the next one
// when the rate lies between two rows.
quint32 table_latency(const quint32 (*table)[3], quint32 rate, int column) {
  for (int i = 6; i >= 0; --i) {
    const quint32 f = table[i][0];
    if (f > rate) continue;
    if (rate % f != 0 && rate <= table[6][0] && i < 6) return table[i + 1][column];
    return table[i][column];
  }
  // This is reached only when every row's frequency is above the rate.
  return table[0][column];
}

}  // namespace

// The R5800 class reaches the protected constructor with its own family instead.
R5200_LPDDR3Param::R5200_LPDDR3Param(INIArgument *board) : R5200_LPDDR3Param(board, kR5200Family) {}

R5200_LPDDR3Param::R5200_LPDDR3Param(INIArgument *board, const innophy_family &family)
    : R5200_DDRBaseParam(board, 3, family), m_where_type(where("lpddr3param")) {
  // Each entry is "name,value,unit". tCCD and tMRD are counted in clocks, not in time.
  add_defaults({"tDQSCK,2500,ps", "tDQSCKMAX,5500,ps", "tXSR,140,ns", "tCKESR,15,ns", "tRTP,7500,ps", "tCCD,4,tck",
                "tFAW,50,ns", "tMRD,12,tck"});
  // The driver_strength and rtt_nom read here go into MR3 and MR11 later.
  m_set = read_electrical(board, kDefaults);
}

void R5200_LPDDR3Param::load_timing_values() {
  R5200_DDRBaseParam::load_timing_values();
  tDQSCK = param_ps("tDQSCK");
  tDQSCKMAX = param_ps("tDQSCKMAX");
  tXSR = param_ps("tXSR");
  tCKESR = param_ps("tCKESR");
  tRTP = param_ps("tRTP");
  tCCD = param_ps("tCCD");
  // G is tCCD in clocks. It is added to the write-to-read and read-to-write gaps and written to
  // TIMING3.
  G = quint32(cyc(tCCD, m_tck));
  tFAW = param_ps("tFAW");
  tMRD = param_ps("tMRD");
  // A latency of -1 (in ps or without a unit) is left to the table.
  const quint32 rate = 2u * m_basic.ddrfreq;
  if (m_t.RL == 0xFFFFFFFFu) m_t.RL = table_latency(m_family.lpddr3_table, rate, 1) * m_tck;
  if (m_t.WL == 0xFFFFFFFFu) m_t.WL = table_latency(m_family.lpddr3_table, rate, 2) * m_tck;
  // This must run after RL and WL are resolved, because MR2's code depends on both.
  calc_mode_registers();
}

// The high byte of each word holds the register number (0x01, 0x02, 0x03, 0x0A, 0x0B, 0x3F) and
// the low byte holds its value. Each early return only prints a message: it sets no error, and the
// later registers keep their earlier values.
void R5200_LPDDR3Param::calc_mode_registers() {
  const char *w = m_where_type.constData();
  m_mr.MR0 = 0;
  m_mr.MR1 = 0x0100;
  const qint32 nwr = cyc(m_t.tWR, m_tck);
  printed_check(nwr, 0, 127, w, __LINE__);
  warn_outside(nwr, 3, 16, w, __LINE__);
  // nWR is stored as nwr − 2 in three bits. For example, nwr 8 gives 6, and nwr 12 gives 10 & 7 =
  // 2, with bit 4 of MR2 carrying the overflow.
  set_bits(m_mr.MR1, 5, 7, quint32(nwr - 2) & 7u);
  if (m_basic.BL != 8) {
    ddr::print("BL(%d) only support 8\n", m_basic.BL);
    return;
  }
  set_bits(m_mr.MR1, 0, 2, 3);
  m_mr.MR2 = 0x0200;
  const qint32 rl = cyc(m_t.RL, m_tck);
  const qint32 wl = cyc(m_t.WL, m_tck);
  if (rl < 3 || rl > 16) {
    ddr::print("the PHY don't support the RL(%d) \n", qint32(m_t.RL));
    return;
  }
  if (wl < 1 || wl > 8) {
    ddr::print("the PHY don't support the WL(%d) \n", qint32(m_t.WL));
    return;
  }
  // Each row is {RL, WL, MR2 code}. For example, RL 12 with WL 6 gives code 10. Any other pair
  // leaves code at 0 and is rejected.
  static const qint32 kCodes[9][3] = {{3, 1, 1},  {6, 3, 4},  {8, 4, 6},   {9, 5, 7},   {10, 6, 8},
                                      {11, 6, 9}, {12, 6, 10}, {14, 8, 12}, {16, 8, 14}};
  qint32 code = 0;
  for (const auto &row : kCodes)
    if (row[0] == rl && row[1] == wl) code = row[2];
  if (code == 0) {
    ddr::print("the PHY don't support the WL(%d) or RL(%d)\n", qint32(m_t.WL), qint32(m_t.RL));
    return;
  }
  set_bits(m_mr.MR2, 0, 3, quint32(code));
  set_bits(m_mr.MR2, 4, 4, nwr > 9 ? 1 : 0);
  set_bits(m_mr.MR2, 6, 7, 0);
  m_mr.MR3 = 0x0300u | (quint32(m_set.driver_strength) & 0xFu);
  m_mr.MR10 = 0x0AAB;
  m_mr.MR11 = 0x0B00u | (quint32(m_set.rtt_nom) & 3u);
  m_mr.MR63 = 0x3FFC;
}

int R5200_LPDDR3Param::calc_ddrc_timing() {
  // The base fields come first, and the LPDDR3 fields below overwrite them. Errors from every
  // check are ORed together.
  int err = R5200_DDRBaseParam::calc_ddrc_timing();
  const char *w = m_where_type.constData();
  innophy_ddr_registers &r = m_reg;
  qint32 v = ddr::cyc_units(tMRD, m_tck, 4);
  err |= printed_check(v, 0, 63, w, __LINE__);
  r.DLMR = 2u * quint32(v);
  v = cyc(m_t.WL, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING1, 24, 29, quint32(v));
  // Write-to-read gap: clocks of (tWTR + WL), plus G, plus 1. For example, 10 clocks with G = 4
  // gives 15.
  v = qint32(quint32(cyc(m_t.tWTR + m_t.WL, m_tck)) + G + 1u);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING1, 16, 21, quint32(v));
  v = cyc(m_t.RL, m_tck) - 2;
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING2, 24, 29, quint32(v));
  // Read-to-write gap: clocks of (tDQSCKMAX + RL − WL), plus G, plus 1.
  v = qint32(quint32(cyc(tDQSCKMAX + m_t.RL - m_t.WL, m_tck)) + G + 1u);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING2, 16, 21, quint32(v));
  v = cyc(tRTP, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING2, 8, 13, quint32(v));
  set_bits(r.TIMING3, 8, 13, G);
  v = cyc(tFAW, m_tck);
  err |= printed_check(v, 0, 511, w, __LINE__);
  set_bits(r.TIMING4, 24, 31, quint32(v));
  v = ddr::cyc_units(tXSR, m_tck, 4);
  err |= printed_check(v, 0, 511, w, __LINE__);
  set_bits(r.TIMING5, 24, 31, quint32(v));
  v = cyc(tCKESR, m_tck);
  err |= printed_check(v, 0, 511, w, __LINE__);
  set_bits(r.TIMING5, 16, 23, quint32(v));
  set_bits(r.TIMING5, 12, 15, 0);
  return err;
}

// The PHY latencies come straight from the WL and RL clocks, limited to 0–31, without calling the
// base version.
int R5200_LPDDR3Param::calc_ddrp_timing() {
  const char *w = m_where_type.constData();
  int err = 0;
  const qint32 cwl = cyc(m_t.WL, m_tck);
  err |= printed_check(cwl, 0, 31, w, __LINE__);
  m_reg.PHY_CWL = quint32(cwl);
  const qint32 cl = cyc(m_t.RL, m_tck);
  err |= printed_check(cl, 0, 31, w, __LINE__);
  m_reg.PHY_CL = quint32(cl);
  return err;
}

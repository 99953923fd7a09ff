/*
 * Computes KXX LPDDR2 parameters on top of KXX_DDRBaseParam. The constructor registers default
 * timings and reads the electrical settings. load_timing_values reads the base timings, then the
 * LPDDR2 ones, picks RL and WL from the data rate and finally calls calc_mode_registers.
 * calc_ddrc_timing runs the base controller timing first and then overwrites LPDDR2 fields in the
 * TIMING words, ORing each range check into the returned error.
 */
#include "KXX_LPDDR2Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::set_bits;

namespace {

// {frequency in Hz, RL, WL}, looked up with twice the DDR frequency.
const quint32 kLatency[7][3] = {{333000000, 3, 1}, {400000000, 3, 1}, {533000000, 4, 2}, {667000000, 5, 2},
                                {800000000, 6, 3}, {933000000, 7, 4}, {1066000000, 8, 4}};

const ddr_electrical_settings kDefaults = {2, 0, 1, 0, 1, 1, 0};

}  // namespace

KXX_LPDDR2Param::KXX_LPDDR2Param(INIArgument *board)
    : KXX_DDRBaseParam(board, 2), m_where_type("ModuleDDR\\kxx_innophy\\kxx_lpddr2param") {
  add_defaults({"tDQSCK,2500,ps", "tDQSCKMAX,5500,ps", "tXSR,140,ns", "tCKESR,15,ns", "tRTP,7500,ps", "tCCD,1,tck",
                "tFAW,60,ns"});
  m_set = read_electrical(board, kDefaults);
}

void KXX_LPDDR2Param::load_timing_values() {
  KXX_DDRBaseParam::load_timing_values();
  tDQSCK = param_ps("tDQSCK");
  tDQSCKMAX = param_ps("tDQSCKMAX");
  tXSR = param_ps("tXSR");
  tCKESR = param_ps("tCKESR");
  tRTP = param_ps("tRTP");
  tCCD = param_ps("tCCD");
  tFAW = param_ps("tFAW");
  // The first row from the top whose frequency the data rate reaches; between
  // two rows the faster one, above the table the last one.
  const quint32 rate = 2u * m_basic.ddrfreq;
  int row = 0;
  for (int i = 6; i >= 0; --i) {
    if (kLatency[i][0] > rate) continue;
    // Example: ddrfreq 400000000 gives a rate of 800000000. Rows 6 and 5 are skipped and row 4
    // divides the rate exactly, so RL is 6 and WL is 3. ddrfreq 300000000 gives 600000000; row 2
    // is the first row reached but does not divide it, so row 3 gives RL 5 and WL 2. A rate below
    // 333000000 matches no row and keeps row 0.
    row = (rate % kLatency[i][0] == 0 || rate > kLatency[6][0] || i == 6) ? i : i + 1;
    break;
  }
  // RL and WL are kept as times (cycles times m_tck), like the other timings, so later cyc() calls
  // turn them back into cycle counts.
  m_t.RL = kLatency[row][1] * m_tck;
  m_t.WL = kLatency[row][2] * m_tck;
  // Runs last because the mode registers read the tWR, RL and WL set above.
  calc_mode_registers();
}

void KXX_LPDDR2Param::calc_mode_registers() {
  const char *w = m_where_type.constData();
  // Each mode register word holds the register number in its high byte and the data in its low
  // byte, as in 0x0200 for MR2 and 0x3F00 for MR63.
  m_mr.MR1 = 0x0100;
  const qint32 nwr = cyc(m_t.tWR, m_tck);
  printed_check(nwr, 0, 127, w, __LINE__);
  warn_outside(nwr, 3, 8, w, __LINE__);
  // nWR is stored minus 2, so 6 cycles gives 4.
  set_bits(m_mr.MR1, 5, 7, quint32(nwr - 2) & 7u);
  // This return and the ones below leave the later mode registers at their earlier values.
  if (m_basic.BL != 8) {
    ddr::print("BL(%d) only support 8\n", m_basic.BL);
    return;
  }
  set_bits(m_mr.MR1, 0, 2, 3);
  m_mr.MR2 = 0x0200;
  const qint32 rl = cyc(m_t.RL, m_tck);
  const qint32 wl = cyc(m_t.WL, m_tck);
  if (rl < 3 || rl > 8) {
    ddr::print("the PHY don't support the RL(%d) \n", qint32(m_t.RL));
    return;
  }
  if (wl < 1 || wl > 4) {
    ddr::print("the PHY don't support the WL(%d) \n", qint32(m_t.WL));
    return;
  }
  // Each row is {RL, WL, MR2 code}. A pair that is not listed leaves code at 0.
  static const qint32 kCodes[6][3] = {{3, 1, 1}, {4, 2, 2}, {5, 2, 3}, {6, 3, 4}, {7, 4, 5}, {8, 4, 6}};
  qint32 code = 0;
  for (const auto &r : kCodes)
    if (r[0] == rl && r[1] == wl) code = r[2];
  if (code == 0) {
    ddr::print("the PHY don't support the WL(%d) or RL(%d)\n", qint32(m_t.WL), qint32(m_t.RL));
    return;
  }
  set_bits(m_mr.MR2, 0, 3, quint32(code));
  m_mr.MR3 = 0x0300u | (quint32(m_set.driver_strength) & 0xFu);
  m_mr.MR10 = 0x0AFF;
  m_mr.MR63 = 0x3F00;
}

int KXX_LPDDR2Param::calc_ddrc_timing() {
  int err = KXX_DDRBaseParam::calc_ddrc_timing();
  quint32 *t = m_reg.TIMING;
  const quint32 half_bl = quint32(m_basic.BL) / 2u;
  set_bits(t[2], 24, 26, 0);
  qint32 v = cyc(tRTP, m_tck);
  err |= check_range(v, 0, 127, "tRTP");
  set_bits(t[0], 24, 29, quint32(v));
  // Example: 4 tWTR cycles + WL 3 + BL 8 / 2 + 1 = 12.
  v = qint32(quint32(cyc(m_t.tWTR, m_tck)) + quint32(cyc(m_t.WL, m_tck)) + half_bl + 1u);
  err |= check_range(v, 0, 127, "tWTR");
  set_bits(t[0], 16, 21, quint32(v));
  v = cyc(tCCD, m_tck);
  err |= check_range(v, 0, 127, "tCCD");
  set_bits(t[1], 24, 29, quint32(v));
  set_bits(t[3], 0, 1, 0);
  // Only the upper bound is checked, and a negative result is written as 0.
  v = cyc_n(tCKESR, 8) - 1;
  err |= check_range(v, INT64_MIN, 31, "tMINSR");
  set_bits(t[3], 8, 11, v < 0 ? 0u : quint32(v));
  v = qint32(quint32(cyc(tDQSCKMAX + m_t.RL - m_t.WL, m_tck)) + half_bl);
  err |= check_range(v, 0, 127, "tRTW");
  set_bits(t[4], 16, 21, quint32(v));
  v = cyc(m_t.WL, m_tck);
  err |= check_range(v, 0, 127, "tWDLAT");
  set_bits(t[4], 0, 5, quint32(v));
  v = cyc(m_t.RL, m_tck) - 2;
  err |= check_range(v, 0, 127, "tRDLAT");
  set_bits(t[4], 8, 13, quint32(v));
  v = cyc_n(tXSR, 4);
  err |= check_range(v, 0, 511, "tXSRD");
  set_bits(t[5], 24, 31, quint32(v));
  v = cyc(tFAW, m_tck);
  err |= check_range(v, 0, 127, "tFAW");
  set_bits(t[5], 16, 21, quint32(v));
  return err;
}

/*
 * Computes the DDR3 parts of the KXX register set. load_timing_values reads the DDR3 timings after
 * the shared ones, then builds MR0 to MR3 from burst length, CAS latency, write recovery, write
 * latency and the board's electrical settings. calc_ddrc_timing adds the DDR3 fields, each one
 * range-checked, to the controller words the base class fills first. A mode-register problem is
 * printed and stops the build at that point, leaving the later fields as they were.
 */
#include "KXX_DDR3Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::get_bits;
using ddr::set_bits;

namespace {

const ddr_electrical_settings kDefaults = {0, 0, 1, 0, 1, 1, 0};

}  // namespace

KXX_DDR3Param::KXX_DDR3Param(INIArgument *board)
    : KXX_DDRBaseParam(board, 0), m_where_type("ModuleDDR\\kxx_innophy\\kxx_ddr3param") {
  add_defaults({"CL,5,", "tMRD,4,tck", "tXSDLL,512,tck", "tMOD,12,tck", "tXPDLL,10,tck", "tCKESR,4,tck",
                "tCKSRE,5,tck", "tXS,5,tck", "tRTP,4,tck", "tCCD,4,tck", "tFAW,50,ns"});
  m_set = read_electrical(board, kDefaults);
}

void KXX_DDR3Param::load_timing_values() {
  KXX_DDRBaseParam::load_timing_values();
  // An RL or WL of 0xFFFFFFFF is reported, and loading goes on.
  if (m_t.RL == 0xFFFFFFFFu || m_t.WL == 0xFFFFFFFFu) report_param_error("ddr3", "cann't surpport auto mode!\n");
  CL = param_ps("CL");
  tMRD = param_ps("tMRD");
  tXSDLL = param_ps("tXSDLL");
  tMOD = param_ps("tMOD");
  tXPDLL = param_ps("tXPDLL");
  tCKESR = param_ps("tCKESR");
  tCKSRE = param_ps("tCKSRE");
  tXS = param_ps("tXS");
  tRTP = param_ps("tRTP");
  tCCD = param_ps("tCCD");
  tFAW = param_ps("tFAW");
  calc_mode_registers();
}

void KXX_DDR3Param::calc_mode_registers() {
  const char *w = m_where_type.constData();
  // Bits 16-17 carry 0, 1, 2 and 3 in MR0 to MR3; MR1 to MR3 start over on each call.
  set_bits(m_mr.MR0, 16, 17, 0);
  m_mr.MR1 = 0x10000;
  m_mr.MR2 = 0x20000;
  m_mr.MR3 = 0x30000;
  // Burst length 8 gives 0 in MR0 bits 0-1 and burst length 4 gives 2.
  if (m_basic.BL == 4) {
    set_bits(m_mr.MR0, 0, 1, 2);
  } else if (m_basic.BL == 8) {
    set_bits(m_mr.MR0, 0, 1, 0);
  } else {
    ddr::print("DDR_BL(%d) error,only support 4 or 8\n", m_basic.BL);
    return;
  }
  warn_outside(qint32(CL), 5, 11, w, __LINE__);
  // CL minus 4 in three bits: CL 5 gives 1 and CL 11 gives 7; a CL outside 5 to 11 is only warned
  // about.
  set_bits(m_mr.MR0, 4, 6, (CL - 4u) & 7u);
  set_bits(m_mr.MR0, 8, 8, quint32(m_set.dll_reset) & 1u);
  const qint32 nwr = cyc(m_t.tWR, m_tck);
  // Write recovery of 5-8 cycles is stored minus 4, and 9-12 cycles as (n+1)/2: 6 gives 2 and 10
  // gives 5.
  if (nwr >= 5 && nwr <= 8) {
    set_bits(m_mr.MR0, 9, 11, quint32(nwr - 4));
  } else if (nwr >= 9 && nwr <= 12) {
    set_bits(m_mr.MR0, 9, 11, quint32((nwr + 1) / 2));
  } else {
    ddr::print("tWR(%d) is error, valid value is between from 5 to 12.\n", qint32(m_t.tWR));
    return;
  }
  const quint32 dic = quint32(m_set.dic);
  const quint32 rtt = quint32(m_set.rtt_nom);
  set_bits(m_mr.MR0, 12, 12, quint32(m_set.power_down) & 1u);
  set_bits(m_mr.MR1, 0, 0, quint32(m_set.dll_disable) & 1u);
  // dic bits 0 and 1 go to MR1 bits 1 and 5; rtt_nom bits 0, 1 and 2 go to bits 2, 6 and 9.
  set_bits(m_mr.MR1, 1, 1, dic & 1u);
  set_bits(m_mr.MR1, 5, 5, (dic >> 1) & 1u);
  set_bits(m_mr.MR1, 2, 2, rtt & 1u);
  set_bits(m_mr.MR1, 6, 6, (rtt >> 1) & 1u);
  set_bits(m_mr.MR1, 9, 9, (rtt >> 2) & 1u);
  set_bits(m_mr.MR2, 9, 10, quint32(m_set.rtt_wr) & 3u);
  // Write latency of 5 to 8 cycles is stored minus 5 in MR2 bits 3-5; any other value stops here.
  const qint32 c = cyc(m_t.WL, m_tck);
  if (c < 5 || c > 8) {
    ddr::print("ddr frequancy too fast. %d\n", c);
    ddr::print(". %d\n", qint32(m_tck));
    return;
  }
  set_bits(m_mr.MR2, 3, 5, quint32(c - 5));
}

int KXX_DDR3Param::calc_ddrc_timing() {
  int err = KXX_DDRBaseParam::calc_ddrc_timing();
  quint32 *t = m_reg.TIMING;
  const quint32 half_bl = quint32(m_basic.BL) / 2u;
  qint32 v = cyc(tRTP, m_tck);
  err |= check_range(v, 0, 127, "tRTP");
  set_bits(t[0], 24, 29, quint32(v));
  v = cyc(tCCD, m_tck);
  err |= check_range(v, 0, 127, "tCCD");
  set_bits(t[1], 24, 29, quint32(v));
  v = cyc_n(tCKSRE, 8);
  err |= check_range(v, 0, 15, "tCKSRE");
  set_bits(t[2], 24, 26, quint32(v));
  v = cyc(tMRD, m_tck) - 1;
  err |= check_range(v, 0, 7, "tMRD");
  set_bits(t[3], 0, 1, quint32(v));
  // tWTR + WL in cycles plus half the burst: 4 + 6 + 4 = 14 for BL 8.
  v = qint32(quint32(cyc(m_t.tWTR, m_tck)) + quint32(cyc(m_t.WL, m_tck)) + half_bl);
  err |= check_range(v, 0, 127, "tWTR");
  set_bits(t[0], 16, 21, quint32(v));
  // Read-to-write turnaround: RL - WL + tCCD in cycles, plus 2.
  v = cyc(m_t.RL - m_t.WL + tCCD, m_tck) + 2;
  err |= check_range(v, 0, 127, "tRTW");
  set_bits(t[4], 16, 21, quint32(v));
  // WL - 1 and the RL field - 3, both taken from bits 0-5 of t[0] and t[1] as the base timing set
  // them, masked to six bits.
  set_bits(t[4], 0, 5, (get_bits(t[0], 0, 5) - 1u) & 63u);
  set_bits(t[4], 8, 13, (get_bits(t[1], 0, 5) - 3u) & 63u);
  // The longest of tXS, tXSDLL and tXPDLL in cycles, in units of four rounded up: 512 cycles give
  // 128.
  const qint32 most = qMax(cyc(tXS, m_tck), qMax(cyc(tXSDLL, m_tck), cyc(tXPDLL, m_tck)));
  v = (most + 3) / 4;
  err |= check_range(v, 0, 511, "tXSRD");
  set_bits(t[5], 24, 31, quint32(v));
  v = cyc_n(tCKESR, 8) - 1;
  err |= check_range(v, INT64_MIN, 31, "tMINSR");
  // Only the upper bound is checked; a negative result is written as 0.
  set_bits(t[3], 8, 11, v < 0 ? 0u : quint32(v));
  v = cyc(tFAW, m_tck);
  err |= check_range(v, 0, 127, "tFAW");
  set_bits(t[5], 16, 21, quint32(v));
  return err;
}

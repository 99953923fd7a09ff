/*
 * Builds the R5200-style DDR3 words, taking the electrical defaults from the family's
 * ddr3_defaults. load_timing_values reports an error for an all-ones RL or WL, reads the DDR3
 * timings and builds MR0 to MR3 at once. calc_ddrc_timing adds DDR3 controller fields after the
 * base ones, and calc_ddrp_timing hands CL and CWL to the PHY.
 */
#include "R5200_DDR3Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::get_bits;
using ddr::set_bits;

R5200_DDR3Param::R5200_DDR3Param(INIArgument *board) : R5200_DDR3Param(board, kR5200Family) {}

R5200_DDR3Param::R5200_DDR3Param(INIArgument *board, const innophy_family &family)
    : R5200_DDRBaseParam(board, 0, family), m_where_type(where("ddr3param")) {
  add_defaults({"CL,8,", "CWL,6,", "tMRD,4,tck", "tXSDLL,512,tck", "tMOD,12,tck", "tXPDLL,24,ns", "tCKESR,4,tck",
                "tCKSRE,5,tck", "tXS,120,ns", "tRTP,4,tck", "tCCD,4,tck", "tFAW,40,ns"});
  m_set = read_electrical(board, family.ddr3_defaults);
}

void R5200_DDR3Param::load_timing_values() {
  R5200_DDRBaseParam::load_timing_values();
  // An all-ones RL or WL is only reported; loading goes on.
  if (m_t.RL == 0xFFFFFFFFu || m_t.WL == 0xFFFFFFFFu) report_param_error("ddr3", "cann't surpport auto mode!\n");
  tMRD = param_ps("tMRD");
  tMOD = param_ps("tMOD");
  tXSDLL = param_ps("tXSDLL");
  tXPDLL = param_ps("tXPDLL");
  tCKESR = param_ps("tCKESR");
  tCKSRE = param_ps("tCKSRE");
  tXS = param_ps("tXS");
  tRTP = param_ps("tRTP");
  tCCD = param_ps("tCCD");
  tFAW = param_ps("tFAW");
  CL = param_ps("CL");
  CWL = param_ps("CWL");
  calc_mode_registers();
}

void R5200_DDR3Param::calc_mode_registers() {
  const char *w = m_where_type.constData();
  set_bits(m_mr.MR0, 16, 17, 0);
  // MR1 to MR3 restart from fixed words on each call. MR0 only has bits 16-17 cleared, so its
  // other fields depend on the steps below.
  m_mr.MR1 = 0x10000;
  m_mr.MR2 = 0x20000;
  m_mr.MR3 = 0x30000;
  // BL 4 writes 2 and BL 8 writes 0. Any other BL returns, leaving the later fields and MR10, MR11
  // and MR63 untouched.
  if (m_basic.BL == 4) {
    set_bits(m_mr.MR0, 0, 1, 2);
  } else if (m_basic.BL == 8) {
    set_bits(m_mr.MR0, 0, 1, 0);
  } else {
    ddr::print("DDR_BL(%d) error,only support 4 or 8\n", m_basic.BL);
    return;
  }
  // A CL outside 5 to 14 is only printed. CL 5 to 10 writes CL − 4 (CL 6 writes 2), 11 writes 7,
  // and 12 to 14 write 0 to 2 with bit 2 set.
  if (CL < 5u || CL > 14u) ddr::print("ddr param error %s %d\n", w, __LINE__);
  // CAS latency: bits 4-6 and bit 2.
  if (CL <= 10u) {
    set_bits(m_mr.MR0, 4, 6, (CL - 4u) & 7u);
    set_bits(m_mr.MR0, 2, 2, 0);
  } else if (CL == 11u) {
    set_bits(m_mr.MR0, 4, 6, 7);
    set_bits(m_mr.MR0, 2, 2, 0);
  } else if (CL == 12u) {
    set_bits(m_mr.MR0, 4, 6, 0);
    set_bits(m_mr.MR0, 2, 2, 1);
  } else if (CL == 13u) {
    set_bits(m_mr.MR0, 4, 6, 1);
    set_bits(m_mr.MR0, 2, 2, 1);
  } else if (CL == 14u) {
    set_bits(m_mr.MR0, 4, 6, 2);
    set_bits(m_mr.MR0, 2, 2, 1);
  }
  set_bits(m_mr.MR0, 8, 8, 1);
  const qint32 nwr = cyc(m_t.tWR, m_tck);
  // nWR 5-8 writes nWR − 4; 9-12 writes (nWR + 1) / 2, so 10 gives 5 and 12 gives 6; 14 writes 7
  // and 16 writes 0. Any other value returns early.
  if (nwr >= 5 && nwr <= 8) {
    set_bits(m_mr.MR0, 9, 11, quint32(nwr - 4));
  } else if (nwr >= 9 && nwr <= 12) {
    set_bits(m_mr.MR0, 9, 11, quint32((nwr + 1) / 2));
  } else if (nwr == 14) {
    set_bits(m_mr.MR0, 9, 11, 7);
  } else if (nwr == 16) {
    set_bits(m_mr.MR0, 9, 11, 0);
  } else {
    ddr::print("tWR(%d) is error, valid value is between from 5 to 12.\n", qint32(m_t.tWR));
    return;
  }
  // dic bits 0 and 1 go to MR1 bits 1 and 5. rtt_nom bits 0 to 2 go to MR1 bits 2, 6 and 9, and
  // rtt_wr fills MR2 bits 9-10.
  const quint32 dic = quint32(m_set.dic);
  const quint32 rtt = quint32(m_set.rtt_nom);
  set_bits(m_mr.MR0, 12, 12, quint32(m_set.power_down) & 1u);
  set_bits(m_mr.MR1, 0, 0, quint32(m_set.dll_disable) & 1u);
  set_bits(m_mr.MR1, 1, 1, dic & 1u);
  set_bits(m_mr.MR1, 5, 5, (dic >> 1) & 1u);
  set_bits(m_mr.MR1, 2, 2, rtt & 1u);
  set_bits(m_mr.MR1, 6, 6, (rtt >> 1) & 1u);
  set_bits(m_mr.MR1, 9, 9, (rtt >> 2) & 1u);
  set_bits(m_mr.MR2, 9, 10, quint32(m_set.rtt_wr) & 3u);
  const qint32 c = cyc(m_t.WL, m_tck);
  // A WL of 5 to 9 cycles writes WL − 5 to MR2 bits 3-5 (6 writes 1). Outside that range the
  // method returns, and MR10, MR11 and MR63 are not cleared.
  if (c < 5 || c > 9) {
    ddr::print("ddr frequancy too fast. %d\n", c);
    return;
  }
  set_bits(m_mr.MR2, 3, 5, quint32(c - 5));
  m_mr.MR10 = 0;
  m_mr.MR11 = 0;
  m_mr.MR63 = 0;
}

int R5200_DDR3Param::calc_ddrc_timing() {
  int err = R5200_DDRBaseParam::calc_ddrc_timing();
  const char *w = m_where_type.constData();
  innophy_ddr_registers &r = m_reg;
  qint32 v = cyc(tRTP, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING2, 8, 13, quint32(v));
  v = cyc(tCCD, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING3, 8, 13, quint32(v));
  v = cyc(tCKSRE, m_tck);
  err |= printed_check(v, 0, 31, w, __LINE__);
  set_bits(r.TIMING5, 12, 15, quint32(v));
  v = cyc(tCKESR, m_tck);
  // A tCKESR of zero cycles or less becomes 2.
  if (v <= 0) v = 2;
  err |= printed_check(v, INT64_MIN, 511, w, __LINE__);
  set_bits(r.TIMING5, 16, 23, quint32(v));
  v = ddr::cyc_units(tXSDLL, m_tck, 4);
  err |= printed_check(v, 0, 511, w, __LINE__);
  set_bits(r.TIMING5, 24, 31, quint32(v));
  // tMRD is counted in four-clock units, and DLMR holds twice the count.
  v = ddr::cyc_units(tMRD, m_tck, 4);
  err |= printed_check(v, 0, 63, w, __LINE__);
  r.DLMR = 2u * quint32(v);
  // tWTR, tCCD and WL are added as times and converted to cycles as one sum.
  v = cyc(m_t.tWTR + tCCD + m_t.WL, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING1, 16, 21, quint32(v));
  // RL − WL + tCCD in cycles, plus two.
  v = cyc(m_t.RL - m_t.WL + tCCD, m_tck) + 2;
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING2, 16, 21, quint32(v));
  set_bits(r.TIMING1, 24, 29, r.TIMING1 - 1u);
  set_bits(r.TIMING2, 24, 29, r.TIMING2 - 3u);
  v = cyc(tFAW, m_tck);
  err |= printed_check(v, 0, 511, w, __LINE__);
  set_bits(r.TIMING4, 24, 31, quint32(v));
  return err;
}

// As for DDR2, the PHY gets CL and CWL as read.
int R5200_DDR3Param::calc_ddrp_timing() { return calc_ddrp_latencies(CL, CWL); }

/*
 * Computes the DDR2 parts of the KXX register set. The constructor adds default parameter lines
 * and reads the board's electrical settings. load_timing_values reads the DDR2 timings on top of
 * the shared ones and then fills MR0 and MR1. calc_ddrc_timing adds the DDR2 fields to the
 * controller timing words that the base class computes first. Problems are printed, and
 * calc_ddrc_timing also ORs them into its result.
 */
#include "KXX_DDR2Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::get_bits;
using ddr::set_bits;

namespace {

const ddr_electrical_settings kDefaults = {0, 0, 1, 1, 0, 0, 0};

}  // namespace

KXX_DDR2Param::KXX_DDR2Param(INIArgument *board)
    : KXX_DDRBaseParam(board, 4), m_where_type("ModuleDDR\\kxx_innophy\\kxx_ddr2param") {
  // Default lines in the table's name,value,unit form.
  add_defaults({"tMRD,2,tck", "tXSNR,137500,ps", "tXARD,3,tck", "tXARDS,10,tck", "tXSRD,200,tck", "CL,5,tck",
                "tCKESR,2,tck", "tCCD,2,tck", "tRTP,7500,ps", "tFAW,45,ns"});
  m_set = read_electrical(board, kDefaults);
}

void KXX_DDR2Param::load_timing_values() {
  KXX_DDRBaseParam::load_timing_values();
  tMRD = param_ps("tMRD");
  tXSNR = param_ps("tXSNR");
  tXARD = param_ps("tXARD");
  tXARDS = param_ps("tXARDS");
  tXSRD = param_ps("tXSRD");
  tCKESR = param_ps("tCKESR");
  tCCD = param_ps("tCCD");
  tFAW = param_ps("tFAW");
  tRTP = param_ps("tRTP");
  CL = param_ps("CL");
  calc_mode_registers();
}

void KXX_DDR2Param::calc_mode_registers() {
  const char *w = m_where_type.constData();
  // Burst length 4 puts 2 in MR0 bits 0-2 and burst length 8 puts 3; any other length stops before
  // CAS latency and write recovery are set.
  if (m_basic.BL == 4) {
    set_bits(m_mr.MR0, 0, 2, 2);
  } else if (m_basic.BL == 8) {
    set_bits(m_mr.MR0, 0, 2, 3);
  } else {
    ddr::print("DDR_BL(%d) error,only support 4 or 8.check %s,%d\n", m_basic.BL, w, __LINE__);
    return;
  }
  // CAS latency 2 to 7: the field holds three bits and 7 is a DDR2 latency.
  const qint32 cl = qint32(CL);
  if (cl < 2 || cl > 7) {
    ddr::print("DDR_CL(%d) error,it should be between 2 and 6. check %s,%d\n", cl, w, __LINE__);
    return;
  }
  set_bits(m_mr.MR0, 4, 6, CL);
  // Write recovery in clock cycles, capped at 8; MR0 bits 9-11 hold it minus one, so 6 cycles give
  // 5.
  quint32 nwr = quint32(cyc(m_t.tWR, m_tck));
  if (nwr > 8u) nwr = 8;
  if (nwr < 2u) ddr::print("ddr param error %s %d\n", w, __LINE__);
  set_bits(m_mr.MR0, 9, 11, (nwr - 1u) & 7u);
  // Bit 1 of rtt_nom goes to MR1 bit 6, bit 0 goes to bit 2, and bit 0 of driver_strength goes to
  // bit 1, all over 0x2000; rtt_nom 3 with strength 0 gives 0x2044.
  const quint32 rtt = quint32(m_set.rtt_nom);
  m_mr.MR1 = 0x2000u | (((rtt >> 1) & 1u) << 6) | ((rtt & 1u) << 2) |
             ((quint32(m_set.driver_strength) & 1u) << 1);
}

int KXX_DDR2Param::calc_ddrc_timing() {
  int err = KXX_DDRBaseParam::calc_ddrc_timing();
  const char *w = m_where_type.constData();
  quint32 *t = m_reg.TIMING;
  const quint32 half_bl = quint32(m_basic.BL) / 2u;
  set_bits(t[0], 24, 29, quint32(cyc(tRTP, m_tck)));
  // BL/2 + CL + tWTR cycles - 1: BL 8, CL 5 and a tWTR of 3 cycles give 11.
  set_bits(t[0], 16, 21, half_bl + CL + quint32(cyc(m_t.tWTR, m_tck)) - 1u);
  if (m_basic.BL == 4) {
    set_bits(t[4], 16, 21, 4);
  } else if (m_basic.BL == 8) {
    set_bits(t[4], 16, 21, 6);
  } else {
    report_param_error("BL", "it too large for controller.");
    err = 1;
  }
  // WL and RL are read back from the fields that the base timing filled in t[0] and t[1]; a zero
  // WL or an RL below 2 is reported and sets the error flag.
  const quint32 wl = get_bits(t[0], 0, 5);
  if (wl != 0) {
    set_bits(t[4], 0, 5, wl - 1u);
  } else {
    report_param_error("WL", "too small!");
    err = 1;
  }
  const quint32 rl = get_bits(t[1], 0, 5);
  if (rl > 1) {
    set_bits(t[4], 8, 13, (rl - 3u) & 63u);
  } else {
    report_param_error("RL", "too small!");
    err = 1;
  }
  set_bits(t[2], 24, 26, 0);
  qint32 v = cyc(tCCD, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(t[1], 24, 29, quint32(v));
  v = cyc(tMRD, m_tck) - 1;
  err |= printed_check(v, 0, 7, w, __LINE__);
  set_bits(t[3], 0, 1, quint32(v));
  // The longer of tXSNR and tXSRD in cycles, counted in units of four rounded up: 130 cycles give
  // 33.
  const bool xsnr = cyc(tXSNR, m_tck) > cyc(tXSRD, m_tck);
  v = cyc_n(xsnr ? tXSNR : tXSRD, 4);
  err |= printed_check(v, 0, 511, w, __LINE__);
  set_bits(t[5], 24, 31, quint32(v));
  // tCKESR in units of eight, minus one and floored at 0, so only the upper bound of 31 is
  // checked.
  v = cyc_n(tCKESR, 8) - 1;
  if (v < 0) v = 0;
  err |= printed_check(v, INT64_MIN, 31, w, __LINE__);
  set_bits(t[3], 8, 11, quint32(v));
  v = cyc(tFAW, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(t[5], 16, 21, quint32(v));
  return err;
}

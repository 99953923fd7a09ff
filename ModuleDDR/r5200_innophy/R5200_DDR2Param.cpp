/*
 * Builds the R5200-style DDR2 words for the family passed to the constructor, kR5200Family unless
 * a subclass passes another. load_timing_values reads the DDR2 timings and then builds MR0 and MR1
 * at once, a step that also recodes CL. calc_ddrc_timing adds DDR2 controller fields after the
 * base ones. calc_ddrp_timing hands CL and CWL to the PHY, so the PHY receives the recoded CL.
 */
#include "R5200_DDR2Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::get_bits;
using ddr::set_bits;

namespace {

const ddr_electrical_settings kDefaults = {0, 0, 0, 0, 0, 2, 0};

}  // namespace

R5200_DDR2Param::R5200_DDR2Param(INIArgument *board) : R5200_DDR2Param(board, kR5200Family) {}

R5200_DDR2Param::R5200_DDR2Param(INIArgument *board, const innophy_family &family)
    : R5200_DDRBaseParam(board, 4, family), m_where_type(where("ddr2param")) {
  // The second CL of the list is ignored: CL stays 5 tck.
  add_defaults({"tMRD,2,tck", "tXSNR,137500,ps", "tXARD,3,tck", "tXARDS,10,tck", "tXSRD,200,tck", "CL,5,tck",
                "tCKESR,2,tck", "tCCD,2,tck", "tRTP,7500,ps", "tFAW,45,ns", "CL,7,", "CWL,5,"});
  m_set = read_electrical(board, kDefaults);
}

void R5200_DDR2Param::load_timing_values() {
  R5200_DDRBaseParam::load_timing_values();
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
  CWL = param_ps("CWL");
  // Must follow the reads above, because the mode registers use CL and tWR and change CL.
  calc_mode_registers();
}

void R5200_DDR2Param::calc_mode_registers() {
  const char *w = m_where_type.constData();
  set_bits(m_mr.MR0, 13, 14, 0);
  set_bits(m_mr.MR1, 13, 13, 1);
  set_bits(m_mr.MR1, 14, 14, 0);
  // BL 4 writes 2 and BL 8 writes 3; any other BL is only printed, and the field keeps its value.
  if (m_basic.BL == 4)
    set_bits(m_mr.MR0, 0, 2, 2);
  else if (m_basic.BL == 8)
    set_bits(m_mr.MR0, 0, 2, 3);
  else
    ddr::print("DDR_BL(%d) error,only support 4 or 8\n", m_basic.BL);
  // An out-of-range CL is only printed; it is still written, masked to three bits.
  if (CL < 3u || CL > 9u) ddr::print("ddr param error %s %d\n", w, __LINE__);
  // Latencies 8 and 9 are coded 1 and 0, for the PHY as well.
  if (CL == 9u) CL = 0;
  if (CL == 8u) CL = 1;
  set_bits(m_mr.MR0, 4, 6, CL & 7u);
  set_bits(m_mr.MR0, 8, 8, 1);
  // An nWR of 2 to 8 is written minus one (6 writes 5) and 9 writes 0; any other value is printed
  // and leaves the field unchanged.
  const quint32 nwr = quint32(cyc(m_t.tWR, m_tck));
  if (nwr < 2u) {
    ddr::print("tWR(%d) is error, valid value is between from 5 to 12.\n", qint32(m_t.tWR));
  } else if (nwr <= 8u) {
    set_bits(m_mr.MR0, 9, 11, nwr - 1u);
  } else if (nwr == 9u) {
    set_bits(m_mr.MR0, 9, 11, 0);
  } else {
    ddr::print("tWR(%d) is error, valid value is between from 5 to 12.\n", qint32(m_t.tWR));
  }
  // rtt_nom bit 0 goes to MR1 bit 2 and bit 1 goes to MR1 bit 6, so rtt_nom 2 sets only bit 6.
  const quint32 rtt = quint32(m_set.rtt_nom);
  set_bits(m_mr.MR0, 12, 12, quint32(m_set.power_down) & 1u);
  set_bits(m_mr.MR1, 0, 0, quint32(m_set.dll_disable) & 1u);
  set_bits(m_mr.MR1, 1, 1, quint32(m_set.dic) & 1u);
  set_bits(m_mr.MR1, 2, 2, rtt & 1u);
  set_bits(m_mr.MR1, 6, 6, (rtt >> 1) & 1u);
  // A WL outside 5 to 8 cycles is only printed; nothing is written from it.
  const quint32 m = quint32(cyc(m_t.WL, m_tck));
  if (m < 5u || m > 8u) {
    ddr::print("ddr frequancy too fast. %d\n", qint32(m));
    ddr::print(". %d\n", qint32(m_tck));
  }
}

int R5200_DDR2Param::calc_ddrc_timing() {
  int err = R5200_DDRBaseParam::calc_ddrc_timing();
  const char *w = m_where_type.constData();
  innophy_ddr_registers &r = m_reg;
  // The tRTP and tWTR cycle counts are only range-checked; their fields receive the constants
  // written next. The same holds for tCKESR, tXSNR and tFAW further down.
  err |= printed_check(cyc(tRTP, m_tck), 0, 127, w, __LINE__);
  set_bits(r.TIMING2, 8, 13, 3);
  err |= printed_check(cyc(m_t.tWTR, m_tck), 0, 127, w, __LINE__);
  set_bits(r.TIMING1, 16, 21, 12);
  if (m_basic.BL == 4) {
    set_bits(r.TIMING2, 16, 21, 4);
  } else if (m_basic.BL == 8) {
    set_bits(r.TIMING2, 16, 21, 6);
  } else {
    report_param_error("BL", "it too large for controller.");
    err = 1;
  }
  // The base fills these fields: the write latency field must be nonzero and the read latency
  // field must be above one.
  if (get_bits(r.TIMING1, 0, 5) != 0) {
    set_bits(r.TIMING1, 24, 29, 5);
  } else {
    report_param_error("WL", "too small!");
    err = 1;
  }
  if (get_bits(r.TIMING2, 0, 5) > 1) {
    set_bits(r.TIMING2, 24, 29, r.TIMING2 - 3u);
  } else {
    report_param_error("RL", "too small!");
    err = 1;
  }
  qint32 v = cyc(tCCD, m_tck);
  err |= printed_check(v, 0, 127, w, __LINE__);
  set_bits(r.TIMING3, 8, 13, quint32(v));
  // tMRD is counted in units of four clocks, and DLMR holds twice that count: 2 units give 4.
  v = ddr::cyc_units(tMRD, m_tck, 4);
  err |= printed_check(v, 0, 63, w, __LINE__);
  r.DLMR = 2u * quint32(v);
  set_bits(r.TIMING5, 12, 15, 0);
  err |= printed_check(cyc(tCKESR, m_tck), 0, 511, w, __LINE__);
  set_bits(r.TIMING5, 16, 23, 0);
  err |= printed_check(cyc(tXSNR, m_tck), 0, 511, w, __LINE__);
  set_bits(r.TIMING5, 24, 31, 0x38);
  err |= printed_check(cyc(tFAW, m_tck), 0, 511, w, __LINE__);
  set_bits(r.TIMING4, 24, 31, 0x18);
  return err;
}

// The PHY gets CL and CWL as read (CL after its recoding), not the RL and WL cycle counts the base
// step would use.
int R5200_DDR2Param::calc_ddrp_timing() { return calc_ddrp_latencies(CL, CWL); }

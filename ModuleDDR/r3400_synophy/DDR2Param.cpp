/*
 * Computes R3400 DDR2 parameters on top of DDRBaseParam. The constructor registers default timings
 * and reads the electrical settings. load_timing_values adds the DDR2 timings after the base ones.
 * Each calc method calls its base version first and then overwrites DDR2 fields in m_reg. Errors
 * are combined into the returned value, while warn_outside only reports values outside its range.
 */
#include "DDR2Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::get_bits;
using ddr::set_bits;

namespace {

const char kWhere[] = "ModuleDDR/r3400_synophy/DDR2Param.cpp";

const ddr_electrical_settings kDefaults = {0, 0, 0, 0, 0, 2, 0};

}  // namespace

DDR2Param::DDR2Param(INIArgument *board) : DDRBaseParam(board, 4) {
  add_defaults({"tMRD,2,tck", "tXSNR,137500,ps", "tXARD,3,tck", "tXARDS,10,tck", "tXSRD,200,tck", "CL,5,tck",
                "tCKESR,2,tck", "tCCD,2,tck", "tRTP,7500,ps", "tFAW,45,ns"});
  m_set = read_electrical(board, kDefaults);
}

void DDR2Param::load_timing_values() {
  DDRBaseParam::load_timing_values();
  CL = param_ps("CL");
  tMRD = param_ps("tMRD");
  tXSNR = param_ps("tXSNR");
  tXARD = param_ps("tXARD");
  tXARDS = param_ps("tXARDS");
  tXSRD = param_ps("tXSRD");
  tCKESR = param_ps("tCKESR");
  tCCD = param_ps("tCCD");
  tFAW = param_ps("tFAW");
  tRTP = param_ps("tRTP");
}

int DDR2Param::calc_ddrc_timing() {
  // This must come first because the base assigns the TIMING words whole and fills the WL and RL
  // fields that are read below.
  int err = DDRBaseParam::calc_ddrc_timing();
  r3400_ddr_registers &r = m_reg;
  const quint32 half_bl = quint32(m_basic.BL) / 2u;
  set_bits(r.DDRC_TIMING1, 24, 29, quint32(cyc(tRTP, m_tck)));
  // CL is used as a count as it stands, without cyc(): BL/2 + CL + tWTR cycles - 1.
  set_bits(r.DDRC_TIMING1, 16, 21, half_bl + CL + quint32(cyc(m_t.tWTR, m_tck)) - 1u);
  // The read-to-write field depends only on the burst length: 4 for BL 4 and 6 for BL 8.
  if (m_basic.BL == 4) {
    set_bits(r.DDRC_TIMING5, 16, 21, 4);
  } else if (m_basic.BL == 8) {
    set_bits(r.DDRC_TIMING5, 16, 21, 6);
  } else {
    report_param_error("BL", "it too large for controller.");
    err = 1;
  }
  const quint32 wl = get_bits(r.DDRC_TIMING1, 0, 5);
  // WL and RL are decremented below, so a WL of zero or an RL under 2 is reported instead of
  // wrapping the unsigned field.
  if (wl != 0) {
    set_bits(r.DDRC_TIMING5, 0, 5, wl - 1u);
  } else {
    report_param_error("WL", "too small!");
    err = 1;
  }
  const quint32 rl = get_bits(r.DDRC_TIMING2, 0, 5);
  if (rl > 1) {
    set_bits(r.DDRC_TIMING5, 8, 13, rl - 2u);
  } else {
    report_param_error("RL", "too small!");
    err = 1;
  }
  set_bits(r.DDRC_TIMING3, 24, 26, 0);
  set_bits(r.DDRC_TIMING2, 24, 29, quint32(cyc(tCCD, m_tck)));
  // The field holds tMRD minus one.
  set_bits(r.DDRC_TIMING4, 0, 1, quint32(cyc(tMRD, m_tck) - 1));
  const qint32 xsnr = ddr::cyc_units(tXSNR, m_tck, 4);
  const qint32 xsrd = ddr::cyc_units(tXSRD, m_tck, 4);
  // Both exit timings are counted in 4-clock units, and the larger one is stored.
  set_bits(r.DDRC_TIMING5, 24, 31, quint32(qMax(xsnr, xsrd)));
  const qint32 c8 = ddr::cyc_units(tCKESR, m_tck, 8);
  // A count of zero or less is written as 0, otherwise as the count minus one.
  set_bits(r.DDRC_TIMING4, 8, 11, c8 <= 0 ? 0u : quint32(c8 - 1));
  set_bits(r.DDRC_TIMING6, 16, 21, quint32(cyc(tFAW, m_tck)));
  return err;
}

int DDR2Param::calc_ddrp_timing() {
  int err = DDRBaseParam::calc_ddrp_timing();
  r3400_ddr_registers &r = m_reg;
  if (m_basic.BL == 4) {
    // Burst code in MR0: 2 for BL 4 and 3 for BL 8.
    set_bits(r.DDRP_MR0, 0, 2, 2);
  } else if (m_basic.BL == 8) {
    set_bits(r.DDRP_MR0, 0, 2, 3);
  } else {
    report_param_error("BL", "error,only support 4 or 8.");
    err = 1;
  }
  // CAS latency 2 to 7: the field holds three bits and 7 is a DDR2 latency.
  const qint32 cl = qint32(CL);
  if (cl >= 2 && cl <= 7) {
    set_bits(r.DDRP_MR0, 4, 6, CL);
  } else {
    report_param_error("CL", "it should be between 2 and 6.");
    err = 1;
  }
  const qint32 nwr = cyc(m_t.tWR, m_tck);
  warn_outside(nwr, 2, 8, kWhere, __LINE__);
  // Example: nWR 6 cycles is written as 5. The value is written even when the warning fires.
  set_bits(r.DDRP_MR0, 9, 11, quint32(nwr - 1));
  set_bits(r.DDRP_MR0, 12, 12, quint32(m_set.power_down));
  set_bits(r.DDRP_MR1, 0, 0, quint32(m_set.dll_disable));
  set_bits(r.DDRP_MR1, 1, 1, quint32(m_set.dic));
  // The two-bit rtt_nom setting is split: bit 0 goes to MR1 bit 2 and bit 1 goes to MR1 bit 6.
  set_bits(r.DDRP_MR1, 2, 2, quint32(m_set.rtt_nom) & 1u);
  set_bits(r.DDRP_MR1, 6, 6, (quint32(m_set.rtt_nom) >> 1) & 1u);

  set_bits(r.DDRP_PTR1, 0, 18, quint32(cyc(200000000u, m_tck)));
  set_bits(r.DDRP_PTR1, 19, 26, quint32(cyc(400000u, m_tck)));

  const qint32 mrd = cyc(tMRD, m_tck);
  // The error is reported, but the value is still written into DTPR0.
  if (mrd != 2 && mrd != 3) {
    report_param_error("tMRD", "only 2 or 3 for DDR2");
    err = 1;
  }
  set_bits(r.DDRP_DTPR0, 0, 1, quint32(mrd));
  // Example: tRTP of 3 cycles with BL 8 gives 3 + 4 - 2 = 5, and with BL 4 it gives 3. Cycle
  // counts under 2 are raised to 2 first.
  const qint32 rtp = qint32(quint32(qMax(cyc(tRTP, m_tck), 2)) + quint32(m_basic.BL) / 2u - 2u);
  warn_outside(rtp, 2, 6, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR0, 2, 4, quint32(rtp));
  set_bits(r.DDRP_DTPR0, 31, 31, 0);
  set_bits(r.DDRP_DTPR1, 0, 1, 0);
  qint32 v = cyc(tFAW, m_tck);
  warn_outside(v, 2, 31, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR1, 3, 8, quint32(v));

  v = qMax(cyc(tXSNR, m_tck), cyc(tXSRD, m_tck));
  warn_outside(v, 2, 1023, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 0, 9, quint32(v));
  v = qMax(cyc(m_t.tXP, m_tck), qMax(cyc(tXARD, m_tck), cyc(tXARDS, m_tck)));
  warn_outside(v, 2, 31, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 10, 14, quint32(v));
  v = qMax(cyc(tCKESR, m_tck), cyc(m_t.tCKE, m_tck));
  warn_outside(v, 2, 15, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 15, 18, quint32(v));

  r.DDRP_PGCR = pgcr(0x1802E02);
  static const impedance_row kImpedance[1] = {{40000, 11}};
  static const impedance_row kOdt[3] = {{150000, 1}, {75000, 4}, {50000, 6}};
  const qint32 requested = 55000;
  // A one-row table always yields that row, {40000, 11}. For the ODT table, 55000 does not exceed
  // the midpoints 112500 and 62500, so {50000, 6} is chosen. ZQNCR1 is then 6 * 16 + 11 = 107.
  const impedance_row imp = nearest_impedance(kImpedance, 1, requested);
  const impedance_row odt = nearest_impedance(kOdt, 3, requested);
  r.DDRP_ZQNCR1 = odt.code * 16u + imp.code;
  r.impedance[0] = quint32(imp.resistance);
  r.impedance[1] = quint32(requested);
  r.odt_impedance[0] = quint32(odt.resistance);
  r.odt_impedance[1] = quint32(requested);
  return err;
}

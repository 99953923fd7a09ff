/*
 * Computes R3400 DDR3 parameters on top of DDRBaseParam. The constructor registers default timings
 * and reads the electrical settings. load_timing_values rejects automatic RL/WL and reads the DDR3
 * timings. calc_ddrc_timing and calc_ddrp_timing each run the base version first and then
 * overwrite DDR3 fields in m_reg, including MR0 to MR2 and the ZQ impedance codes. Errors are ORed
 * or set to 1, and warn_outside only reports.
 */
#include "DDR3Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::get_bits;
using ddr::set_bits;

namespace {

const char kWhere[] = "ModuleDDR/r3400_synophy/DDR3Param.cpp";

const ddr_electrical_settings kDefaults = {0, 0, 0, 0, 0, 1, 0};

}  // namespace

DDR3Param::DDR3Param(INIArgument *board) : DDRBaseParam(board, 0) {
  add_defaults({"CL,5,", "tMRD,4,tck", "tXSDLL,512,tck", "tMOD,12,tck", "tXPDLL,10,tck", "tCKESR,4,tck",
                "tCKSRE,5,tck", "tXS,5,tck", "tRTP,4,tck", "tCCD,4,tck", "tFAW,50,ns"});
  m_set = read_electrical(board, kDefaults);
}

void DDR3Param::load_timing_values() {
  DDRBaseParam::load_timing_values();
  // An all-ones RL or WL marks automatic mode. It is reported, but loading goes on.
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
}

int DDR3Param::calc_ddrc_timing() {
  int err = DDRBaseParam::calc_ddrc_timing();
  r3400_ddr_registers &r = m_reg;
  const quint32 half_bl = quint32(m_basic.BL) / 2u;
  qint32 v = cyc(tRTP, m_tck);
  err |= check_range(v, 0, 127, "tRTP");
  set_bits(r.DDRC_TIMING1, 24, 29, quint32(v));
  v = cyc(tCCD, m_tck);
  err |= check_range(v, 0, 127, "tCCD");
  set_bits(r.DDRC_TIMING2, 24, 29, quint32(v));
  v = ddr::cyc_units(tCKSRE, m_tck, 8);
  err |= check_range(v, 0, 15, "tCKSRE");
  set_bits(r.DDRC_TIMING3, 24, 26, quint32(v));
  v = cyc(tMRD, m_tck);
  err |= check_range(v, 1, 8, "tMRD");
  set_bits(r.DDRC_TIMING4, 0, 1, quint32(v - 1));
  // Unlike the DDR2 form, no "- 1" here: tWTR cycles + WL cycles + BL/2.
  v = qint32(quint32(cyc(m_t.tWTR, m_tck)) + quint32(cyc(m_t.WL, m_tck)) + half_bl);
  err |= check_range(v, 0, 127, "tWTR");
  set_bits(r.DDRC_TIMING1, 16, 21, quint32(v));
  // The gap is checked from -2 so that gap + 2 stays within 0 to 127.
  const qint32 g = cyc(m_t.RL + tCCD - m_t.WL, m_tck);
  err |= check_range(g, -2, 125, "tRTW");
  set_bits(r.DDRC_TIMING5, 16, 21, quint32(g + 2));
  // WL minus one and RL minus two are taken from the fields the base wrote into TIMING1 and
  // TIMING2.
  set_bits(r.DDRC_TIMING5, 0, 5, get_bits(r.DDRC_TIMING1, 0, 5) - 1u);
  set_bits(r.DDRC_TIMING5, 8, 13, get_bits(r.DDRC_TIMING2, 0, 5) - 2u);
  // The longest of tXS, tXSDLL and tXPDLL is counted in 4-clock units.
  v = ddr::cyc_units(qMax(tXS, qMax(tXSDLL, tXPDLL)), m_tck, 4);
  err |= check_range(v, 0, 511, "tXSRD");
  set_bits(r.DDRC_TIMING5, 24, 31, quint32(v));
  const qint32 c8 = ddr::cyc_units(tCKESR, m_tck, 8);
  err |= check_range(c8, INT64_MIN, 32, "tMINSR");
  set_bits(r.DDRC_TIMING4, 8, 11, c8 <= 0 ? 0u : quint32(c8 - 1));
  v = cyc(tFAW, m_tck);
  err |= check_range(v, 0, 127, "tFAW");
  set_bits(r.DDRC_TIMING6, 16, 21, quint32(v));
  return err;
}

int DDR3Param::calc_ddrp_timing() {
  int err = DDRBaseParam::calc_ddrp_timing();
  r3400_ddr_registers &r = m_reg;
  const qint32 bl = m_basic.BL;
  // Burst code from the two's complement of BL shifted right by one: BL 8 gives 0 and BL 4 gives
  // 2. The code is written before the check below, so an unsupported BL still sets these bits.
  set_bits(r.DDRP_MR0, 0, 1, ((0u - quint32(bl)) >> 1) & 3u);
  if (bl != 4 && bl != 8) {
    ddr::print("DDR_BL(%d)", bl);
    report_param_error("DDR_BL", "it only support 4 or 8.");
    err = 1;
  }
  warn_outside(qint32(CL), 5, 11, kWhere, __LINE__);
  // CL is stored minus 4, so CL 5 gives 1 and CL 11 gives 7.
  set_bits(r.DDRP_MR0, 4, 6, CL - 4u);

  const qint32 nwr = cyc(m_t.tWR, m_tck);
  // nWR 5 to 8 maps to 1 to 4. nWR 9 to 12 maps to (nWR + 1) / 2, so 9 and 10 give 5 and 11 and 12
  // give 6.
  if (nwr >= 5 && nwr <= 8) {
    set_bits(r.DDRP_MR0, 9, 11, quint32(nwr - 4));
  } else if (nwr >= 9 && nwr <= 12) {
    set_bits(r.DDRP_MR0, 9, 11, quint32((nwr + 1) / 2));
  } else {
    ddr::print("tWR(%d)", qint32(m_t.tWR));
    report_param_error("tWR", "valid value is between from 5 to 12.\n");
    err = 1;
  }
  set_bits(r.DDRP_MR0, 12, 12, quint32(m_set.power_down));
  const quint32 dic = quint32(m_set.dic);
  const quint32 rtt = quint32(m_set.rtt_nom);
  set_bits(r.DDRP_MR1, 0, 0, quint32(m_set.dll_disable));
  set_bits(r.DDRP_MR1, 1, 1, dic & 1u);
  // dic bit 1 goes to MR1 bit 5. rtt_nom bits 0, 1 and 2 go to MR1 bits 2, 6 and 9.
  set_bits(r.DDRP_MR1, 5, 5, (dic >> 1) & 1u);
  set_bits(r.DDRP_MR1, 2, 2, rtt & 1u);
  set_bits(r.DDRP_MR1, 6, 6, (rtt >> 1) & 1u);
  set_bits(r.DDRP_MR1, 9, 9, (rtt >> 2) & 1u);
  set_bits(r.DDRP_MR2, 9, 10, quint32(m_set.rtt_wr));

  // CAS write latency by clock period.
  if (m_tck >= 2500) {
    // CAS write latency is stored minus 5. Periods of 2500, 1875, 1500 and 1250 or more give CWL
    // 5, 6, 7 and 8.
    set_bits(r.DDRP_MR2, 3, 5, 5 - 5);
  } else if (m_tck >= 1875) {
    set_bits(r.DDRP_MR2, 3, 5, 6 - 5);
  } else if (m_tck >= 1500) {
    set_bits(r.DDRP_MR2, 3, 5, 7 - 5);
  } else if (m_tck >= 1250) {
    set_bits(r.DDRP_MR2, 3, 5, 8 - 5);
  } else {
    ddr::print("ddr frequancy too fast. %d\n", qint32(m_basic.ddrfreq));
    ddr::print(". %d\n", qint32(m_tck));
    err = 1;
    // For a period that is too short, the error is set and field value 2 is still written.
    set_bits(r.DDRP_MR2, 3, 5, 2);
  }

  set_bits(r.DDRP_PTR1, 0, 18, quint32(cyc(500000000u, m_tck)));
  const qint32 dinit1 = cyc(m_t.tRFC + 10000u, m_tck);
  if (dinit1 > 512) {
    report_param_error("tDINIT1", "too large for ddr phy.");
    err = 1;
  }
  // Counts below 6 are written as 5. A count over 512 is reported but written anyway.
  set_bits(r.DDRP_PTR1, 19, 26, quint32(dinit1 >= 6 ? dinit1 : 5));
  set_bits(r.DDRP_PTR2, 0, 16, quint32(cyc(200000000u, m_tck)));
  set_bits(r.DDRP_PTR2, 17, 26, 512);

  qint32 v = cyc(tMRD, m_tck);
  warn_outside(v, 4, 7, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR0, 0, 1, quint32(v));
  v = cyc(tRTP, m_tck);
  err |= printed_check(v, 0, 15, kWhere, __LINE__);
  warn_outside(v, 2, 6, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR0, 2, 4, quint32(v));
  v = cyc(tCCD, m_tck);
  err |= check_range(v, 4, 8, "tCCD", "too large for ddr phy.");
  warn_outside(v, 4, 5, kWhere, __LINE__);
  // Only the low bit of the tCCD count is stored, so 4 gives 0 and 5 gives 1.
  set_bits(r.DDRP_DTPR0, 31, 31, quint32(v) & 1u);

  v = cyc(tFAW, m_tck);
  err |= printed_check(v, 0, 127, kWhere, __LINE__);
  warn_outside(v, 2, 31, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR1, 3, 8, quint32(v));
  v = cyc(tMOD, m_tck);
  warn_outside(v, 12, 15, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR1, 9, 10, quint32(v));
  // This rewrites the tRFC field that the base already set, with DDR3's own range checks.
  v = cyc(m_t.tRFC, m_tck);
  err |= printed_check(v, 0, 511, kWhere, __LINE__);
  warn_outside(v, 0, 255, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR1, 16, 23, quint32(v));

  v = qMax(cyc(tXSDLL, m_tck), cyc(tXS, m_tck));
  warn_outside(v, 2, 1023, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 0, 9, quint32(v));
  v = qMax(cyc(tXPDLL, m_tck), cyc(m_t.tXP, m_tck));
  warn_outside(v, 2, 31, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 10, 14, quint32(v));
  v = cyc(tCKESR, m_tck);
  warn_outside(v, 2, 15, kWhere, __LINE__);
  // tCKESR is still written after this error.
  if (v < cyc(m_t.tCKE, m_tck)) {
    ddr::print("tCKESR(%d) should be great or equal tCKE (%d).\n", qint32(tCKESR), qint32(m_t.tCKE));
    err = 1;
  }
  set_bits(r.DDRP_DTPR2, 15, 18, quint32(v));

  r.DDRP_PGCR = pgcr(0x1802E02);
  static const impedance_row kImpedance[2] = {{40000, 11}, {34000, 13}};
  static const impedance_row kOdt[3] = {{120000, 1}, {60000, 5}, {40000, 8}};
  const qint32 requested = 60000;
  // 60000 is at or above 40000, so {40000, 11} is chosen. For ODT, 60000 exceeds the midpoint
  // 50000 of the second gap, so {60000, 5} is chosen. ZQNCR1 is then 5 * 16 + 11 = 91.
  const impedance_row imp = nearest_impedance(kImpedance, 2, requested);
  const impedance_row odt = nearest_impedance(kOdt, 3, requested);
  r.DDRP_ZQNCR1 = odt.code * 16u + imp.code;
  r.impedance[0] = quint32(imp.resistance);
  r.impedance[1] = quint32(requested);
  r.odt_impedance[0] = quint32(odt.resistance);
  r.odt_impedance[1] = quint32(requested);
  return err;
}

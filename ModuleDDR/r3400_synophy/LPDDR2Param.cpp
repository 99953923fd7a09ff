/*
 * Builds the R3400 LPDDR2 register words, and through the protected constructor and calc_lpddr_phy
 * the LPDDR3 ones too. The constructor registers default timings and reads the electrical
 * settings. load_timing_values reads the base timings, then the extra LPDDR timings, then replaces
 * RL and WL with the table latency times m_tck. calc_ddrc_timing and calc_ddrp_timing each start
 * from the base class's words and then overwrite type-specific fields. Range failures are ORed
 * into the returned int flag, while warn_outside only prints.
 */
#include "LPDDR2Param.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::set_bits;

namespace {

const char kWhere[] = "ModuleDDR/r3400_synophy/LPDDR2Param.cpp";

// {frequency in Hz, latency in cycles}, looked up with 2 x ddrfreq.
const quint32 kReadLatency[7][2] = {{333000000, 3}, {400000000, 3}, {533000000, 4}, {667000000, 5},
                                    {800000000, 6}, {933000000, 7}, {1066000000, 8}};
const quint32 kWriteLatency[7][2] = {{333000000, 1}, {400000000, 1}, {533000000, 2}, {667000000, 2},
                                     {800000000, 3}, {933000000, 4}, {1066000000, 4}};

const ddr_electrical_settings kDefaults = {2, 0, 0, 0, 0, 0, 0};

}  // namespace

LPDDR2Param::LPDDR2Param(INIArgument *board) : LPDDR2Param(board, 2) {}

LPDDR2Param::LPDDR2Param(INIArgument *board, int type) : DDRBaseParam(board, type) {
  add_defaults({"tDQSCK,2500,ps", "tDQSCKMAX,5500,ps", "tXSR,140,ns", "tCKESR,15,ns", "tRTP,7500,ps",
                "tCCD,1,tck", "tFAW,60,ns"});
  m_set = read_electrical(board, kDefaults);
}

quint32 LPDDR2Param::lpddr2_latency(quint32 ddrfreq, const quint32 (*table)[2]) {
  // Traced: ddrfreq 200 MHz gives h 400 MHz, and the downward scan stops at row 1, an exact match
  // that keeps it (read latency 3). ddrfreq 300 MHz gives h 600 MHz and finds row 2 (533 MHz); 600
  // is not a multiple of 533, so row 3 applies (read latency 5).
  const quint32 h = 2u * ddrfreq;
  int row = -1;
  for (int i = 6; i >= 0; --i)
    if (table[i][0] <= h) {
      row = i;
      break;
    }
  // An h below 333 MHz matches no row and takes the slowest row's latency; an h above 1066 MHz
  // stops at row 6 and keeps it.
  if (row < 0) return table[0][1];
  // Between two rows the faster row's latency holds.
  if (h % table[row][0] != 0 && h <= table[6][0] && row < 6) return table[row + 1][1];
  return table[row][1];
}

void LPDDR2Param::load_lpddr_extras() {
  tDQSCK = param_ps("tDQSCK");
  tDQSCKMAX = param_ps("tDQSCKMAX");
  tXSR = param_ps("tXSR");
  tCKESR = param_ps("tCKESR");
  tRTP = param_ps("tRTP");
  tCCD = param_ps("tCCD");
  tFAW = param_ps("tFAW");
}

void LPDDR2Param::load_timing_values() {
  DDRBaseParam::load_timing_values();
  load_lpddr_extras();
  // The latency in cycles times m_tck puts RL and WL in the same units as the other timings that
  // cyc converts; this overwrites whatever the base load stored.
  m_t.RL = lpddr2_latency(m_basic.ddrfreq, kReadLatency) * m_tck;
  m_t.WL = lpddr2_latency(m_basic.ddrfreq, kWriteLatency) * m_tck;
}

int LPDDR2Param::calc_ddrc_timing() {
  int err = DDRBaseParam::calc_ddrc_timing();
  r3400_ddr_registers &r = m_reg;
  const quint32 half_bl = quint32(m_basic.BL) / 2u;
  set_bits(r.DDRC_TIMING3, 24, 26, 0);
  qint32 v = cyc(tRTP, m_tck);
  err |= check_range(v, 0, 127, "tRTP");
  set_bits(r.DDRC_TIMING1, 24, 29, quint32(v));
  // Write-to-read turnaround is tWTR and WL in cycles, plus half the burst, plus one: BL 8, tWTR 3
  // and WL 2 give 3 + 2 + 4 + 1 = 10.
  v = qint32(quint32(cyc(m_t.tWTR, m_tck)) + quint32(cyc(m_t.WL, m_tck)) + half_bl + 1u);
  err |= check_range(v, 0, 127, "tWTR");
  set_bits(r.DDRC_TIMING1, 16, 21, quint32(v));
  v = cyc(tCCD, m_tck);
  err |= check_range(v, 0, 127, "tCCD");
  set_bits(r.DDRC_TIMING2, 24, 29, quint32(v));
  set_bits(r.DDRC_TIMING4, 0, 1, 0);
  // tCKESR is counted in units of eight clocks and stored minus one. A count of zero or less
  // stores 0, and only the upper bound 32 is checked.
  const qint32 c8 = ddr::cyc_units(tCKESR, m_tck, 8);
  err |= check_range(c8, INT64_MIN, 32, "tMINSR");
  set_bits(r.DDRC_TIMING4, 8, 11, c8 <= 0 ? 0u : quint32(c8 - 1));
  // Read-to-write turnaround is tDQSCKMAX + RL − WL in cycles, plus half the burst.
  v = qint32(quint32(cyc(tDQSCKMAX + m_t.RL - m_t.WL, m_tck)) + half_bl);
  err |= check_range(v, 0, 127, "tRTW");
  set_bits(r.DDRC_TIMING5, 16, 21, quint32(v));
  v = cyc(m_t.WL, m_tck);
  err |= check_range(v, 0, 127, "tWDLAT");
  set_bits(r.DDRC_TIMING5, 0, 5, quint32(v));
  // Read data latency is tDQSCK + RL in cycles, less two.
  v = cyc(tDQSCK + m_t.RL, m_tck) - 2;
  err |= check_range(v, 0, 127, "tRDLAT");
  set_bits(r.DDRC_TIMING5, 8, 13, quint32(v));
  v = ddr::cyc_units(tXSR, m_tck, 4);
  err |= check_range(v, 0, 511, "tXSRD");
  set_bits(r.DDRC_TIMING5, 24, 31, quint32(v));
  v = cyc(tFAW, m_tck);
  err |= check_range(v, 0, 127, "tFAW");
  set_bits(r.DDRC_TIMING6, 16, 21, quint32(v));
  return err;
}

int LPDDR2Param::calc_ddrp_timing() {
  int err = DDRBaseParam::calc_ddrp_timing();
  return err | calc_lpddr_phy(false);
}

// The BL, RL, WL and MR2-code checks return 1 at once and leave every later field as the base
// computed it. The other checks only set the flag, and their field is still written.
int LPDDR2Param::calc_lpddr_phy(bool lpddr3) {
  int err = 0;
  r3400_ddr_registers &r = m_reg;
  const qint32 nwr = cyc(m_t.tWR, m_tck);
  if (lpddr3) {
    if (nwr != 3 && nwr != 6 && nwr != 8 && nwr != 9) {
      ddr::print("WR(%d) should is 3 or 6 or 8 or 9\n", nwr);
      err = 1;
    }
  } else {
    err |= check_range(nwr, 0, 15, "tWR");
    warn_outside(nwr, 3, 8, kWhere, __LINE__);
  }
  // nWR − 2 goes to MR1 bits 5-7 even when a check above failed; nWR 6 writes 4.
  set_bits(r.DDRP_MR1, 5, 7, quint32(nwr - 2));

  const qint32 bl = m_basic.BL;
  if (bl != 4 && bl != 8 && bl != 16) {
    ddr::print("BL(%d) should is 4 or 8 or 16\n", bl);
    return 1;
  }
  // BL 4, 8 and 16 write 2, 3 and 4.
  set_bits(r.DDRP_MR1, 0, 2, ddr::log2_floor(quint32(bl)));

  const qint32 rl = cyc(m_t.RL, m_tck);
  if (rl < 3 || rl > 8) {
    ddr::print("the PHY don't support the RL(%d) \n", qint32(m_t.RL));
    return 1;
  }
  const qint32 wl = cyc(m_t.WL, m_tck);
  if (wl < 1 || wl > 4) {
    ddr::print("the PHY don't support the WL(%d) \n", qint32(m_t.WL));
    return 1;
  }
  // {RL, WL, LPDDR2 code, LPDDR3 code (0: not supported)}
  static const qint32 kCodes[6][4] = {{3, 1, 1, 1}, {4, 2, 2, 0}, {5, 2, 3, 0},
                                      {6, 3, 4, 4}, {7, 4, 5, 0}, {8, 4, 6, 6}};
  // Only an exact RL and WL pair matches. RL 6 with WL 3 gives code 4 for both types; RL 4 with WL
  // 2 gives 2 for LPDDR2 but 0 for LPDDR3, which fails below.
  qint32 code = 0;
  for (const auto &row : kCodes)
    if (row[0] == rl && row[1] == wl) code = lpddr3 ? row[3] : row[2];
  if (code == 0) {
    ddr::print("the PHY don't support the WL(%d) or RL(%d)\n", qint32(m_t.WL), qint32(m_t.RL));
    return 1;
  }
  // LPDDR3 also clears MR2 bits 4-6; LPDDR2 keeps whatever the base left there.
  if (lpddr3) set_bits(r.DDRP_MR2, 0, 6, 0);
  set_bits(r.DDRP_MR2, 0, 3, quint32(code));
  set_bits(r.DDRP_MR3, 0, 3, quint32(m_set.driver_strength));

  // Fixed initialisation durations, converted to clocks like the other timings.
  set_bits(r.DDRP_PTR1, 0, 18, quint32(cyc(200000000u, m_tck)));
  set_bits(r.DDRP_PTR1, 19, 26, quint32(cyc(100000u, m_tck)));
  set_bits(r.DDRP_PTR2, 0, 16, quint32(cyc(11000000u, m_tck)));
  set_bits(r.DDRP_PTR2, 17, 26, quint32(cyc(1000000u, m_tck)));
  set_bits(r.DDRP_DTPR0, 0, 1, 0);

  qint32 v = cyc(tRTP, m_tck);
  // printed_check sets the error flag, while warn_outside only prints when the value leaves the
  // narrower recommended range.
  err |= printed_check(v, 0, 15, kWhere, __LINE__);
  warn_outside(v, 2, 6, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR0, 2, 4, quint32(v));
  set_bits(r.DDRP_DTPR0, 31, 31, 0);

  v = cyc(tDQSCK, m_tck);
  err |= printed_check(v, 0, 15, kWhere, __LINE__);
  warn_outside(v, 0, 7, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR1, 24, 26, quint32(v));
  v = cyc(tDQSCKMAX, m_tck);
  err |= printed_check(v, 0, 15, kWhere, __LINE__);
  warn_outside(v, 1, 7, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR1, 27, 29, quint32(v));
  v = cyc(tFAW, m_tck);
  err |= printed_check(v, 0, 127, kWhere, __LINE__);
  warn_outside(v, 2, 31, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR1, 3, 8, quint32(v));

  v = cyc(tXSR, m_tck);
  err |= check_range(v, 0, 2047, "tXS");
  warn_outside(v, 2, 1023, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 0, 9, quint32(v));
  v = cyc(m_t.tXP, m_tck);
  err |= printed_check(v, 0, 63, kWhere, __LINE__);
  warn_outside(v, 2, 31, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 10, 14, quint32(v));
  // The larger of the tCKESR and tCKE cycle counts, with a warning only and no error.
  v = qMax(cyc(tCKESR, m_tck), cyc(m_t.tCKE, m_tck));
  warn_outside(v, 2, 15, kWhere, __LINE__);
  set_bits(r.DDRP_DTPR2, 15, 18, quint32(v));

  r.DDRP_PGCR = pgcr(0x1802E02);
  // Impedance: the nearest row to 60 ohm; the ODT pair is fixed.
  static const impedance_row kImpedance[5] = {{80000, 5}, {60000, 7}, {48000, 9}, {40000, 11}, {34000, 13}};
  const qint32 requested = 60000;
  // 60000 is itself a row, so row {60000, 7} is chosen and ZQNCR1 becomes 7 | 0xB0 = 0xB7.
  // impedance then holds the chosen and the requested resistance.
  const impedance_row imp = nearest_impedance(kImpedance, 5, requested);
  r.DDRP_ZQNCR1 = imp.code | 0xB0u;
  r.impedance[0] = quint32(imp.resistance);
  r.impedance[1] = quint32(requested);
  r.odt_impedance[0] = 40000;
  r.odt_impedance[1] = 40000;
  return err;
}

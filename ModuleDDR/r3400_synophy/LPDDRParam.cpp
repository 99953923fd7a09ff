/*
 * Builds the R3400 LPDDR register words. load_timing_values reads CL, tXSRD, tMRD and tDQSSMAX
 * after the base timings and copies CL into RL. calc_ddrc_timing writes a fixed write latency of 1
 * and CL as the read latency, then reads those fields back to derive the TIMING5 latencies.
 * calc_ddrp_timing writes the mode registers from CL and BL, and mostly fixed PHY initialisation
 * words.
 */
#include "LPDDRParam.h"

#include "ddr_util.h"

using ddr::cyc;
using ddr::get_bits;
using ddr::set_bits;

LPDDRParam::LPDDRParam(INIArgument *board) : DDRBaseParam(board, 1) {
  add_defaults({"CL,3,", "tMRD,2,tck", "tDQSSMAX,1,tck", "tXSRD,200,ns"});
}

void LPDDRParam::load_timing_values() {
  DDRBaseParam::load_timing_values();
  CL = param_ps("CL");
  m_t.RL = CL;
  tXSRD = param_ps("tXSRD");
  tMRD = param_ps("tMRD");
  tDQSSMAX = param_ps("tDQSSMAX");
}

int LPDDRParam::calc_ddrc_timing() {
  int err = DDRBaseParam::calc_ddrc_timing();
  r3400_ddr_registers &r = m_reg;
  const quint32 half_bl = quint32(m_basic.BL) / 2u;
  set_bits(r.DDRC_TIMING3, 24, 26, 0);
  // The write latency is fixed at 1 and the read latency is CL; later lines read these two fields
  // back.
  set_bits(r.DDRC_TIMING1, 0, 5, 1);
  set_bits(r.DDRC_TIMING2, 0, 5, CL);
  err |= check_range(quint32(m_basic.BL), 0, 255, "tRTP");
  set_bits(r.DDRC_TIMING1, 24, 29, half_bl);
  const qint32 mrd = cyc(tMRD, m_tck);
  err |= check_range(mrd, 1, 8, "tMRD");
  set_bits(r.DDRC_TIMING4, 0, 1, quint32(mrd - 1));
  set_bits(r.DDRC_TIMING2, 24, 29, half_bl);
  // tDQSSMAX + tWTR in cycles, plus half the burst; BL 8 adds 4.
  qint32 v = qint32(quint32(cyc(tDQSSMAX + m_t.tWTR, m_tck)) + half_bl);
  err |= check_range(v, 0, 127, "tRTP");
  set_bits(r.DDRC_TIMING1, 16, 21, quint32(v));
  // Half the burst plus CL: BL 8 and CL 3 give 7.
  v = qint32(half_bl + CL);
  err |= check_range(v, 0, 127, "tRTW");
  set_bits(r.DDRC_TIMING5, 16, 21, quint32(v));
  // Both values come from the fields written above: write latency 1 stores 0, and CL 3 stores 1.
  const quint32 wl = get_bits(r.DDRC_TIMING1, 0, 5);
  err |= check_range(wl, 1, INT64_MAX, "tWL");
  set_bits(r.DDRC_TIMING5, 0, 5, wl - 1u);
  const quint32 rl = get_bits(r.DDRC_TIMING2, 0, 5);
  err |= check_range(rl, 2, INT64_MAX, "tRL");
  set_bits(r.DDRC_TIMING5, 8, 13, rl - 2u);
  v = ddr::cyc_units(tXSRD, m_tck, 4);
  err |= check_range(v, 0, 511, "tRTW");
  set_bits(r.DDRC_TIMING5, 24, 31, quint32(v));
  // tRFC is counted in units of eight clocks and stored minus one, in the field that LPDDR2 fills
  // from tCKESR.
  const qint32 c8 = ddr::cyc_units(m_t.tRFC, m_tck, 8);
  err |= check_range(c8, INT64_MIN, 32, "tXSRD");
  set_bits(r.DDRC_TIMING4, 8, 11, c8 <= 0 ? 0u : quint32(c8 - 1));
  set_bits(r.DDRC_TIMING6, 16, 21, 0);
  return err;
}

int LPDDRParam::calc_ddrp_timing() {
  int err = DDRBaseParam::calc_ddrp_timing();
  r3400_ddr_registers &r = m_reg;
  err |= check_range(qint32(CL), 2, 4, "CL", "too large for ddr phy.");
  set_bits(r.DDRP_MR0, 4, 6, CL);
  // log2 of BL, so BL 8 writes 3; a BL below 2 writes 0.
  set_bits(r.DDRP_MR0, 0, 2, m_basic.BL < 2 ? 0u : ddr::log2_floor(quint32(m_basic.BL)));
  set_bits(r.DDRP_MR2, 0, 2, 0);
  set_bits(r.DDRP_MR2, 3, 4, 1);
  set_bits(r.DDRP_PTR1, 0, 18, quint32(cyc(200000000u, m_tck)));
  set_bits(r.DDRP_PTR1, 19, 24, 0);
  set_bits(r.DDRP_PTR1, 25, 26, 1);
  r.DDRP_PTR2 = 0x042DA072;
  const qint32 mrd = cyc(tMRD, m_tck);
  err |= check_range(mrd, 0, 3, "tMRD", "too large for ddr phy.");
  set_bits(r.DDRP_DTPR0, 0, 1, quint32(mrd));
  err |= check_range(m_basic.BL, 4, 11, "tRTP", "Out of range");
  set_bits(r.DDRP_DTPR1, 3, 3, 0);
  set_bits(r.DDRP_DTPR1, 5, 6, 0);
  set_bits(r.DDRP_DTPR1, 8, 8, 0);
  set_bits(r.DDRP_DTPR1, 4, 4, 1);
  set_bits(r.DDRP_DTPR1, 7, 7, 1);
  // Half the burst: BL 8 writes 4.
  set_bits(r.DDRP_DTPR0, 2, 4, quint32(m_basic.BL) / 2u);
  set_bits(r.DDRP_DTPR0, 31, 31, 0);
  qint32 v = cyc(tXSRD, m_tck);
  err |= check_range(v, 2, 1023, "tXSR", "Out of range");
  set_bits(r.DDRP_DTPR2, 0, 9, quint32(v));
  v = cyc(m_t.tXP, m_tck);
  err |= check_range(v, 2, 31, "tXP", "Out of range");
  set_bits(r.DDRP_DTPR2, 10, 14, quint32(v));
  v = cyc(m_t.tCKE, m_tck);
  err |= check_range(v, 2, 15, "tCKE", "Out of range");
  set_bits(r.DDRP_DTPR2, 15, 18, quint32(v));
  r.DDRP_PGCR = pgcr(0x1002E03);
  r.DDRP_ZQNCR1 = 123;
  return err;
}

#pragma once

#include "DDRBaseParam.h"

// R3400 LPDDR2 (type code 2): read and write latencies from the frequency
// tables, mode registers MR1 to MR3, PHY timing fields and the impedance
// calibration. LPDDR3Param shares its controller words.
class LPDDR2Param : public DDRBaseParam {
 public:
  explicit LPDDR2Param(INIArgument *board);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;
  void load_timing_values() override;

  // The latency (in cycles) for a frequency from a 7-row LPDDR2 table of
  // {frequency, latency}: looked up with twice the DDR frequency.
  static quint32 lpddr2_latency(quint32 ddrfreq, const quint32 (*table)[2]);

 protected:
  LPDDR2Param(INIArgument *board, int type);
  // Reads the extra timings shared by LPDDR2 and LPDDR3.
  void load_lpddr_extras();
  // The PHY steps; `lpddr3` selects the LPDDR3 rules for nWR and the MR2
  // code table.
  int calc_lpddr_phy(bool lpddr3);

  ddr_electrical_settings m_set;
  quint32 tDQSCK = 0, tDQSCKMAX = 0, tXSR = 0, tCKESR = 0, tRTP = 0, tCCD = 0, tFAW = 0;
};

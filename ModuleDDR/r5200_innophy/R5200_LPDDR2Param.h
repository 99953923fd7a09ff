#pragma once

#include "R5200_DDRBaseParam.h"

// R5200 LPDDR2 (type code 2): RL and WL always from the LPDDR2 table, mode
// registers MR1, MR2, MR3, MR10 and MR63, and the LPDDR2 timing fields.
class R5200_LPDDR2Param : public R5200_DDRBaseParam {
 public:
  explicit R5200_LPDDR2Param(INIArgument *board);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;
  void load_timing_values() override;
  void calc_mode_registers();

 protected:
  R5200_LPDDR2Param(INIArgument *board, const innophy_family &family);

  QByteArray m_where_type;
  ddr_electrical_settings m_set;
  quint32 tDQSCK = 0, tDQSCKMAX = 0, tXSR = 0, tCKESR = 0, tRTP = 0, tFAW = 0, tMRD = 0, tCCD = 0;
  quint32 G = 0;  // burst gap in clocks
};

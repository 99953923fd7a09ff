#pragma once

#include "KXX_DDRBaseParam.h"

// KXX LPDDR2 (type code 2): RL and WL from the LPDDR2 table, mode registers
// MR1, MR2, MR3, MR10 and MR63, and the LPDDR2 controller fields.
class KXX_LPDDR2Param : public KXX_DDRBaseParam {
 public:
  explicit KXX_LPDDR2Param(INIArgument *board);

  int calc_ddrc_timing() override;
  void load_timing_values() override;
  void calc_mode_registers();

 private:
  QByteArray m_where_type;
  ddr_electrical_settings m_set;
  quint32 tDQSCK = 0, tDQSCKMAX = 0, tXSR = 0, tCKESR = 0, tRTP = 0, tCCD = 0, tFAW = 0;
};

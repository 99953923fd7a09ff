#pragma once

#include "R5200_DDRBaseParam.h"

// R5200 DDR2 (type code 4): mode registers MR0 and MR1, and the DDR2 timing
// fields.
class R5200_DDR2Param : public R5200_DDRBaseParam {
 public:
  explicit R5200_DDR2Param(INIArgument *board);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;
  void load_timing_values() override;
  void calc_mode_registers();

 protected:
  R5200_DDR2Param(INIArgument *board, const innophy_family &family);

  QByteArray m_where_type;
  ddr_electrical_settings m_set;
  quint32 tMRD = 0, tXSNR = 0, tXARD = 0, tXARDS = 0, tXSRD = 0, tCKESR = 0, tCCD = 0, tFAW = 0, tRTP = 0,
          CL = 0, CWL = 0;
};

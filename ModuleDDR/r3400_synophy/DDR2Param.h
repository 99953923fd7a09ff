#pragma once

#include "DDRBaseParam.h"

// R3400 DDR2 (type code 4): mode registers MR0 and MR1, the DDR2 controller
// and PHY timing fields and the impedance calibration.
class DDR2Param : public DDRBaseParam {
 public:
  explicit DDR2Param(INIArgument *board);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;
  void load_timing_values() override;

 private:
  ddr_electrical_settings m_set;
  quint32 CL = 0, tMRD = 0, tXSNR = 0, tXARD = 0, tXARDS = 0, tXSRD = 0, tCKESR = 0, tCCD = 0,
          tFAW = 0, tRTP = 0;
};

#pragma once

#include "DDRBaseParam.h"

// R3400 DDR3 (type code 0): mode registers MR0 to MR2 with the CAS write
// latency from the clock period, the DDR3 controller and PHY timing fields
// and the impedance calibration.
class DDR3Param : public DDRBaseParam {
 public:
  explicit DDR3Param(INIArgument *board);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;
  void load_timing_values() override;

 private:
  ddr_electrical_settings m_set;
  quint32 CL = 0, tMRD = 0, tXSDLL = 0, tMOD = 0, tXPDLL = 0, tCKESR = 0, tCKSRE = 0, tXS = 0, tRTP = 0,
          tCCD = 0, tFAW = 0;
};

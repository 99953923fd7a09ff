#pragma once

#include "DDRBaseParam.h"

// R3400 LPDDR (type code 1): CL also serves as the read latency; mode
// registers from CL and BL, fixed PHY initialisation times.
class LPDDRParam : public DDRBaseParam {
 public:
  explicit LPDDRParam(INIArgument *board);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;
  void load_timing_values() override;

 private:
  quint32 CL = 0, tXSRD = 0, tMRD = 0, tDQSSMAX = 0;
};

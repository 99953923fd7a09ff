#pragma once

#include "LPDDR2Param.h"

// R3400 LPDDR3 (type code 3): the controller words of LPDDR2, its own
// latency table and PHY rules.
class LPDDR3Param : public LPDDR2Param {
 public:
  explicit LPDDR3Param(INIArgument *board);

  int calc_ddrp_timing() override;
  void load_timing_values() override;
};

#pragma once

#include "R5200_LPDDR3Param.h"

// R5800 LPDDR3 (type code 3): the R5200 LPDDR3 calculation for the R5800
// family (with the R5800 LPDDR3 latency table).
class R5800_LPDDR3Param : public R5200_LPDDR3Param {
 public:
  explicit R5800_LPDDR3Param(INIArgument *board);
};

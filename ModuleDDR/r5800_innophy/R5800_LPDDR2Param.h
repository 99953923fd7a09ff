#pragma once

#include "R5200_LPDDR2Param.h"

// R5800 LPDDR2 (type code 2): the R5200 LPDDR2 calculation for the R5800
// family.
class R5800_LPDDR2Param : public R5200_LPDDR2Param {
 public:
  explicit R5800_LPDDR2Param(INIArgument *board);
};

#pragma once

#include "R5200_DDR2Param.h"

// R5800 DDR2 (type code 4): the R5200 DDR2 calculation for the R5800
// family.
class R5800_DDR2Param : public R5200_DDR2Param {
 public:
  explicit R5800_DDR2Param(INIArgument *board);
};

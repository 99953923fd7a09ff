#pragma once

#include "R5200_DDR3Param.h"

// R5800 DDR3 (type code 0): the R5200 DDR3 calculation for the R5800
// family (with the R5800 DDR3 electrical defaults).
class R5800_DDR3Param : public R5200_DDR3Param {
 public:
  explicit R5800_DDR3Param(INIArgument *board);
};

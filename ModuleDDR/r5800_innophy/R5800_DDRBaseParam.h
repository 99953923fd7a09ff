#pragma once

#include "R5200_DDRBaseParam.h"

// The R5800 family's parameter class: the R5200 calculation with a 24-entry
// remap, its own PHY memory-configuration word and a 188-byte struct.
class R5800_DDRBaseParam : public R5200_DDRBaseParam {
 public:
  explicit R5800_DDRBaseParam(INIArgument *board);
};

#pragma once

#include "DDRFamilyCreator.h"

// The creator of the R3400 family: DDR3Param (0), LPDDRParam (1),
// LPDDR2Param (2), LPDDR3Param (3) and DDR2Param (4); 196-byte struct. The
// types are its row of ddr_family.
class DDRParamCreator : public DDRFamilyCreator {
 public:
  explicit DDRParamCreator(INIArgument *board);
};

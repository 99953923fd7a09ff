#pragma once

#include "DDRFamilyCreator.h"

// The creator of the R5800 family: R5800_DDR3Param (0), R5800_LPDDR2Param
// (2), R5800_LPDDR3Param (3) and R5800_DDR2Param (4); 188-byte struct whose
// first 44 bytes the DDR module fills with the chip header. The types are
// its row of ddr_family.
class R5800_DDRParamCreator : public DDRFamilyCreator {
 public:
  explicit R5800_DDRParamCreator(INIArgument *board);
};

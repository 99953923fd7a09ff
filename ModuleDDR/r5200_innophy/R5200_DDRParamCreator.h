#pragma once

#include "DDRFamilyCreator.h"

// The creator of the R5200 family: R5200_DDR3Param (0), R5200_LPDDR2Param
// (2), R5200_LPDDR3Param (3) and R5200_DDR2Param (4); 184-byte struct whose
// first 44 bytes the DDR module fills with the chip header. The types are
// its row of ddr_family.
class R5200_DDRParamCreator : public DDRFamilyCreator {
 public:
  explicit R5200_DDRParamCreator(INIArgument *board);
};

#pragma once

#include "DDRFamilyCreator.h"

// The creator of the KXX family: KXX_DDR3Param (0), KXX_LPDDR2Param (2) and
// KXX_DDR2Param (4); 124-byte struct. The types are its row of ddr_family.
class KXX_DDRParamCreator : public DDRFamilyCreator {
 public:
  explicit KXX_DDRParamCreator(INIArgument *board);
};

#pragma once

#include "DDRFamilyCreator.h"

// The creator of the R3400 family: DDR3Param (0), LPDDRParam (1),
// LPDDR2Param (2), LPDDR3Param (3) and DDR2Param (4); 196-byte struct.
class DDRParamCreator : public DDRFamilyCreator {
 public:
  explicit DDRParamCreator(INIArgument *board);

 protected:
  DDRParamObject *create_param(int type) override;
  DDRParamObject *create_base_param() override;
};

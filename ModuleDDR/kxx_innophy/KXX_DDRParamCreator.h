#pragma once

#include "DDRFamilyCreator.h"

// The creator of the KXX family: KXX_DDR3Param (0), KXX_LPDDR2Param (2) and
// KXX_DDR2Param (4); 124-byte struct.
class KXX_DDRParamCreator : public DDRFamilyCreator {
 public:
  explicit KXX_DDRParamCreator(INIArgument *board);

 protected:
  DDRParamObject *create_param(int type) override;
  DDRParamObject *create_base_param() override;
};

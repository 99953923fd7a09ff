#include "KXX_DDRParamCreator.h"

#include "KXX_DDR2Param.h"
#include "KXX_DDR3Param.h"
#include "KXX_LPDDR2Param.h"
#include "ddr_util.h"

KXX_DDRParamCreator::KXX_DDRParamCreator(INIArgument *board) : DDRFamilyCreator(board) {}

DDRParamObject *KXX_DDRParamCreator::create_param(int type) {
  switch (type) {
    case 0: return new KXX_DDR3Param(m_board);
    case 1: return nullptr;  // LPDDR: no class, and nothing to say
    case 2: return new KXX_LPDDR2Param(m_board);
    case 4: return new KXX_DDR2Param(m_board);
    default:
      ddr::print("not find this ddr type! type = %d\n", type);
      return nullptr;
  }
}

DDRParamObject *KXX_DDRParamCreator::create_base_param() { return new KXX_DDRBaseParam(m_board); }

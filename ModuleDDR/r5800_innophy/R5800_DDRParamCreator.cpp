#include "R5800_DDRParamCreator.h"

#include "R5800_DDR2Param.h"
#include "R5800_DDR3Param.h"
#include "R5800_DDRBaseParam.h"
#include "R5800_LPDDR2Param.h"
#include "R5800_LPDDR3Param.h"
#include "ddr_util.h"

R5800_DDRParamCreator::R5800_DDRParamCreator(INIArgument *board) : DDRFamilyCreator(board) {}

DDRParamObject *R5800_DDRParamCreator::create_param(int type) {
  switch (type) {
    case 0: return new R5800_DDR3Param(m_board);
    case 2: return new R5800_LPDDR2Param(m_board);
    case 3: return new R5800_LPDDR3Param(m_board);
    case 4: return new R5800_DDR2Param(m_board);
    default:
      ddr::print("not find this ddr type! type = %d\n", type);
      return nullptr;
  }
}

DDRParamObject *R5800_DDRParamCreator::create_base_param() { return new R5800_DDRBaseParam(m_board); }

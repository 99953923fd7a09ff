#include "DDRParamCreator.h"

#include "DDR2Param.h"
#include "DDR3Param.h"
#include "LPDDR2Param.h"
#include "LPDDR3Param.h"
#include "LPDDRParam.h"
#include "ddr_util.h"

DDRParamCreator::DDRParamCreator(INIArgument *board) : DDRFamilyCreator(board) {}

DDRParamObject *DDRParamCreator::create_param(int type) {
  switch (type) {
    case 0: return new DDR3Param(m_board);
    case 1: return new LPDDRParam(m_board);
    case 2: return new LPDDR2Param(m_board);
    case 3: return new LPDDR3Param(m_board);
    case 4: return new DDR2Param(m_board);
    default:
      ddr::print("not find this ddr type! type = %d\n", type);
      return nullptr;
  }
}

DDRParamObject *DDRParamCreator::create_base_param() { return new DDRBaseParam(m_board); }

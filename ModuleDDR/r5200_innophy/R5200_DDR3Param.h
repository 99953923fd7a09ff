#pragma once

#include "R5200_DDRBaseParam.h"

// R5200 DDR3 (type code 0): mode registers MR0 to MR3 from CL, CWL, tWR and
// the electrical settings, and the DDR3 timing fields.
class R5200_DDR3Param : public R5200_DDRBaseParam {
 public:
  explicit R5200_DDR3Param(INIArgument *board);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;
  void load_timing_values() override;
  void calc_mode_registers();

 protected:
  R5200_DDR3Param(INIArgument *board, const innophy_family &family);

  QByteArray m_where_type;
  ddr_electrical_settings m_set;
  quint32 tMRD = 0, tMOD = 0, tXSDLL = 0, tXPDLL = 0, tCKESR = 0, tCKSRE = 0, tXS = 0, tRTP = 0, tCCD = 0,
          tFAW = 0, CL = 0, CWL = 0;
};

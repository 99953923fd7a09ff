#pragma once

#include "KXX_DDRBaseParam.h"

// KXX DDR3 (type code 0): mode registers MR0 to MR3 and the DDR3 controller
// fields.
class KXX_DDR3Param : public KXX_DDRBaseParam {
 public:
  explicit KXX_DDR3Param(INIArgument *board);

  int calc_ddrc_timing() override;
  void load_timing_values() override;
  void calc_mode_registers();

 private:
  QByteArray m_where_type;
  ddr_electrical_settings m_set;
  quint32 CL = 0, tMRD = 0, tXSDLL = 0, tMOD = 0, tXPDLL = 0, tCKESR = 0, tCKSRE = 0, tXS = 0, tRTP = 0,
          tCCD = 0, tFAW = 0;
};

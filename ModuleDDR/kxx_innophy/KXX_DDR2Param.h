#pragma once

#include "KXX_DDRBaseParam.h"

// KXX DDR2 (type code 4): mode registers MR0 and MR1 and the DDR2 controller
// fields.
class KXX_DDR2Param : public KXX_DDRBaseParam {
 public:
  explicit KXX_DDR2Param(INIArgument *board);

  int calc_ddrc_timing() override;
  void load_timing_values() override;
  void calc_mode_registers();

 private:
  QByteArray m_where_type;
  ddr_electrical_settings m_set;
  quint32 tMRD = 0, tXSNR = 0, tXARD = 0, tXARDS = 0, tXSRD = 0, tCKESR = 0, tCCD = 0, tFAW = 0, tRTP = 0,
          CL = 0;
};

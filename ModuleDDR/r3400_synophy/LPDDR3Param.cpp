#include "LPDDR3Param.h"

#include "ddr_util.h"

namespace {

const char kWhere[] = "ModuleDDR/r3400_synophy/LPDDR3Param.cpp";

// {frequency in Hz, latency in cycles}: the first row above ddrfreq holds.
const quint32 kReadLatency[7][2] = {{100000000, 3}, {150000000, 3}, {200000000, 6}, {300000000, 6},
                                    {400000000, 6}, {450000000, 8}, {500000000, 8}};
const quint32 kWriteLatency[7][2] = {{100000000, 1}, {150000000, 1}, {200000000, 3}, {300000000, 3},
                                     {400000000, 3}, {450000000, 4}, {500000000, 4}};

}  // namespace

LPDDR3Param::LPDDR3Param(INIArgument *board) : LPDDR2Param(board, 3) {}

void LPDDR3Param::load_timing_values() {
  DDRBaseParam::load_timing_values();
  load_lpddr_extras();
  const qint32 freq = qint32(m_basic.ddrfreq);
  for (int i = 0; i < 7; ++i) {
    if (qint32(kReadLatency[i][0]) > freq) {
      m_t.RL = kReadLatency[i][1] * m_tck;
      m_t.WL = kWriteLatency[i][1] * m_tck;
      return;
    }
  }
  // Faster than the table: the chip file's RL and WL stay.
  ddr::print("it cann't find RL latency,when ddr frequancy is %d.check %s %d\n", freq, kWhere, __LINE__);
}

int LPDDR3Param::calc_ddrp_timing() {
  int err = DDRBaseParam::calc_ddrp_timing();
  return err | calc_lpddr_phy(true);
}

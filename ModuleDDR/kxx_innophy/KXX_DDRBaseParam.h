#pragma once

#include "DDRKeys.h"
#include "DDRParamObject.h"

// Register words of the KXX DDR controller, PHY and mode registers.
struct kxx_ddr_registers {
  quint32 CFG = 0, CTRL = 0, DLMR = 0, DDLP = 0, MMAP0 = 0, MMAP1 = 0, REFCNT = 0;
  quint32 TIMING[6] = {};
  quint32 AUTOSR_EN = 0;
  quint32 MEMCFG = 0, PHY_CL = 0, PHY_CWL = 0;
};

struct kxx_mode_registers {
  quint32 MR0 = 0, MR1 = 0, MR2 = 0, MR3 = 0, MR10 = 0, MR11 = 0, MR63 = 0;
};

// The KXX family's parameter class: controller configuration and memory map,
// the controller timing words shared with the R3400 family, the PHY's memory
// configuration and latencies, and the address remap. The typed classes
// (KXX_LPDDR2Param, KXX_DDR2Param, KXX_DDR3Param) add their timing fields
// and mode registers.
class KXX_DDRBaseParam : public DDRParamObject {
 public:
  static constexpr int kStage1Size = 124;

  explicit KXX_DDRBaseParam(INIArgument *board, int type = kNoType);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;

  bool load_base_config(INIArgument *board) override;
  int calc_registers() override;
  void fill_stage1_param(QByteArray &out) const override;
  void dump_header_text(const QByteArray &payload) const override;
  int stage1_size() const override { return kStage1Size; }

  // DDRC_CFG, DDRC_CTRL and the memory map. Error flag.
  int calc_ddrc_config();

  const kxx_ddr_registers &registers() const { return m_reg; }
  const kxx_mode_registers &mode_registers() const { return m_mr; }

 protected:
  // Clock cycles in units of n, any remainder a whole unit: (cyc + n - 1) / n.
  qint32 cyc_n(quint32 t, int n) const;

  kxx_ddr_registers m_reg;
  kxx_mode_registers m_mr;
  quint8 m_remap[20] = {};
  QByteArray m_where;
};

#pragma once

#include "DDRParamObject.h"

// What tells the R5200 and R5800 families apart; everything else of their
// calculation is the same.
struct innophy_family {
  const char *name;             // "r5200" or "r5800": the source paths of messages
  int remap_entries;            // 20 (R5200) or 24 (R5800)
  int stage1_size;              // 184 or 188
  const quint32 (*lpddr3_table)[3];  // 7 rows of {frequency, RL, WL}
  ddr_electrical_settings ddr3_defaults;
};

extern const innophy_family kR5200Family;
extern const innophy_family kR5800Family;

// Register words of the R5200 and R5800 DDR controller, PHY and mode
// registers.
struct innophy_ddr_registers {
  quint32 CFG = 0, CTRL = 0, DDLP = 0, REFCNT = 0, DLMR = 0, MMAP0 = 0, MMAP1 = 0;
  quint32 TIMING1 = 0, TIMING2 = 0, TIMING3 = 0, TIMING4 = 0, TIMING5 = 0;
  quint32 AUTOSR_CNT = 0, AUTOSR_EN = 0, HREGPRO = 0, PREGPRO = 0, CGUC0 = 0, CGUC1 = 0;
  quint32 MEMCFG = 0, PHY_CL = 0, PHY_CWL = 0;
};

struct innophy_mode_registers {
  quint32 MR0 = 0, MR1 = 0, MR2 = 0, MR3 = 0, MR10 = 0, MR11 = 0, MR63 = 0;
};

// The R5200 family's parameter class: controller configuration, memory map,
// base timings, refresh and self-refresh counters, the PHY's memory
// configuration and the address remap. The typed classes (R5200_DDR3Param,
// R5200_LPDDR2Param, R5200_LPDDR3Param, R5200_DDR2Param) add the mode
// registers, their timing fields and the PHY latencies. The R5800 family
// uses the same classes with its own family description.
class R5200_DDRBaseParam : public DDRParamObject {
 public:
  explicit R5200_DDRBaseParam(INIArgument *board, int type = kNoType,
                              const innophy_family &family = kR5200Family);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;

  bool load_base_config(INIArgument *board) override;
  int calc_registers() override;
  void fill_stage1_param(QByteArray &out) const override;
  void dump_header_text(const QByteArray &payload) const override;
  int stage1_size() const override { return m_family.stage1_size; }

  // Controller configuration: CFG, CTRL, the protection and clock-gating
  // words and the memory map. Error flag.
  int calc_ddrc_config();
  // Fills the remap array from the basic configuration; false when an entry
  // to swap lies outside it.
  bool calc_remap();

  const innophy_ddr_registers &registers() const { return m_reg; }
  const innophy_mode_registers &mode_registers() const { return m_mr; }

 protected:
  // The source path named by printed checks, for a class file name.
  QByteArray where(const char *file) const;
  // The PHY's memory-configuration word (R5200: type in bits 0-1, BL in bit
  // 4; R5800: type in bits 0-2, BL in bit 3, bit 7 set).
  void calc_memcfg();
  // PHY CL and CWL as the DDR3 and DDR2 classes give them.
  int calc_ddrp_latencies(quint32 cl, quint32 cwl);

  const innophy_family &m_family;
  QByteArray m_where;
  innophy_ddr_registers m_reg;
  innophy_mode_registers m_mr;
  quint8 m_remap[24] = {};
};

#pragma once

#include "DDRParamObject.h"

// Register words of the R3400 DDR controller (DDRC) and PHY (DDRP).
struct r3400_ddr_registers {
  quint32 DDRC_CFG = 0, DDRC_CTRL = 0, DDRC_MMAP0 = 0, DDRC_MMAP1 = 0, DDRC_REFCNT = 0;
  quint32 DDRC_TIMING1 = 0, DDRC_TIMING2 = 0, DDRC_TIMING3 = 0, DDRC_TIMING4 = 0, DDRC_TIMING5 = 0,
          DDRC_TIMING6 = 0;
  quint32 DDRC_AUTOSR_EN = 0;
  quint32 DDRP_DCR = 0, DDRP_MR0 = 0, DDRP_MR1 = 0, DDRP_MR2 = 0, DDRP_MR3 = 0;
  quint32 DDRP_PTR0 = 0, DDRP_PTR1 = 0, DDRP_PTR2 = 0;
  quint32 DDRP_DTPR0 = 0, DDRP_DTPR1 = 0, DDRP_DTPR2 = 0;
  quint32 DDRP_PGCR = 0, DDRP_ODTCR = 0;
  quint32 DDRP_DXGCR[4] = {};
  quint32 DDRP_ZQNCR1 = 0;
  quint32 impedance[2] = {};      // calibration value, requested value
  quint32 odt_impedance[2] = {};  // calibration value, requested value
  quint8 rzq_table[32] = {};
};

// The R3400 family's parameter class: the controller configuration, address
// map, refresh and timing words, the PHY type, timing and data-byte words, and
// the address remap that all R3400 memory types share. The typed classes
// (DDR3Param, LPDDRParam, LPDDR2Param, LPDDR3Param, DDR2Param) add the
// type-specific fields.
class DDRBaseParam : public DDRParamObject {
 public:
  static constexpr int kStage1Size = 196;

  explicit DDRBaseParam(INIArgument *board, int type = kNoType);

  int calc_ddrc_timing() override;
  int calc_ddrp_timing() override;

  bool load_base_config(INIArgument *board) override;
  int calc_registers() override;
  void fill_stage1_param(QByteArray &out) const override;
  void dump_header_text(const QByteArray &payload) const override;
  int stage1_size() const override { return kStage1Size; }

  const r3400_ddr_registers &registers() const { return m_reg; }
  const quint8 *remap() const { return m_remap; }

  // The controller timing words common to the R3400 and KXX families:
  // TIMING1 to TIMING6, REFCNT and AUTOSR_EN from the base timings.
  static int calc_controller_base(DDRParamObject &p, const ddr_base_timings &t, quint32 tck,
                                  quint32 timing[6], quint32 *refcnt, quint32 *autosr_en);
  // The R3400-style remap of 20 entries (entry j stands for address bit
  // 12 + j). False when an entry to swap lies outside the table.
  static bool remap20(const ddr_basic_config &c, qint32 bank_bits, quint8 table[20]);

 protected:
  // One row of an impedance table: a resistance and the PHY's code for it.
  struct impedance_row {
    qint32 resistance;
    quint32 code;
  };
  // The row nearest to the requested resistance (rows in falling order).
  static impedance_row nearest_impedance(const impedance_row *rows, int count, qint32 requested);
  // PGCR from the chip selects and the type's constant.
  quint32 pgcr(quint32 constant) const {
    return (quint32(m_basic.cs1 * 2 + m_basic.cs0) << 18) | constant;
  }

  // DDRC_CFG, DDRC_CTRL and the memory map. Error flag.
  int calc_config_and_mmap();
  // ODTCR, the data-byte words and the RZQ table.
  void calc_phy_defaults();
  // Fills the address remap table from the basic configuration.
  void calc_remap();

  r3400_ddr_registers m_reg;
  quint8 m_remap[20] = {};
};

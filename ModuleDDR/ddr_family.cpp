/*
 * Static tables for the four DDR chip families, each holding factories for its parameter classes
 * by memory-type code and its bank-mode limits. of() picks a table from creator_version, and
 * make() builds a typed parameter object from it. mode_settings() turns the family's bank limit
 * into the rules for bank8, dw32, cs0 and cs1. read() and burn_refusal() then apply those rules to
 * stored values.
 */
#include "ddr_family.h"

#include "DDR2Param.h"
#include "DDR3Param.h"
#include "DDRBaseParam.h"
#include "DDRKeys.h"
#include "INIArgument.h"
#include "KXX_DDR2Param.h"
#include "KXX_DDR3Param.h"
#include "KXX_DDRBaseParam.h"
#include "KXX_LPDDR2Param.h"
#include "LPDDR2Param.h"
#include "LPDDR3Param.h"
#include "LPDDRParam.h"
#include "R5200_DDR2Param.h"
#include "R5200_DDR3Param.h"
#include "R5200_DDRBaseParam.h"
#include "R5200_LPDDR2Param.h"
#include "R5200_LPDDR3Param.h"
#include "R5800_DDR2Param.h"
#include "R5800_DDR3Param.h"
#include "R5800_DDRBaseParam.h"
#include "R5800_LPDDR2Param.h"
#include "R5800_LPDDR3Param.h"
#include "ddr_util.h"

namespace {

// Each factory slot of a family table is an instance of this template; the caller owns the object
// it returns.
template <typename T>
DDRParamObject *make(INIArgument *board) {
  return new T(board);
}

// Types:           DDR3                  LPDDR               LPDDR2                  LPDDR3                  DDR2
const ddr_family kR3400 = {"R3400",
                           {make<DDR3Param>, make<LPDDRParam>, make<LPDDR2Param>, make<LPDDR3Param>, make<DDR2Param>},
                           make<DDRBaseParam>, -1, 1, true};
// KXX has no LPDDR or LPDDR3 class. Code 1 (LPDDR) is passed over quietly, while code 3 is
// printed. KXX alone allows the one-bank mode and computes no words from an absent bank8.
const ddr_family kKxx = {"KXX",
                         {make<KXX_DDR3Param>, nullptr, make<KXX_LPDDR2Param>, nullptr, make<KXX_DDR2Param>},
                         make<KXX_DDRBaseParam>, 1, ddr_keys::kBank8OneBank, false};
const ddr_family kR5200 = {
    "R5200",
    {make<R5200_DDR3Param>, nullptr, make<R5200_LPDDR2Param>, make<R5200_LPDDR3Param>, make<R5200_DDR2Param>},
    make<R5200_DDRBaseParam>, -1, 1, true};
const ddr_family kR5800 = {
    "R5800",
    {make<R5800_DDR3Param>, nullptr, make<R5800_LPDDR2Param>, make<R5800_LPDDR3Param>, make<R5800_DDR2Param>},
    make<R5800_DDRBaseParam>, -1, 1, true};

}  // namespace

const ddr_family &ddr_family::of(int creator_version) {
  switch (creator_version) {
    case ddr_keys::kCreatorKxx: return kKxx;
    case ddr_keys::kCreatorR5200: return kR5200;
    case ddr_keys::kCreatorR5800: return kR5800;
    // Every value other than the three family codes falls back to R3400.
    default: return kR3400;
  }
}

DDRParamObject *ddr_family::make(int type, INIArgument *board) const {
  // has_type checks the range 0 to 4 and a non-null factory before indexing, so an out-of-range
  // code never reads past the table.
  if (has_type(type)) return typed[type](board);
  if (type != quiet_type) ddr::print("not find this ddr type! type = %d\n", type);
  return nullptr;
}

QVector<ddr_mode_setting> ddr_family::mode_settings() const {
  // Only bank8 takes the family's limit and absent rule. The other three keys allow 0 or 1 and
  // keep the default of burning when absent.
  return {{ddr_keys::kBank8, bank8_max,
           bank8_max >= ddr_keys::kBank8OneBank ? QStringLiteral("0 (4 banks), 1 (8 banks) or 2 (1 bank)")
                                                : QStringLiteral("0 (4 banks) or 1 (8 banks)"),
           bank8_absent_burns},
          {ddr_keys::kDw32, 1, QStringLiteral("0 (16-bit) or 1 (32-bit)")},
          {ddr_keys::kCs0, 1, QStringLiteral("0 (no chip) or 1 (a chip)")},
          {ddr_keys::kCs1, 1, QStringLiteral("0 (no chip) or 1 (a chip)")}};
}

ddr_mode_setting::reading ddr_mode_setting::read(const QVariant &stored, qint32 *value) const {
  *value = ini::to_int(stored);
  const QString text = ini::to_text(stored).trimmed();
  // "-1" is tested before the number test, which would otherwise refuse it as below 0. Examples: "
  // -1 " is absent; "1" for dw32 is a mode; "2" for bank8 on R3400 is refused; "x" is refused.
  if (text == QLatin1String("-1")) return reading::absent;
  if (text.isEmpty()) return reading::empty;
  bool number = false;
  const int n = text.toInt(&number, 10);
  // The words take any other value apart bit by bit, and different steps
  // read it differently (a chip sized for 8 banks, addresses remapped for 4).
  return number && n >= 0 && n <= max ? reading::mode : reading::refused;
}

QString ddr_mode_setting::refusal(const QString &text) const {
  return QStringLiteral("%1 of group ddr is \"%2\"; it must be %3").arg(key, text, modes);
}

QString ddr_mode_setting::burn_refusal(const QVariant &stored) const {
  qint32 value = 0;
  switch (read(stored, &value)) {
    case reading::mode:
    case reading::empty:
      return QString();
    // When absent_burns is false, an integer -1 (absent key) gets the "is absent" message. A
    // stored text "-1" falls through and is quoted as stored.
    case reading::absent:
      if (absent_burns) return QString();
      // A stored "-1" is named as stored.
      if (stored.type() != QVariant::String)
        return QStringLiteral("%1 of group ddr is absent; it must be %2").arg(key, modes);
      break;
    case reading::refused:
      break;
  }
  // Refused texts and a stored "-1" both end here, quoting the stored text.
  return refusal(ini::to_text(stored));
}

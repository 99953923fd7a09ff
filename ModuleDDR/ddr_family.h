#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QtGlobal>

class DDRParamObject;
class INIArgument;

// One of the settings of the board file's group "ddr" that select a mode:
// bank8, dw32, cs0 or cs1, each taking the modes 0 to `max`.
struct ddr_mode_setting {
  enum class reading {
    mode,    // a decimal number from 0 to max
    absent,  // absent or the text -1: the words are computed from -1, as they always were
    empty,   // an empty text: 0, as the settings library's integer conversion reads it
    refused  // any other text: the family has no mode for it
  };

  QLatin1String key;
  qint32 max;
  QString modes;  // the modes for messages: "0 (16-bit) or 1 (32-bit)"
  // False where the family computes no words from an absent value: the
  // KXX family takes bank8 as one of its three codes, and -1 is none.
  bool absent_burns = true;

  // Reads a stored value (absent: the integer -1) as the burn does: *value
  // gets the value the words are computed from (for a refused text its
  // integer reading, so that a later change is noticed).
  reading read(const QVariant &stored, qint32 *value) const;
  // The burn's message for a refused text.
  QString refusal(const QString &text) const;
  // Why the family builds no words from `stored` (absent: the integer -1),
  // named as refusal() names a text, "absent" for an absent key; empty
  // when it builds them.
  QString burn_refusal(const QVariant &stored) const;
};

// One DDR chip family, chosen by the board file's creator_version: its
// parameter classes per memory type and its bank modes. The family's
// creator makes its parameter objects from here, the parameter objects
// take their bank modes from here, and the DDR page asks here what it may
// save, so the burn and the page follow one rule.
struct ddr_family {
  // Memory type codes are positions in ddrs/ddr.cfg: 0 DDR3, 1 LPDDR,
  // 2 LPDDR2, 3 LPDDR3, 4 DDR2.
  static constexpr int kTypeCodes = 5;
  using make_fn = DDRParamObject *(*)(INIArgument *board);

  const char *name;  // "R3400", "KXX", "R5200", "R5800"
  // The typed parameter class of each type code; null where the family has
  // no parameters for the type.
  make_fn typed[kTypeCodes];
  // The bare base class (base parameters only).
  make_fn base;
  // A type code without parameters that the family passes over in silence
  // (-1: none); any other such code is printed.
  int quiet_type;
  // The largest bank8: 0 is 4 banks, 1 is 8 banks, 2 the one-bank mode.
  qint32 bank8_max;
  // Whether the family computes its words from an absent bank8 (-1).
  bool bank8_absent_burns;

  // The family of a creator_version: 1 KXX, 2 R5200, 3 R5800, anything
  // else R3400.
  static const ddr_family &of(int creator_version);

  bool has_type(int type) const { return type >= 0 && type < kTypeCodes && typed[type] != nullptr; }
  // The typed object for a type code, or null (printing "not find this ddr
  // type!" unless the code is the quiet one).
  DDRParamObject *make(int type, INIArgument *board) const;
  // bank8, dw32, cs0 and cs1 with this family's modes, in that order.
  QVector<ddr_mode_setting> mode_settings() const;
};

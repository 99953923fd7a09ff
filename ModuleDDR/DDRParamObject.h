#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <initializer_list>

#include "INIArgument.h"
#include "ddr_family.h"

// One timing parameter of a chip file: its value and its unit ("", "ps",
// "ns" or "tck"), the unit a zero-terminated text of at most 7 characters.
struct ddr_param_entry {
  qint32 value = 0;
  char unit[8] = {};
};

// The board settings and chip geometry that load_base_config reads. They also
// serve change detection: a computation is repeated only when one of them or
// the chip file changed.
struct ddr_basic_config {
  qint32 type = 0;      // field 0 of current_type
  quint32 ddrfreq = 0;  // Hz
  qint32 cs0 = 0;
  qint32 cs1 = 0;
  qint32 dw32 = 0;
  qint32 bank8 = 0;
  qint32 BL = 0;
  qint32 COL = 0;
  qint32 ROW = 0;
  qint32 COL1 = 0;
  qint32 ROW1 = 0;
  quint32 cs0_size = 0;  // bytes
  quint32 cs1_size = 0;  // bytes
};

// The thirteen timings that every family resolves to picoseconds.
struct ddr_base_timings {
  quint32 tRAS = 0, tRP = 0, tRCD = 0, tRC = 0, tWR = 0, tRRD = 0, tWTR = 0, tRFC = 0, tXP = 0,
          tCKE = 0, tREFI = 0, WL = 0, RL = 0;
};

// The electrical mode-register settings of the board file's group "ddr" that
// the typed classes read once, when they are made.
struct ddr_electrical_settings {
  qint32 driver_strength = 0;
  qint32 power_down = 0;
  qint32 dll_disable = 0;
  qint32 dll_reset = 0;
  qint32 dic = 0;
  qint32 rtt_nom = 0;
  qint32 rtt_wr = 0;
};

// The parameter object that a DDR creator holds: the named timings of one
// chip file with their defaults, the range-check reports, the chip file
// itself with the digest of its last comparison, the basic configuration
// read from the board file, and the family's register words (in the derived
// classes). Each chip family derives its base parameter class from this, and
// each memory type its typed class from the family base.
class DDRParamObject {
 public:
  // Type code of an object that belongs to no memory type (a bare base).
  static constexpr int kNoType = -1;

  DDRParamObject(INIArgument *board, int type);
  virtual ~DDRParamObject();
  DDRParamObject(const DDRParamObject &) = delete;
  DDRParamObject &operator=(const DDRParamObject &) = delete;

  int type() const { return m_type; }

  // The virtual operations of every parameter class, in slot order. The
  // typed classes run the family's version first and then add their fields.
  virtual int calc_ddrc_timing() { return 0; }
  virtual int calc_ddrp_timing() { return 0; }
  // Clears and resolves the thirteen base timings with param_ps.
  virtual void load_timing_values();

  // Family steps. load_base_config answers false when the board's DDR
  // settings cannot be expressed (see config_error()); calc_registers
  // answers the OR of its steps' error flags.
  virtual bool load_base_config(INIArgument *board) = 0;
  virtual int calc_registers() = 0;
  // Appends the family's stage-1 struct (stage1_size() bytes).
  virtual void fill_stage1_param(QByteArray &out) const = 0;
  // Writes the struct as "#define" lines to the debug sink.
  virtual void dump_header_text(const QByteArray &payload) const = 0;
  virtual int stage1_size() const = 0;

  // Opens the chip file and reads every parameter of the map from its group
  // "ddr". -1 when the file could not be opened.
  int load(const QByteArray &path);
  // Writes every parameter back to the chip file last loaded. False when
  // the file could not be written.
  bool save();
  // The same for the named parameters only; the chip file's other keys stay
  // as they are.
  bool save_params(const QList<QByteArray> &names);
  // True when the basic configuration and the chip file's content are what
  // the last computation used.
  bool is_config_unchanged(INIArgument *board);

  // The named parameter in picoseconds (unit "tck" times tCK, "ns" times
  // 1000, anything else as it stands). 0 and a message for an unknown name.
  quint32 param_ps(const char *name) const;
  // Prints the report and keeps the first report per name.
  void report_param_error(const QByteArray &name, const QByteArray &report);

  // The parameter map, its lines ("%s,%d,%s") and its edits.
  const QMap<QByteArray, ddr_param_entry> &params() const { return m_params; }
  const QMap<QByteArray, QByteArray> &errors() const { return m_errors; }
  bool has_param(const QByteArray &name) const { return m_params.contains(name); }
  // Changes value and unit of a known name; unknown names change nothing.
  void set_param(const QByteArray &name, qint32 value, const QByteArray &unit);
  // Takes a parameter's text as the chip file holds it ("value,unit"): a
  // text without both fields gives the value -1 and keeps the unit. Unknown
  // names change nothing.
  void set_param_text(const QByteArray &name, const QString &text);

  // The chip family whose creator made the object: its bank modes. An
  // object no creator made has the modes of the default family.
  void set_family(const ddr_family *family) { m_family = family; }

  // Empty when the last load_base_config could express the settings;
  // otherwise the reason, already logged.
  QString config_error() const { return m_config_error; }
  const ddr_basic_config &basic() const { return m_basic; }
  quint32 tck() const { return m_tck; }
  const ddr_base_timings &base_timings() const { return m_t; }
  INIArgument *board() const { return m_board; }

  // Range checks. Each answers 1 (the error flag) when the value is outside.
  // Recorded: report_param_error(name, report).
  int check_range(qint64 value, qint64 lo, qint64 hi, const char *name,
            const char *report = "it too large for controller.");
  // Printed: "timing too small/big and check %s %d!".
  int printed_check(qint64 value, qint64 lo, qint64 hi, const char *where, int line) const;
  // Warning only: "ddr param error %s %d", no error flag.
  void warn_outside(qint64 value, qint64 lo, qint64 hi, const char *where, int line) const;

  // Field 0 of the board's current_type as a decimal integer.
  static int type_number(INIArgument *board);
  // An integer key of the board file (absent -1, text that is no number 0).
  static int board_int(INIArgument *board, QLatin1String group, QLatin1String key);
  // The seven electrical keys; a negative (or absent) key takes the default.
  static ddr_electrical_settings read_electrical(INIArgument *board, const ddr_electrical_settings &defaults);

 protected:
  // Adds "name,value,unit" entries; a name already in the map is kept.
  void add_defaults(std::initializer_list<const char *> list);
  // The bare value of a parameter (no unit conversion); 0 when unknown.
  qint32 raw_value(const char *name) const;
  // Steps shared by every family's load_base_config: ddrfreq and tCK, the
  // cleared basic configuration, the six board settings and BL, COL, ROW,
  // COL1, ROW1 from the map. False (with a logged configuration error) for a
  // frequency below 1000 Hz, and for a bank8, dw32, cs0 or cs1 that holds a
  // value the family has no mode for (ddr_mode_setting::read; an absent key
  // and an empty text are taken, with a warning).
  bool read_basic_config(INIArgument *board);
  // Records a configuration error: logged once per computation, and the
  // stage-1 struct is refused until the settings change.
  void set_config_error(const QString &reason);
  // Chip size in bytes for one chip select: 2^(col + row) x banks x width
  // bytes when `cs` is exactly 1, else 0. False (configuration error) when
  // the size does not fit 32 bits.
  bool chip_size(const char *which, qint32 cs, qint32 col, qint32 row, quint32 banks,
                 quint32 *size);

  INIArgument *m_board;
  int m_type;
  quint32 m_tck = 0;
  ddr_basic_config m_basic;
  ddr_base_timings m_t;
  QMap<QByteArray, ddr_param_entry> m_params;
  QMap<QByteArray, QByteArray> m_errors;
  INIArgument m_chip;

 private:
  // Reads a mode setting of group "ddr" into *value: an absent or empty
  // value is logged as a warning, a refused one is a configuration error
  // naming key and value.
  bool read_mode_setting(INIArgument *board, const ddr_mode_setting &setting, qint32 *value);

  const ddr_family *m_family = nullptr;
  quint8 m_digest[32] = {};
  qint32 m_digest_length = 0;
  QString m_config_error;
};

/*
 * Keeps one chip's named timing parameters in a map seeded with defaults, fills them from a chip
 * timing file, converts them to picoseconds and reads the board file's basic DDR settings for the
 * family classes that derive from it. The constructor seeds the base list, load overwrites every
 * known name from the chip file's group "ddr", and read_basic_config must run before
 * load_timing_values because param_ps needs the tCK it stores. is_config_unchanged compares the
 * board settings and the chip file's digest with the stored ones. Range checks either record a
 * report per name, only print, or only warn.
 */
#include "DDRParamObject.h"

#include <QList>
#include <QStringList>

#include <cstring>

#include "DDRKeys.h"
#include "ddr_util.h"

namespace {

// The parameters every memory type of every family has, in this order.
const std::initializer_list<const char *> kBaseList = {
    "BL,8,",      "COL,9,",      "ROW,13,",     "COL1,0,",     "ROW1,0,",     "tRAS,45,ns",
    "tRP,30,ns",  "tRCD,30,ns",  "tRC,75,ns",   "tWR,15,ns",   "tRRD,15,ns",  "tWTR,1,tck",
    "tRFC,80,ns", "tXP,25,ns",   "tCKE,2,tck",  "WL,3,tck",    "RL,3,tck",    "tREFI,3900,ns"};

// Copies a unit into the entry: at most 7 bytes, so the text stays
// terminated; a longer unit is cut and logged.
void store_unit(ddr_param_entry &entry, const QByteArray &name, const QByteArray &unit) {
  // Zeroing the whole buffer first means any copy of at most 7 bytes stays terminated and no tail
  // of an earlier, longer unit survives; "tck" fills bytes 0 to 2 and leaves 3 to 7 zero.
  std::memset(entry.unit, 0, sizeof(entry.unit));
  QByteArray text = unit;
  // The unit buffer holds 8 bytes, so a unit of 8 or more characters is cut to its first 7 and the
  // cut is logged.
  if (text.size() >= int(sizeof(entry.unit))) {
    qCWarning(lcDdr).noquote() << QStringLiteral("DDR parameter %1: unit \"%2\" is too long, cut to \"%3\"")
                                      .arg(QString::fromLatin1(name), QString::fromLatin1(unit),
                                           QString::fromLatin1(unit.left(sizeof(entry.unit) - 1)));
    text = text.left(sizeof(entry.unit) - 1);
  }
  std::memcpy(entry.unit, text.constData(), size_t(text.size()));
}

}  // namespace

DDRParamObject::DDRParamObject(INIArgument *board, int type) : m_board(board), m_type(type) {
  // Because add_defaults keeps a name already in the map, no later add_defaults call can replace
  // these base defaults.
  add_defaults(kBaseList);
}

DDRParamObject::~DDRParamObject() = default;

void DDRParamObject::add_defaults(std::initializer_list<const char *> list) {
  for (const char *item : list) {
    // "tWTR,1,tck" gives name "tWTR", value 1 and unit "tck"; "BL,8," gives an empty third field
    // and so an empty unit. A missing field reads as empty, which toInt turns into 0.
    const QList<QByteArray> fields = QByteArray(item).split(',');
    const QByteArray name = fields.value(0);
    // The first entry for a name wins; later duplicates and empty names are skipped.
    if (name.isEmpty() || m_params.contains(name)) continue;
    ddr_param_entry entry;
    entry.value = fields.value(1).toInt();
    store_unit(entry, name, fields.value(2));
    m_params.insert(name, entry);
  }
}

void DDRParamObject::set_param(const QByteArray &name, qint32 value, const QByteArray &unit) {
  auto it = m_params.find(name);
  // Unknown names are ignored, so only add_defaults ever adds keys to the map.
  if (it == m_params.end()) return;
  it->value = value;
  store_unit(*it, name, unit);
}

qint32 DDRParamObject::raw_value(const char *name) const {
  const auto it = m_params.constFind(QByteArray(name));
  return it == m_params.constEnd() ? 0 : it->value;
}

int DDRParamObject::type_number(INIArgument *board) {
  const QString text = ini::to_text(board->value(ddr_keys::kGroup, ddr_keys::kCurrentType));
  // "3,DDR3" gives 3; a text without a comma is converted whole, and text that is not a number
  // gives 0.
  return text.split(QLatin1Char(',')).value(0).toInt();
}

int DDRParamObject::board_int(INIArgument *board, QLatin1String group, QLatin1String key) {
  return ini::to_int(board->value(group, key));
}

ddr_electrical_settings DDRParamObject::read_electrical(INIArgument *board,
                                                       const ddr_electrical_settings &defaults) {
  // Any negative board value takes the caller's default, so only values of 0 or more override it.
  auto read = [board](QLatin1String key, qint32 fallback) {
    const qint32 v = board_int(board, ddr_keys::kGroup, key);
    return v < 0 ? fallback : v;
  };
  ddr_electrical_settings s;
  s.driver_strength = read(ddr_keys::kDriverStrength, defaults.driver_strength);
  s.power_down = read(ddr_keys::kPowerDown, defaults.power_down);
  s.dll_disable = read(ddr_keys::kDllDisable, defaults.dll_disable);
  s.dll_reset = read(ddr_keys::kDllReset, defaults.dll_reset);
  s.dic = read(ddr_keys::kDic, defaults.dic);
  s.rtt_nom = read(ddr_keys::kRttNom, defaults.rtt_nom);
  s.rtt_wr = read(ddr_keys::kRttWr, defaults.rtt_wr);
  return s;
}

int DDRParamObject::load(const QByteArray &path) {
  // On an open failure the map keeps its previous values.
  if (m_chip.open(QString::fromUtf8(path)) != 0) return -1;
  // Only names already in the map are read; other keys of the chip file are ignored.
  // set_param_text changes values but never keys, so the iteration stays valid.
  for (auto it = m_params.begin(); it != m_params.end(); ++it)
    set_param_text(it.key(), ini::to_text(m_chip.value(ddr_keys::kChipGroup, QString::fromLatin1(it.key()))));
  return 0;
}

void DDRParamObject::set_param_text(const QByteArray &name, const QString &text) {
  auto it = m_params.find(name);
  if (it == m_params.end()) return;
  const QStringList fields = text.split(QLatin1Char(','));
  // A text without a comma, such as "45", makes the value -1 rather than 45.
  if (fields.size() < 2) {
    it->value = -1;  // the unit stays as it was
    return;
  }
  // "45,ns" gives 45 and "ns"; any field after the second is ignored.
  it->value = fields.at(0).toInt();
  store_unit(*it, name, fields.at(1).toLatin1());
}

bool DDRParamObject::save() { return save_params(m_params.keys()); }

bool DDRParamObject::save_params(const QList<QByteArray> &names) {
  // Refused until load has opened a chip file. Values are written as "value,unit", the form
  // set_param_text reads back.
  if (m_chip.fileName().isEmpty()) return false;
  for (const QByteArray &name : names) {
    const auto it = m_params.constFind(name);
    if (it == m_params.cend()) continue;
    m_chip.setValue(ddr_keys::kChipGroup, QString::fromLatin1(it.key()),
                    QStringLiteral("%1,%2").arg(it->value).arg(QString::fromLatin1(it->unit)));
  }
  return m_chip.sync();
}

bool DDRParamObject::is_config_unchanged(INIArgument *board) {
  const quint32 freq = quint32(board_int(board, ddr_keys::kInfoGroup, ddr_keys::kInfoDdrFreq));
  // Each mismatch returns before the digest step, so the stored digest is refreshed only when
  // every board setting matched.
  if (ddr::tck_from_freq(freq) != m_tck) return false;
  if (board_int(board, ddr_keys::kGroup, ddr_keys::kBank8) != m_basic.bank8) return false;
  if (type_number(board) != m_basic.type) return false;
  if (board_int(board, ddr_keys::kGroup, ddr_keys::kDw32) != m_basic.dw32 || freq != m_basic.ddrfreq) return false;
  if (board_int(board, ddr_keys::kGroup, ddr_keys::kCs0) != m_basic.cs0) return false;
  if (board_int(board, ddr_keys::kGroup, ddr_keys::kCs1) != m_basic.cs1) return false;

  ini_digest_record record;
  std::memset(&record, 0, sizeof(record));
  m_chip.copyDigest(&record);
  bool same = false;
  // Equal only when both the new record and the stored one have a length, so the first comparison
  // after construction answers false. The new digest is stored whatever the outcome.
  if (record.length > 0 && m_digest_length > 0) {
    for (int i = 0; i < 32; ++i) ddr::print("%02x %02x\n", record.digest[i], m_digest[i]);
    const int n = qMin(m_digest_length, qint32(sizeof(m_digest)));
    same = std::memcmp(record.digest, m_digest, size_t(n)) == 0;
  }
  std::memcpy(m_digest, record.digest, sizeof(m_digest));
  m_digest_length = record.length;
  return same;
}

quint32 DDRParamObject::param_ps(const char *name) const {
  const auto it = m_params.constFind(QByteArray(name));
  if (it == m_params.constEnd()) {
    ddr::print("ddr param name error! %s\n", name);
    return 0;
  }
  const quint32 value = quint32(it->value);
  // Units are compared case-insensitively: "WL,3,tck" with a tCK of 2500 gives 7500, and
  // "tRAS,45,ns" gives 45000.
  if (qstricmp(it->unit, "tck") == 0) return value * m_tck;
  if (qstricmp(it->unit, "ns") == 0) return value * 1000u;
  return value;  // "ps", the empty unit and any other
}

void DDRParamObject::report_param_error(const QByteArray &name, const QByteArray &report) {
  ddr::print("ddr param set error type:%s report:%s\n", name.constData(), report.constData());
  // Every report is printed, but only the first one per name is kept in m_errors.
  if (!m_errors.contains(name)) m_errors.insert(name, report);
}

void DDRParamObject::load_timing_values() {
  m_t = ddr_base_timings();
  // The "tck" units resolve through m_tck, so read_basic_config must already have run.
  m_t.tRAS = param_ps("tRAS");
  m_t.tRP = param_ps("tRP");
  m_t.tRCD = param_ps("tRCD");
  m_t.tRC = param_ps("tRC");
  m_t.tWR = param_ps("tWR");
  m_t.tRRD = param_ps("tRRD");
  m_t.tWTR = param_ps("tWTR");
  m_t.tRFC = param_ps("tRFC");
  m_t.tXP = param_ps("tXP");
  m_t.tCKE = param_ps("tCKE");
  m_t.tREFI = param_ps("tREFI");
  m_t.WL = param_ps("WL");
  m_t.RL = param_ps("RL");
}

bool DDRParamObject::read_basic_config(INIArgument *board) {
  // Clearing here lets set_config_error keep the first error of this computation.
  m_config_error.clear();
  const qint32 freq = board_int(board, ddr_keys::kInfoGroup, ddr_keys::kInfoDdrFreq);
  m_tck = ddr::tck_from_freq(quint32(freq));
  m_basic = ddr_basic_config();
  m_basic.type = type_number(board);
  m_basic.ddrfreq = quint32(freq);
  // An object no creator gave a family takes the modes of ddr_family::of(-1).
  const ddr_family &family = m_family != nullptr ? *m_family : ddr_family::of(-1);
  const QVector<ddr_mode_setting> modes = family.mode_settings();
  qint32 *const values[] = {&m_basic.bank8, &m_basic.dw32, &m_basic.cs0, &m_basic.cs1};
  bool settings_ok = true;
  // The i-th mode setting is read into values[i], in the order bank8, dw32, cs0, cs1. Calling
  // read_mode_setting before "&& settings_ok" means every setting is still read and logged after a
  // refusal.
  for (int i = 0; i < modes.size(); ++i) settings_ok = read_mode_setting(board, modes.at(i), values[i]) && settings_ok;
  m_basic.BL = raw_value("BL");
  m_basic.COL = raw_value("COL");
  m_basic.COL1 = raw_value("COL1");
  m_basic.ROW = raw_value("ROW");
  m_basic.ROW1 = raw_value("ROW1");
  // The frequency is checked last, so m_basic is fully filled even when this answers false, and a
  // mode refusal recorded earlier stays the reported error.
  if (freq < 1000) {
    set_config_error(QStringLiteral("ddrfreq of group info is %1; a DDR frequency in Hz (at least 1000) is needed")
                         .arg(ini::to_text(board->value(ddr_keys::kInfoGroup, ddr_keys::kInfoDdrFreq))));
    return false;
  }
  return settings_ok;
}

bool DDRParamObject::read_mode_setting(INIArgument *board, const ddr_mode_setting &setting, qint32 *value) {
  const QVariant stored = board->value(ddr_keys::kGroup, setting.key);
  switch (setting.read(stored, value)) {
    case ddr_mode_setting::reading::mode:
      return true;
    case ddr_mode_setting::reading::absent:
      qCWarning(lcDdr).noquote()
          << QStringLiteral("DDR setting %1 of group ddr is absent (read as -1)").arg(setting.key);
      return true;
    case ddr_mode_setting::reading::empty:
      qCWarning(lcDdr).noquote() << QStringLiteral("DDR setting %1 of group ddr is empty (read as 0)").arg(setting.key);
      return true;
    case ddr_mode_setting::reading::refused:
      break;
  }
  // Only a refused value reaches this point; the message names the key and the stored text.
  set_config_error(setting.refusal(ini::to_text(stored)));
  return false;
}

void DDRParamObject::set_config_error(const QString &reason) {
  // Later reasons are dropped without logging until read_basic_config clears the error.
  if (!m_config_error.isEmpty()) return;
  m_config_error = reason;
  qCWarning(lcDdr).noquote() << QStringLiteral("DDR configuration error: %1").arg(reason);
}

bool DDRParamObject::chip_size(const char *which, qint32 cs, qint32 col, qint32 row, quint32 banks,
                               quint32 *size) {
  *size = 0;
  // Any chip-select value other than exactly 1 counts as unused: size 0, no error.
  if (cs != 1) return true;
  const qint32 bits = col + row;
  const quint32 width = m_basic.dw32 != 0 ? 4u : 2u;
  // The product is checked in 64 bits before the 32-bit multiply. With col 10, row 14, 8 banks and
  // dw32, that is 2^24 x 8 x 4 = 512 MiB and fits; with col 10, row 18 the same settings give 2^33
  // and are refused.
  if (bits < 0 || bits > 31 || (quint64(1) << bits) * banks * width > 0xFFFFFFFFull) {
    set_config_error(QStringLiteral("%1: %2 columns and %3 rows with %4 banks do not give a chip size below 4 GiB")
                         .arg(QLatin1String(which)).arg(col).arg(row).arg(banks));
    return false;
  }
  *size = (1u << bits) * banks * width;
  return true;
}

int DDRParamObject::check_range(qint64 value, qint64 lo, qint64 hi, const char *name, const char *report) {
  // Both bounds are inclusive.
  if (value >= lo && value <= hi) return 0;
  report_param_error(QByteArray(name), QByteArray(report));
  return 1;
}

// Prints only; nothing goes into m_errors, although 1 is still answered.
int DDRParamObject::printed_check(qint64 value, qint64 lo, qint64 hi, const char *where, int line) const {
  if (value < lo) {
    ddr::print("timing too small and check %s %d!\n", where, line);
    return 1;
  }
  if (value > hi) {
    ddr::print("timing too big and check %s %d!\n", where, line);
    return 1;
  }
  return 0;
}

void DDRParamObject::warn_outside(qint64 value, qint64 lo, qint64 hi, const char *where, int line) const {
  if (value < lo || value > hi) ddr::print("ddr param error %s %d\n", where, line);
}

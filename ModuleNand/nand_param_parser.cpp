/*
 * Turns the chip database and the board file's [nand] group into a nand_param_info. setup() must
 * come first. prase() then clears the error list, fills the chip records, fills the one partition
 * part the media flags choose, and dumps that part to the debug log when nothing failed. Each
 * check reports through error(), which both logs and records the text, so parsing goes on past a
 * bad row and collects every problem of one run. prase() succeeds exactly when that list stayed
 * empty.
 */
#include "nand_param_parser.h"

#include "INIArgument.h"
#include "ModuleInterface.h"
#include "NandKeys.h"
#include "nand_chip_database.h"
#include "nand_log.h"
#include "policy_param_info.h"

namespace {
// A decimal number of a row as a signed 32-bit value; 0 for other text.
quint32 dec(const QString &text) {
  bool ok = false;
  const qint32 v = text.toInt(&ok, 10);
  // A negative number keeps its bits, so "-1" gives 0xFFFFFFFF; text outside qint32, such as
  // "3000000000", fails toInt and gives 0.
  return ok ? quint32(v) : 0;
}

// Drive strength codes of the pin rows; other text gives 0.
quint8 drive_code(const QString &text) {
  if (text == QLatin1String("HH")) return 0;
  if (text == QLatin1String("H")) return 1;
  if (text == QLatin1String("L")) return 2;
  if (text == QLatin1String("LL")) return 3;
  return 0;
}

quint32 zone_manager_mode(const QString &text) {
  if (text == QLatin1String("SPL_MANAGER")) return 0;
  if (text == QLatin1String("DIRECT_MANAGER")) return 1;
  if (text == QLatin1String("ZONE_MANAGER")) return 2;
  // Unknown text falls back to SPL_MANAGER (0); cache_mode and mtd_manager_mode below fall back to
  // 0 the same way.
  return 0;
}

quint32 cache_mode(const QString &text) {
  if (text == QLatin1String("UnCached")) return 0;
  if (text == QLatin1String("Cached")) return 1;
  return 0;
}

quint32 mtd_manager_mode(const QString &text) {
  if (text == QLatin1String("MTD_UBI")) return 1;
  if (text == QLatin1String("MTD_RAW")) return 0;
  return 0;
}

// Empty parts are kept: "a;b;" gives "a", "b" and "", and that last empty row is where ends_rows()
// stops a loop.
QStringList rows_of(const QString &value) { return value.split(QLatin1Char(';'), Qt::KeepEmptyParts); }

// The end of a row list: an empty row or the text of an absent key.
bool ends_rows(const QString &row) { return row.isEmpty() || row == QLatin1String("-1"); }

const QString kStars = QString(111, QLatin1Char('*'));
}  // namespace

// The pointers are only stored. Every partition path reads m_board without a null check, so
// setup() must give a board file before prase(); a null database only leaves all chip records
// default.
void nand_param_parser::setup(INIArgument *chip_database, qint32 chip_count, INIArgument *board) {
  m_chips = chip_database;
  m_chip_count = chip_count;
  m_board = board;
}

void nand_param_parser::error(const QString &text) {
  m_errors.append(text);
  NAND_LOG() << "NAND configuration error:" << text;
}

bool nand_param_parser::prase(nand_param_info *info, const policy_param_info *media) {
  // Cleared on each run so that errors() reports only this prase().
  m_errors.clear();
  fill_chips(info);
  // use_nand_mgr wins when both flags are set; the part not chosen is left as the caller filled
  // it.
  if (media != nullptr && media->use_nand_mgr != 0) {
    fill_part_info(&info->PartInfo);
    if (m_errors.isEmpty()) dump(info->PartInfo);
  } else if (media != nullptr && media->use_nand_mtd != 0) {
    fill_mtd_part_info(&info->mtd_PartInfo);
    if (m_errors.isEmpty()) dump(info->mtd_PartInfo);
  } else {
    // When neither flag is set this is only a log line, not an error, so prase() still succeeds
    // when the chips read well.
    NAND_LOG() << "Warring: can not get the nand manager mode !\n";
  }
  return m_errors.isEmpty();
}

void nand_param_parser::fill_chips(nand_param_info *info) {
  // Clearing before resizing makes every record default-constructed instead of keeping an earlier
  // run's values.
  info->chips.clear();
  // One record per entry up to the count. An entry that is missing or does
  // not hold its 41 fields leaves its record zero: the block keeps its size
  // and the other chips of a shared database still reach the board. Only
  // the entries the database holds are read; a run of missing ones is
  // logged as one line.
  info->chips.resize(m_chip_count);
  const QVector<int> present = m_chips ? nand_chip_entries(*m_chips, m_chip_count) : QVector<int>();
  int next = 0;  // the first entry not yet accounted for
  // Logs the entries from next to end - 1 as missing. With next 3 and end 7 it writes "id=3..6 (4
  // entries missing)"; with end 4 it writes just "id=3"; it writes nothing when end <= next. The
  // gap logic takes present as ascending.
  auto log_missing = [&](int end) {
    if (end - next == 1)
      NAND_LOG() << QStringLiteral("nand_param_parser error,id=%1").arg(next);
    else if (end - next > 1)
      NAND_LOG() << QStringLiteral("nand_param_parser error,id=%1..%2 (%3 entries missing)")
                        .arg(next)
                        .arg(end - 1)
                        .arg(end - next);
  };
  for (int i : present) {
    log_missing(i);
    next = i + 1;
    const QString entry = ini::to_text(m_chips->value(nand_keys::chip_entry_group(i), nand_keys::kChipEntryValue));
    // A wrong field count is only logged and leaves a zero record; it does not fail prase().
    if (entry.split(QLatin1Char(','), Qt::KeepEmptyParts).size() != nand_chip_info::kFieldCount) {
      NAND_LOG() << QStringLiteral("nand_param_parser error,id=%1").arg(i);
      continue;
    }
    QString reason;
    if (!nand_chip_info::from_record(entry, &info->chips[i], &reason)) {
      error(QStringLiteral("chip database entry %1: %2").arg(nand_keys::chip_entry_group(i), reason));
      // A record that from_record refuses is a configuration error and ends the loop: later
      // records stay default and the closing gap line is not written.
      return;
    }
  }
  log_missing(m_chip_count);
}

quint32 nand_param_parser::read_count(const QString &key, int capacity) {
  const int v = ini::to_int(m_board->value(nand_keys::kGroup, key));
  // An absent count goes to the board as it always did: 0xFFFFFFFF.
  if (v == -1) return 0xFFFFFFFFu;
  // With capacity 16, a value of 16 passes, while 17 or -5 records an error and puts 0 in the
  // count.
  if (v < 0 || v > capacity) {
    error(QStringLiteral("[nand] %1 is %2; it must lie between 0 and %3").arg(key).arg(v).arg(capacity));
    return 0;
  }
  return quint32(v);
}

bool nand_param_parser::read_name(const QString &text, const QString &what, QByteArray *out) {
  // toLatin1() replaces characters that Latin-1 cannot hold with '?'.
  const QByteArray bytes = text.toLatin1();
  // The limit leaves room for the terminating zero: 31 bytes fit and 32 do not. On failure *out
  // keeps what it held.
  if (bytes.size() >= kNandNameField) {
    error(QStringLiteral("%1 name \"%2\" has %3 bytes; at most %4 fit")
              .arg(what, text, QString::number(bytes.size()), QString::number(kNandNameField - 1)));
    return false;
  }
  *out = bytes;
  return true;
}

void nand_param_parser::fill_pins(const QString &pin_value, nand_pins *pins) {
  // The pin table writes an empty list with pinNum 0 when it holds no pin:
  // the pin fields then stay as they are.
  if (pin_value.isEmpty() && pins->rbcount == 0) return;
  // An empty list with a nonzero pinNum is refused, and so is an absent pin key (read as "-1")
  // whatever pinNum is.
  if (ends_rows(pin_value)) {
    error(QStringLiteral("[nand] pin is absent or empty while pinNum is %1; it needs the FunPN and WPPIN rows")
              .arg(qint32(pins->rbcount)));
    return;
  }
  const QStringList rows = rows_of(pin_value);
  // split() returns at least one piece, so rows[0] exists. value(1) gives an empty string when row
  // 1 is missing, which lands in the row-1 error below.
  const QStringList fun = rows[0].split(QLatin1Char(','), Qt::KeepEmptyParts);
  const QStringList wp = rows.value(1).split(QLatin1Char(','), Qt::KeepEmptyParts);
  if (rows[0].isEmpty() || fun.size() < 3) {
    error(QStringLiteral("[nand] pin row 0 \"%1\" needs a name, an empty GPIO and a drive code").arg(rows[0]));
  } else {
    // Only the third field is used; the middle GPIO field of row 0 is ignored.
    pins->nand_driver_strength = drive_code(fun[2]);
  }
  if (rows.value(1).isEmpty() || wp.size() < 2) {
    error(QStringLiteral("[nand] pin row 1 \"%1\" needs a name and the write-protect GPIO").arg(rows.value(1)));
  } else {
    // This overwrites the WPPIN key that fill_part_info() read before calling here.
    pins->gpio_wp = dec(wp[1]);
  }
  // Rows 2 to 5 fill ready/busy slots 0 to 3, and the first empty row, normally the one after the
  // final ";", ends them. A skipped row leaves its slot as it was.
  for (int row = 2; row < rows.size(); ++row) {
    if (rows[row].isEmpty()) break;
    const int i = row - 2;
    if (i >= kNandMaxReadyBusyPins) {
      error(QStringLiteral("[nand] pin has more than %1 ready/busy rows").arg(kNandMaxReadyBusyPins));
      break;
    }
    const QStringList rb = rows[row].split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (rb.size() < 3) {
      error(QStringLiteral("[nand] pin row %1 \"%2\" needs a name, a GPIO and a drive code").arg(row).arg(rows[row]));
      continue;
    }
    pins->rb_gpio[i] = dec(rb[1]);
    pins->rb_pulldown_strength[i] = drive_code(rb[2]);
  }
}

void nand_param_parser::fill_sub_partitions(const QString &list, const QString &row_name,
                                            ex_partition (&subs)[kNandMaxSubPartitions],
                                            QList<nand_layout_part> *layout) {
  // All four slots are reset first, so a shorter list leaves no stale sub-partitions.
  for (ex_partition &s : subs) s = ex_partition();
  if (list.isEmpty()) return;
  // Every piece is followed by "|", so the text after the last "|" is empty.
  const QStringList pieces = list.split(QLatin1Char('|'), Qt::KeepEmptyParts);
  if (!pieces.last().isEmpty()) {
    error(QStringLiteral("sub-partitions \"%1\" of %2: every piece must end with \"|\"").arg(list, row_name));
    return;
  }
  const int count = pieces.size() - 1;
  // A fifth piece refuses the whole list, and the slots stay reset.
  if (count > kNandMaxSubPartitions) {
    error(QStringLiteral("%1 has %2 sub-partitions; at most %3 fit").arg(row_name, QString::number(count), QString::number(kNandMaxSubPartitions)));
    return;
  }
  for (int k = 0; k < count; ++k) {
    const QStringList f = pieces[k].split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (f.size() < 3) {
      error(QStringLiteral("sub-partition \"%1\" of %2 needs name/offset/size").arg(pieces[k], row_name));
      continue;
    }
    // A refused name leaves the slot's name empty, yet its offset and size are still stored and
    // the piece still enters the layout check.
    read_name(f[0], QStringLiteral("sub-partition"), &subs[k].name);
    subs[k].offset = dec(f[1]);
    subs[k].size = dec(f[2]);
    // The layout entry keeps the typed name for messages, not the byte copy.
    layout->append({f[0], qint64(subs[k].offset), qint64(subs[k].size), {}});
  }
}

void nand_param_parser::check_layout(const QString &key, const QList<nand_layout_part> &parts) {
  // The chip's size as the settings page records it; without it only the
  // partitions among themselves are judged.
  const int total = ini::to_int(m_board->value(nand_keys::kGroup, nand_keys::kTotalSize));
  // A missing, zero or negative size is passed on as 0.
  for (const nand_layout_problem &p : nand_layout_problems(parts, total > 0 ? total : 0)) {
    // A range past the chip's end or past its partition's end would reach
    // another partition's data or nothing at all: the block is refused.
    // Overlapping siblings are what the board then manages; they are warned
    // about.
    const QString text = QStringLiteral("[nand] %1: %2").arg(key, nand_layout_describe(p));
    switch (p.kind) {
      case nand_layout_problem::past_end:
        // The hint names the key whose chip size the range ran past.
        error(text + QStringLiteral(" ([nand] NandTotalSize)"));
        break;
      case nand_layout_problem::outside_parent:
        error(text);
        break;
      case nand_layout_problem::overlap:
        // A warning goes only to the log and not to m_errors, so prase() can still succeed.
        qCWarning(lcNand).noquote() << "NAND partition warning:" << text;
        break;
    }
  }
}

template <typename Partition>
void nand_param_parser::fill_partition_rows(const QString &key, int fields, const QString &what,
                                            Partition (&ndppt)[kNandMaxPartitions],
                                            void (*modes)(Partition &, const QStringList &)) {
  const QStringList rows = rows_of(ini::to_text(m_board->value(nand_keys::kGroup, key)));
  QList<nand_layout_part> layout;
  // An absent key reads as "-1" and so gives no rows. A row's index j is also its ndppt slot.
  for (int j = 0; j < rows.size() && !ends_rows(rows[j]); ++j) {
    if (j >= kNandMaxPartitions) {
      error(QStringLiteral("[nand] %1 has more than %2 rows").arg(key).arg(kNandMaxPartitions));
      break;
    }
    const QStringList f = rows[j].split(QLatin1Char(','), Qt::KeepEmptyParts);
    // A short row is an error and is skipped. Its slot keeps what it held, and later rows still go
    // to their own index.
    if (f.size() < fields) {
      error(QStringLiteral("[nand] %1 row %2 \"%3\" has %4 fields, %5 expected")
                .arg(key, QString::number(j), rows[j], QString::number(f.size()), QString::number(fields)));
      continue;
    }
    Partition &p = ndppt[j];
    read_name(f[0], what, &p.name);
    p.offset = dec(f[1]);
    p.size = dec(f[2]);
    // Fields from index 3 on are read by the kind's callback. A field count of 6 or 5 puts the
    // sub-partition list last, as in "boot,0,16,ZONE_MANAGER,Cached,env/0/1|".
    modes(p, f);
    layout.append({f[0], qint64(p.offset), qint64(p.size), {}});
    // layout.last() is the entry appended just above, so the sub-partitions nest under their own
    // partition for the check.
    fill_sub_partitions(f.last(), f[0], p.ui_ex_partition, &layout.last().subs);
  }
  check_layout(key, layout);
}

void nand_param_parser::fill_part_info(nand_part_info *part) {
  const QString erase = ini::to_text(m_board->value(nand_keys::kGroup, nand_keys::kErasePartition));
  const QString pin = ini::to_text(m_board->value(nand_keys::kGroup, nand_keys::kPin));

  // This is read first so that a valid WPPIN row in the pin list overrides it; an absent key's -1
  // becomes 0xFFFFFFFF through the cast.
  part->pins.gpio_wp = quint32(ini::to_int(m_board->value(nand_keys::kGroup, nand_keys::kWpPin)));
  part->ptcount = read_count(nand_keys::kPartNum, kNandMaxPartitions);
  // pinNum must be read before fill_pins(), which tests it.
  part->pins.rbcount = read_count(nand_keys::kPinNum, kNandMaxReadyBusyPins);
  fill_pins(pin, &part->pins);

  fill_partition_rows<nand_partition>(nand_keys::kPartition, 6, QStringLiteral("partition"), part->ndppt,
                                      [](nand_partition &p, const QStringList &f) {
                                        p.managermode = zone_manager_mode(f[3]);
                                        p.cache = cache_mode(f[4]);
                                      });

  // Flag k belongs to partition k. "1" gives attribute 0 (erased), while "0" or unreadable text
  // gives 1, so "1;0;x;" sets attributes 0, 1 and 1. Partitions without a flag keep their
  // attribute.
  const QStringList flags = rows_of(erase);
  for (int k = 0; k < flags.size() && !ends_rows(flags[k]); ++k) {
    if (k >= kNandMaxPartitions) {
      error(QStringLiteral("[nand] erase_partition has more than %1 flags").arg(kNandMaxPartitions));
      break;
    }
    bool ok = false;
    uint flag = flags[k].toUInt(&ok, 10);
    if (!ok) flag = 0;
    part->ndppt[k].attribute = flag == 0 ? 1 : 0;
  }
}

// The MTD part reads no WPPIN key and no erase flags; pin row 1 alone sets gpio_wp.
void nand_param_parser::fill_mtd_part_info(mtd_part_info *part) {
  const QString pin = ini::to_text(m_board->value(nand_keys::kGroup, nand_keys::kPin));

  part->ptcount = read_count(nand_keys::kMtdPartNum, kNandMaxPartitions);
  part->pins.rbcount = read_count(nand_keys::kPinNum, kNandMaxReadyBusyPins);
  fill_pins(pin, &part->pins);

  fill_partition_rows<mtd_nand_partition>(
      nand_keys::kMtdPartition, 5, QStringLiteral("MTD partition"), part->ndppt,
      [](mtd_nand_partition &p, const QStringList &f) { p.managermode = mtd_manager_mode(f[3]); });
}

namespace {
// The lines both partition parts begin their dump with: the pins and the
// counts. `rb_gpio` is the ready/busy line's template, which differs.
void dump_pins(const QString &prefix, const nand_pins &pins, quint32 ptcount, const char *rb_gpio) {
  gmi_debug(kStars);
  gmi_debug(prefix + QStringLiteral("gpio_wp : %1").arg(pins.gpio_wp));
  gmi_debug(prefix + QStringLiteral("ptcount : %1").arg(ptcount));
  gmi_debug(prefix + QStringLiteral("rbcount : %1").arg(pins.rbcount));
  gmi_debug(prefix + QStringLiteral("nand_driver_strength : %1").arg(pins.nand_driver_strength));
  // The loop is also bounded by 4, because an absent pinNum reaches here as 0xFFFFFFFF.
  for (quint32 i = 0; i < pins.rbcount && i < quint32(kNandMaxReadyBusyPins); ++i) {
    gmi_debug(prefix + QString::fromLatin1(rb_gpio).arg(i).arg(pins.rb_gpio[i]));
    gmi_debug(prefix + QStringLiteral("rb_pulldown_strength[%1] : %2").arg(i).arg(pins.rb_pulldown_strength[i]));
  }
}

// The sub-partition lines of one partition; `entry` is its line prefix.
void dump_sub_partitions(const QString &entry, const ex_partition (&subs)[kNandMaxSubPartitions]) {
  for (int k = 0; k < kNandMaxSubPartitions; ++k) {
    const ex_partition &s = subs[k];
    const QString x = entry + QStringLiteral("ui_ex_partition[%1].").arg(k);
    gmi_debug(x + QStringLiteral("name : %1").arg(QString::fromLatin1(s.name)));
    gmi_debug(x + QStringLiteral("offset : %1").arg(s.offset));
    gmi_debug(x + QStringLiteral("size : %1").arg(s.size));
  }
}
}  // namespace

void nand_param_parser::dump(const nand_part_info &part) {
  const QString P = QStringLiteral("PartInfo->");
  dump_pins(P, part.pins, part.ptcount, "rb_gpio[ %1 ] : %2");
  // The bound of 16 keeps an absent partNum (0xFFFFFFFF) inside the array.
  for (quint32 j = 0; j < part.ptcount && j < quint32(kNandMaxPartitions); ++j) {
    const nand_partition &p = part.ndppt[j];
    const QString e = P + QStringLiteral("ndppt[%1].").arg(j);
    gmi_debug(e + QStringLiteral("name : %1").arg(QString::fromLatin1(p.name)));
    gmi_debug(e + QStringLiteral("offset : %1").arg(p.offset));
    gmi_debug(e + QStringLiteral("size : %1").arg(p.size));
    gmi_debug(e + QStringLiteral("managermode : %1").arg(p.managermode));
    gmi_debug(e + QStringLiteral("cache : %1").arg(p.cache));
    gmi_debug(e + QStringLiteral("attribute : %1").arg(p.attribute));
    dump_sub_partitions(e, p.ui_ex_partition);
  }
  gmi_debug(kStars);
}

void nand_param_parser::dump(const mtd_part_info &part) {
  const QString P = QStringLiteral("mtd_PartInfo->");
  dump_pins(P, part.pins, part.ptcount, "rb_gpio[%1] : %2");
  for (quint32 j = 0; j < part.ptcount && j < quint32(kNandMaxPartitions); ++j) {
    const mtd_nand_partition &p = part.ndppt[j];
    const QString e = P + QStringLiteral("ndppt[%1].").arg(j);
    gmi_debug(e + QStringLiteral("name : %1").arg(QString::fromLatin1(p.name)));
    gmi_debug(e + QStringLiteral("offset : %1").arg(p.offset));
    gmi_debug(e + QStringLiteral("size : %1").arg(p.size));
    gmi_debug(e + QStringLiteral("managermode : %1").arg(p.managermode));
    dump_sub_partitions(e, p.ui_ex_partition);
  }
  gmi_debug(kStars);
}

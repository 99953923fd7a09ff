#include "sfc_partition.h"

#include <QStringList>

#include <iterator>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "SfcKeys.h"
#include "sfc_indexes.h"
#include "sfc_logging.h"

const char *const kSfcManagerModes[3] = {"MTD_MODE", "UBI_MANAGER", "MTD_D_MODE"};

namespace {
// The manager mode of a keyword: its position; -1 for any other text.
int manager_mode_of(const QString &text) {
  // The array order is the board number, so "UBI_MANAGER" gives 1; matching is exact and
  // case-sensitive.
  for (int i = 0; i < int(std::size(kSfcManagerModes)); ++i)
    if (text == QLatin1String(kSfcManagerModes[i])) return i;
  return -1;
}

// Why the offset or the size of `line` cannot be sent as written; empty
// when both can. `fields` holds at least three fields.
QString number_problem(const QString &line, const QStringList &fields) {
  const struct {
    int field;
    const char *what;
  } numbers[] = {{1, "offset"}, {2, "size"}};
  for (const auto &n : numbers) {
    qint32 value = 0;
    if (!sfc_partition_read_number(fields.at(n.field), &value))
      return QStringLiteral("\"%1\" has the %2 \"%3\", which is not a signed 32-bit hexadecimal number")
          .arg(line, QLatin1String(n.what), fields.at(n.field));
  }
  // Reached only when both numbers read, so a size of "-1" passes and "-2" is refused.
  if (sfc_partition_number(fields.at(2)) < sfc_partition::kOpenSize)
    return QStringLiteral("\"%1\" has the negative size %2; only -1 (to the end of the flash) may be negative")
        .arg(line, fields.at(2));
  return QString();
}
}  // namespace

bool sfc_partition_read_number(const QString &field, qint32 *value) {
  bool ok = false;
  *value = field.toInt(&ok, 16);
  if (!ok) *value = 0;
  return ok;
}

qint32 sfc_partition_number(const QString &field) {
  qint32 v = 0;
  sfc_partition_read_number(field, &v);
  return v;
}

bool sfc_partition::parse(const QString &line, sfc_partition *out, QString *error, QStringList *notes) {
  const QStringList fields = line.split(QLatin1Char(','));
  // Checked first, because number_problem reads fields 1 and 2 and the parse later reads fields 3
  // and 4.
  if (fields.size() < kFields) {
    *error = QStringLiteral("\"%1\" has %2 fields, %3 needed (name,offset,size,flags,manager_mode)")
                 .arg(line, QString::number(fields.size()), QString::number(kFields));
    return false;
  }
  const QString problem = number_problem(line, fields);
  if (!problem.isEmpty()) {
    *error = problem;
    return false;
  }
  QByteArray name = fields.at(0).toLocal8Bit();
  if (name.size() >= kNameWidth) {
    // The board's field holds 32 bytes: a longer name is cut, and a name of
    // 32 bytes or more reaches the board without a terminating zero.
    notes->append(QStringLiteral("partition name \"%1\" is %2 bytes long: the board gets its first %3 "
                                 "bytes without a terminating zero")
                      .arg(fields.at(0), QString::number(name.size()), QString::number(kNameWidth)));
    name.truncate(kNameWidth);
  }
  out->name = name;
  out->offset = sfc_partition_number(fields.at(1));
  out->size = sfc_partition_number(fields.at(2));
  // Flags may be left empty (0), as the partition dialog allows.
  qint32 flags = 0;
  // An empty flags field fails to read but gives no note; its value is 0 either way.
  if (!sfc_partition_read_number(fields.at(3), &flags) && !fields.at(3).isEmpty())
    notes->append(QStringLiteral("\"%1\" has the flags \"%2\", which are not a hexadecimal number: the board gets "
                                 "the flags 0")
                      .arg(line, fields.at(3)));
  out->mask_flags = quint32(flags);
  // Example: flags "1" with a sixth field "True" give 0x30000001.
  if (reserved(fields)) out->mask_flags |= kReservedFlags;
  if (fields.size() == 6 && fields.at(5) != QLatin1String("True") && fields.at(5) != QLatin1String("False"))
    notes->append(QStringLiteral("\"%1\" has the reserved flag \"%2\", which is neither True nor False: the "
                                 "partition is not reserved")
                      .arg(line, fields.at(5)));
  if (fields.size() > 6)
    notes->append(QStringLiteral("\"%1\" has %2 fields: the board gets the first five, and the partition is not "
                                 "reserved")
                      .arg(line, QString::number(fields.size())));
  const int mode = manager_mode_of(fields.at(4));
  if (mode < 0)
    notes->append(QStringLiteral("\"%1\" has the manager mode \"%2\", which is none of MTD_MODE, UBI_MANAGER and "
                                 "MTD_D_MODE: the board gets MTD_MODE")
                      .arg(line, fields.at(4)));
  out->manager_mode = quint32(mode < 0 ? 0 : mode);
  return true;
}

bool sfc_partition::reserved(const QStringList &fields) {
  return fields.size() == 6 && fields.at(5) == QLatin1String("True");
}

void sfc_partition::write(BlockWriter &w) const {
  // Size comes before offset in the record, the reverse of the line's order; 32 + 4 × 4 = 48
  // bytes.
  w.field(name, kNameWidth);
  w.u32(quint32(size));
  w.u32(quint32(offset));
  w.u32(mask_flags);
  w.u32(manager_mode);
}

int sfc_partition_count(INIArgument &board) {
  const int n = ini::to_int(board.value(sfc_keys::kPartitionGroup, sfc_keys::kPartitionCount));
  // A negative count is treated as no partitions.
  return n < 0 ? 0 : n;
}

bool read_sfc_partitions(INIArgument &board, int capacity, QVector<sfc_partition> *out, QString *error) {
  // Cleared first; on failure, it holds the partitions read before the failing line.
  out->clear();
  const int n = sfc_partition_count(board);
  // A negative capacity sets no limit.
  if (capacity >= 0 && n > capacity) {
    *error = QStringLiteral("[%1] count is %2, at most %3 partitions fit")
                 .arg(sfc_keys::kPartitionGroup)
                 .arg(n)
                 .arg(capacity);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const QString key = sfc_keys::partition_key(i);
    const QVariant value = board.value(sfc_keys::kPartitionGroup, key);
    // Anything but a string value is refused as missing.
    if (value.type() != QVariant::String) {
      *error = QStringLiteral("[%1] %2 is missing (count is %3)").arg(sfc_keys::kPartitionGroup, key).arg(n);
      return false;
    }
    sfc_partition part;
    QString why;
    QStringList notes;
    if (!sfc_partition::parse(value.toString(), &part, &why, &notes)) {
      *error = QStringLiteral("[%1] %2: %3").arg(sfc_keys::kPartitionGroup, key, why);
      return false;
    }
    // Notes are logged only for lines that parse; a refused line reports just its error.
    for (const QString &note : qAsConst(notes))
      qCWarning(lcSfc).noquote() << QStringLiteral("[%1] %2: %3").arg(sfc_keys::kPartitionGroup, key, note);
    out->append(part);
  }
  return true;
}

int sfc_check_regions(INIArgument &board, const QMap<qint64, qint64> &regions,
                      const std::function<bool(qint64 offset, qint64 *end)> &open_end) {
  const int n = ini::to_int(board.value(sfc_keys::kPartitionGroup, sfc_keys::kPartitionCount));
  // With no partitions there is nothing to check against, so every region passes.
  if (n <= 0) return 0;
  struct Line {
    qint64 start;
    qint64 size;
  };
  QVector<Line> lines;
  // A missing line would read as "-1,0,0": a partition of size 0 at 0,
  // which holds no region. Only the lines present are read.
  for (int i : sfc_partition_indexes(board, n)) {
    // Missing fields count as "0".
    const QString line = ini::to_text(board.value(sfc_keys::kPartitionGroup, sfc_keys::partition_key(i)));
    QStringList fields = line.split(QLatin1Char(','));
    while (fields.size() < 3) fields.append(QStringLiteral("0"));
    const QString problem = number_problem(line, fields);
    if (!problem.isEmpty()) {
      qCWarning(lcSfc).noquote() << QStringLiteral("write-region check refused: [%1] Partition%2: %3")
                                        .arg(sfc_keys::kPartitionGroup)
                                        .arg(i)
                                        .arg(problem);
      // One unreadable line refuses every region, even regions far from it.
      return -1;
    }
    lines.append({qint64(sfc_partition_number(fields.at(1))), qint64(sfc_partition_number(fields.at(2)))});
  }
  // QMap walks the regions in ascending order of start.
  for (auto it = regions.cbegin(); it != regions.cend(); ++it) {
    const qint64 start = it.key();
    const qint64 length = it.value();
    int verdict = 0;
    for (const Line &line : lines) {
      qint64 end = line.start + line.size;
      // open_end is asked again for every region that reaches this line. When it returns false,
      // the whole check stops with 0 and later regions go unchecked.
      if (line.size == -1 && !open_end(line.start, &end)) return 0;
      // The last line that holds the start decides. Example: offset 0x1000 and size 0x2000 end at
      // 0x3000; a region at 0x2800 of 0x1000 bytes has only 0x800 left, so the verdict is -1.
      if (line.start <= start && start < end) verdict = length > end - start ? -1 : 0;
    }
    // Each region is judged on its own: a later region that fits does not
    // clear an earlier one that runs past its partition.
    if (verdict != 0) {
      qCDebug(lcSfc).noquote() << QStringLiteral("write at 0x%1 of 0x%2 bytes runs past the end of its partition")
                                      .arg(start, 0, 16)
                                      .arg(length, 0, 16);
      return -1;
    }
  }
  return 0;
}

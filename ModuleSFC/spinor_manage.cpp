#include "spinor_manage.h"

#include <QStringList>

#include <limits>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "SfcKeys.h"
#include "sfc_indexes.h"
#include "sfc_logging.h"
#include "ConsoleOutput.h"

namespace {
int record_count(INIArgument &db) { return ini::to_int(db.value(sfc_keys::kNorCountGroup, sfc_keys::kNorCount)); }

// The fields of record i, or an empty list when it is absent.
QStringList record_fields(INIArgument &db, int i) {
  const QVariant v = db.value(sfc_keys::nor_record_group(i), sfc_keys::kNorRecordValue);
  if (v.type() != QVariant::String) return QStringList();
  return v.toString().split(QLatin1Char(','));
}

// The record's id field as an unsigned hexadecimal number.
bool record_id(const QStringList &fields, quint32 *id) {
  if (fields.size() < 2) return false;
  bool ok = false;
  const uint v = fields.at(1).toUInt(&ok, 16);
  if (ok) *id = v;
  return ok;
}
}  // namespace

int spinor_manage::build_nor_block(INIArgument &spiflash_info, INIArgument &board, const quint32 *flash_id,
                                   QByteArray &dest, quint32 version, QString *error) {
  auto refuse = [error](const QString &why) {
    qCWarning(lcSfc).noquote() << why;
    if (error != nullptr) *error = why;
    return -1;
  };
  m_built = false;
  m_chip_found = false;
  m_partitions.clear();

  nor_chip_record found;
  bool matched = false;
  if (flash_id != nullptr) {
    int index = -1;
    QString why;
    switch (find_chip(spiflash_info, *flash_id, &found, &index, &why)) {
      case lookup::refused:
        return refuse(QStringLiteral("NOR chip database [%1]: %2").arg(sfc_keys::nor_record_group(index), why));
      case lookup::found:
        matched = true;
        break;
      case lookup::none:
        break;
    }
  }
  if (!matched) {
    platform::console_printf("No match flash id: 0x%x\n", flash_id != nullptr ? *flash_id : 0u);
  }

  QVector<sfc_partition> table;
  QString why;
  if (!read_sfc_partitions(board, nor_param_block::kMaxPartitions, &table, &why))
    return refuse(QStringLiteral("NOR partition table: %1").arg(why));

  nor_private_data priv;
  priv.fs_erase_size = quint32(ini::to_int(board.value(sfc_keys::kGroup, sfc_keys::kBlockSize)));
  priv.uk_quad = quint8(ini::to_int(board.value(sfc_keys::kGroup, sfc_keys::kBootQuad)));

  const int start = dest.size();
  BlockWriter w(dest);
  nor_param_block::write(w, version, matched ? &found : nullptr, priv, table);

  m_built = true;
  m_chip_found = matched;
  m_partitions = table;
  if (matched) {
    m_record = found;
    m_block_erase_time = found.block_erase_time;
  }
  return dest.size() - start;
}

spinor_manage::lookup spinor_manage::find_chip(INIArgument &spiflash_info, quint32 flash_id, nor_chip_record *out,
                                               int *index, QString *error) {
  for (int i : nor_record_indexes(spiflash_info, record_count(spiflash_info))) {
    const QStringList fields = record_fields(spiflash_info, i);
    quint32 id = 0;
    if (fields.size() != nor_chip_record::kFields || !record_id(fields, &id) || id != flash_id) continue;
    *index = i;
    return nor_chip_record::parse(fields, out, error) ? lookup::found : lookup::refused;
  }
  return lookup::none;
}

int spinor_manage::check_flash_chipid(INIArgument &spiflash_info, const char **name, quint32 flash_id) {
  m_chip_name.clear();
  const int n = record_count(spiflash_info);
  qCDebug(lcSfc).noquote() << QStringLiteral("Nor Flash ID: 0x%1").arg(flash_id, 0, 16);
  // An absent record names no chip: only the records present are read.
  for (int i : nor_record_indexes(spiflash_info, n)) {
    const QStringList fields = record_fields(spiflash_info, i);
    quint32 id = 0;
    if (!record_id(fields, &id) || id != flash_id) continue;
    m_chip_name = fields.at(0).toUtf8();
    if (name != nullptr) *name = m_chip_name.constData();
    return 0;
  }
  return -1;
}

quint32 spinor_manage::get_erase_time(quint32 offset) const {
  if (!has_chip()) return 0;
  const spi_nor_info &chip = m_record.info;
  qint64 a = 0;  // bytes to erase
  if (offset == 0xFFFFFFFFu) {
    a = chip.chip_size;
  } else {
    const sfc_partition *part = nullptr;
    for (const sfc_partition &p : m_partitions)
      if (quint32(p.offset) == offset) {
        part = &p;
        break;
      }
    if (part == nullptr) return 0;
    a = quint32(part->size);
    // No fixed size: to the end of the chip (nothing when it starts beyond).
    if (part->size == 0 || part->size == -1) a = qMax<qint64>(0, qint64(chip.chip_size) - part->offset);
  }
  if (chip.erase_size == 0) {  // refused when the chip was loaded; never divide by it
    qCWarning(lcSfc) << "NOR chip with an erase size of 0: no erase-time estimate";
    return 0;
  }
  // Whole blocks times the time of one block, in milliseconds, computed in
  // 64 bits so that a large chip does not wrap; the answer is in seconds.
  const quint64 ms = quint64(a / chip.erase_size) * m_block_erase_time;
  return quint32(qMin<quint64>(ms / 1000u, quint64(std::numeric_limits<qint32>::max())));
}

int spinor_manage::check_overflow(INIArgument &board, const QMap<qint64, qint64> &regions) const {
  // A partition without a fixed size reaches to the end of the chip of the
  // last build; before any build there is no end to check against. A build
  // without a matched chip has a chip size of 0, so such a partition then
  // holds no region.
  const qint64 chip_size = has_chip() ? qint64(m_record.info.chip_size) : 0;
  return sfc_check_regions(board, regions, [this, chip_size](qint64, qint64 *end) {
    if (!m_built) return false;
    *end = chip_size;
    return true;
  });
}

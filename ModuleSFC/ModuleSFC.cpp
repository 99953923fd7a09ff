/*
 * Answers other modules' serial-flash requests through getInfo, which holds the module's lock and
 * dispatches by request type. reload refreshes the policy module first and keeps its media-use
 * record, which decides whether blocks are built for NAND or NOR; until a record arrives, no
 * medium is used. The stage-2 and image blocks are built in a local buffer and then kept in
 * members, so the pointer handed out through `out` stays valid until the next request of the same
 * kind. The partition maps are likewise rebuilt into members on each request and handed out by
 * pointer.
 */
#include "ModuleSFC.h"

#include <QMutexLocker>

#include "BlockWriter.h"
#include "ModuleInterface.h"
#include "SfcKeys.h"
#include "policy_param_info.h"
#include "sfc_indexes.h"
#include "sfc_logging.h"
#include "sfc_partition.h"

Q_LOGGING_CATEGORY(lcSfc, "kilnar.sfc")

namespace {
ModuleSFC g_module;

// Until the first reload there is no media-use record: no medium is used.
const policy_param_info kNoMedia{};

// Offsets inside sfc_param_block.
constexpr int kHeadSize = 32;
// Both part blocks follow the 32-byte head with two 32-bit words (the dump reads the NAND
// partition count at kHeadSize + 4), so their first name field sits at offset 40.
constexpr int kNandFirstName = kHeadSize + 8;
constexpr int kNorChipName = kHeadSize + 8;
constexpr int kNorChipId = kNorChipName + 32;
constexpr int kNorFirstPartition = kHeadSize + 8 + spi_nor_info::kSize;

// Reads a 32-byte field up to its first NUL, or all 32 bytes when it has none; a field running
// past the end, e.g. offset 40 in a 60-byte block (72 > 60), gives an empty name.
QString name_at(const QByteArray &block, int offset) {
  if (offset + 32 > block.size()) return QString();
  const QByteArray field = block.mid(offset, 32);
  const int end = field.indexOf('\0');
  return QString::fromLocal8Bit(end < 0 ? field : field.left(end));
}

// An [sfc] number that becomes 0 when it is -1 (also when absent).
qint32 zero_when_unset(int v) { return v == -1 ? 0 : v; }
}  // namespace

ModuleSFC::ModuleSFC() : ModuleBase(sfc_keys::kGroup), m_board(&board_config) {}

// Creates the settings page when an editor is linked in.
void ModuleSFC::init() { initEditor(5); }

bool ModuleSFC::isVisible() { return m_board->hasGroup(sfc_keys::kGroup); }

void ModuleSFC::reload() {
  // The policy module is reloaded before this module's lock is taken: its
  // reload and its record take the module manager's lock (debug lines),
  // which is always taken before this one, never inside it.
  ModuleBase *policy = module_registry().value(module_keys::policy::kGroup, nullptr);
  const policy_param_info *media = nullptr;
  if (policy != nullptr) {
    policy->reload();
    void *record = nullptr;
    // The record counts only when the policy module reports a positive result and a non-null
    // pointer.
    if (policy->getInfo(&record, INFO_POLICY_PARAM, nullptr) > 0 && record != nullptr)
      media = static_cast<const policy_param_info *>(record);
  }
  QMutexLocker locker(&m_lock);
  m_chip_database.open(get_config_path() + sfc_keys::kNorDatabaseFile);
  // A failed or missing record leaves the earlier one in place; the pointer itself is kept, so it
  // refers to the policy module's storage.
  if (media != nullptr) m_media = media;
}

const policy_param_info &ModuleSFC::flags() const { return m_media != nullptr ? *m_media : kNoMedia; }

bool ModuleSFC::nand_path() const { return flags().use_sfc_nand != 0 || flags().use_spi_nand != 0; }

bool ModuleSFC::nor_path() const { return flags().use_sfc_nor != 0 || flags().use_spi_nor != 0; }

int ModuleSFC::erase_code(int reserve_partition, int force_erase, bool debug, bool *mismatch) {
  *mismatch = false;
  // The unsigned cast makes a negative force_erase huge, so it fails every range test below and
  // ends as a mismatch.
  const unsigned f = unsigned(force_erase);
  // With a reserved partition, 0 to 2 pass through and 3 is allowed only in debug; without one, 0
  // and 1 pass through and 2 becomes 3 only in debug. For example, reserve 0, force 2 and no debug
  // is a mismatch and gives 0.
  if (reserve_partition == 1) {
    if (f <= 2) return int(f);
    if (f == 3 && debug) return 3;
  } else if (reserve_partition == 0) {
    if (f <= 1) return int(f);
    if (f == 2 && debug) return 3;
  }
  *mismatch = true;
  return 0;
}

int ModuleSFC::get_erase_flag() {
  const int r = ini::to_int(m_board->value(sfc_keys::kGroup, sfc_keys::kReservePartition));
  const int f = ini::to_int(m_board->value(sfc_keys::kGroup, sfc_keys::kForceErase));
  // Debug mode counts only when the core interface exists and reports it.
  const bool d = GMI != nullptr && GMI->core_get_debug() != 0;
  bool mismatch = false;
  const int code = erase_code(r, f, d, &mismatch);
  if (mismatch) qCDebug(lcSfc) << "Flash erase type mismatch, choose to erase by partition";
  return code;
}

int ModuleSFC::get_stage2_info(void *out, const quint32 *flash_id) {
  QByteArray block;
  BlockWriter w(block);
  // The dump reads the magic at offset 0 and the size at 4, and the six fields written next at 8,
  // 12, 16, 20, 24 and 28, filling the 32-byte head.
  w.begin(kMagic);
  w.i32(ini::to_int(m_board->value(sfc_keys::kGroup, sfc_keys::kDownloadParams)));
  w.i32(ini::to_int(m_board->value(sfc_keys::kGroup, sfc_keys::kBurnQuad)));
  w.i32(ini::to_int(m_board->value(sfc_keys::kGroup, sfc_keys::kBlockSize)));
  w.i32(get_erase_flag());
  w.i32(zero_when_unset(ini::to_int(m_board->value(sfc_keys::kGroup, sfc_keys::kSfcFrequency))));
  w.i32(zero_when_unset(ini::to_int(m_board->value(sfc_keys::kGroup, sfc_keys::kReserveSpace))));
  const bool nand = nand_path();
  // NAND takes precedence: when the record enables both media, only the NAND part block is
  // appended.
  const bool nor = !nand && nor_path();
  // A failed part build returns -1 before m_block is replaced, so the previous block and its
  // pointer stay as they were.
  if (nand && m_nand_parts.build_part_block(*m_board, block) < 0) return -1;
  if (nor && m_nor.build_nor_block(m_chip_database, *m_board, flash_id, block, 1) < 0) return -1;
  w.finish();

  // Kept in a member so the pointer written to `out` outlives this call; the return value is the
  // block's byte count.
  m_block = block;
  if (out != nullptr) *static_cast<const char **>(out) = m_block.constData();
  dump_param_block(nand, nor);
  return m_block.size();
}

void ModuleSFC::dump_param_block(bool nand, bool nor) {
  const QByteArray &b = m_block;
  gmi_debug(QStringLiteral("download_params:%1").arg(qint32(BlockWriter::get_u32(b, 8))));
  gmi_debug(QStringLiteral("quad_mode:%1").arg(qint32(BlockWriter::get_u32(b, 12))));
  gmi_debug(QStringLiteral("spi_erase_block_size:%1").arg(qint32(BlockWriter::get_u32(b, 16))));
  gmi_debug(QStringLiteral("spi_erase:%1").arg(qint32(BlockWriter::get_u32(b, 20))));
  if (nand) {
    gmi_debug(QStringLiteral("magic:%1").arg(BlockWriter::get_u32(b, 0)));
    gmi_debug(QStringLiteral("size:%1").arg(BlockWriter::get_u32(b, 4)));
    gmi_debug(QStringLiteral("partition num:%1").arg(BlockWriter::get_u32(b, kHeadSize + 4)));
    gmi_debug(QStringLiteral("partition.name:%1").arg(name_at(b, kNandFirstName)));
  } else if (nor) {
    gmi_debug(QStringLiteral("name:%1").arg(name_at(b, kNorChipName)));
    gmi_debug(QStringLiteral("id:%1").arg(BlockWriter::get_u32(b, kNorChipId)));
    gmi_debug(QStringLiteral("part name:%1").arg(name_at(b, kNorFirstPartition)));
  }
}

int ModuleSFC::get_image_block(void *out, image_block_request *request) {
  QByteArray block;
  QString *error = request != nullptr ? &request->error : nullptr;
  // No medium in use returns 0 and leaves `out` and m_image_block untouched.
  if (nand_path()) {
    if (m_nand_parts.build_part_block(*m_board, block, error) < 0) return -1;
  } else if (nor_path()) {
    // Without a request the chip is looked up with Nor ID 0.
    const quint32 flash_id = request != nullptr ? request->flash_id : 0;
    if (m_nor.build_nor_block(m_chip_database, *m_board, &flash_id, block, 2, error) < 0) return -1;
    // The block of an image names the chip the board boots from: without a
    // chip record its chip part is empty, and the board finds no parameters
    // for its flash. A Nor ID no chip has is refused.
    if (!m_nor.has_chip()) {
      // The ID is printed as eight hex digits, e.g. 0x1234 as 0x00001234.
      const QString reason = QStringLiteral("the NOR chip database has no chip with the Nor ID 0x%1")
                                 .arg(flash_id, 8, 16, QLatin1Char('0'));
      qCWarning(lcSfc).noquote() << reason;
      if (error != nullptr) *error = reason;
      return -1;
    }
  } else {
    return 0;
  }
  m_image_block = block;
  if (out != nullptr) *static_cast<const char **>(out) = m_image_block.constData();
  return m_image_block.size();
}

int ModuleSFC::get_partition_offsets(void *out) {
  m_partition_offsets.clear();
  const int n = sfc_partition_count(*m_board);
  const QVector<int> present = sfc_partition_indexes(*m_board, n);
  // Only a warning: the partition lines that are present are still read.
  if (present.size() < n)
    qCWarning(lcSfc).noquote() << QStringLiteral("[spiPartition] count is %1, but only %2 partition lines are present")
                                      .arg(n)
                                      .arg(present.size());
  for (int i : present) {
    const QVariant value = m_board->value(sfc_keys::kPartitionGroup, sfc_keys::partition_key(i));
    // A line that is not a plain string is skipped.
    if (value.type() != QVariant::String) continue;
    QStringList fields = value.toString().split(QLatin1Char(','));
    while (fields.size() < 3) fields.append(QStringLiteral("0"));
    // Keyed by the text of field 0; a repeated key keeps the last line's value.
    m_partition_offsets.insert(fields.at(0), fields.at(1));
  }
  if (out != nullptr) *static_cast<QMap<QString, QString> **>(out) = &m_partition_offsets;
  return 0;
}

int ModuleSFC::get_partition_sizes(void *out) {
  m_partition_sizes.clear();
  for (int i : sfc_partition_indexes(*m_board, sfc_partition_count(*m_board))) {
    const QVariant value = m_board->value(sfc_keys::kPartitionGroup, sfc_keys::partition_key(i));
    if (value.type() != QVariant::String) continue;
    const QStringList fields = value.toString().split(QLatin1Char(','));
    // Maps offset to size as numbers; a missing field reaches sfc_partition_number as an empty
    // string, and a repeated offset keeps the last size.
    m_partition_sizes.insert(qint64(sfc_partition_number(fields.value(1))),
                             qint64(sfc_partition_number(fields.value(2))));
  }
  if (out != nullptr) *static_cast<QMap<qint64, qint64> **>(out) = &m_partition_sizes;
  return 0;
}

int ModuleSFC::check_overflow(const QMap<qint64, qint64> *regions) {
  if (regions == nullptr) return 0;
  // NOR is tested first here, so a record enabling both media checks the NOR layout.
  if (nor_path()) return m_nor.check_overflow(*m_board, *regions);
  if (nand_path()) return m_nand_parts.check_overflow(*m_board, *regions);
  return 0;
}

int ModuleSFC::get_erase_time(const qint64 *offset) {
  if (!nor_path() || offset == nullptr) return 0;
  // Only the low 32 bits of the offset are passed on, e.g. 0x100000000 becomes 0.
  return int(m_nor.get_erase_time(quint32(quint64(*offset))));
}

int ModuleSFC::get_flash_name(void *out, const quint32 *flash_id) {
  // Only the SFC NOR medium is checked against the chip database.
  if (flags().use_sfc_nor == 0) return 0;
  if (flash_id == nullptr) return -1;
  return m_nor.check_flash_chipid(m_chip_database, static_cast<const char **>(out), *flash_id);
}

int ModuleSFC::getInfo(void *out, int type, void *arg) {
  // Each request runs under m_lock, the lock reload takes only after the policy module has been
  // reloaded.
  QMutexLocker locker(&m_lock);
  switch (type) {
    case INFO_PARTITIONS: {
      // With an argument, the request gets the map of partition name text to offset text instead
      // of offsets to sizes.
      if (arg != nullptr) return get_partition_offsets(out);
      // The offset-to-size map of the partition table the settings page
      // shows; without a page, the one of the board file.
      int result = 0;
      if (editorInfo(out, type, arg, &result)) return result;
      return get_partition_sizes(out);
    }
    case INFO_STAGE2:
      return get_stage2_info(out, static_cast<const quint32 *>(arg));
    case INFO_ERASE:
      return get_erase_flag();
    case INFO_ERASE_TIME:
      return get_erase_time(static_cast<const qint64 *>(arg));
    case INFO_FLASH_NAME:
      return get_flash_name(out, static_cast<const quint32 *>(arg));
    case INFO_CHECK_OVERFLOW:
      return check_overflow(static_cast<const QMap<qint64, qint64> *>(arg));
    case INFO_IMAGE_BLOCK:
      return get_image_block(out, static_cast<image_block_request *>(arg));
    default:
      return unknownRequest(type);
  }
}

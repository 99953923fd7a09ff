#include "ModuleNand.h"

#include <QStringList>

#include "BlockWriter.h"
#include "ModuleInterface.h"
#include "NandKeys.h"
#include "nand_log.h"
#include "nand_param_block.h"
#include "policy_param_info.h"

Q_LOGGING_CATEGORY(lcNand, "kilnar.nand")

namespace {
ModuleNand g_module;

constexpr qint64 kMiB = 1048576;

// "0x" and the byte value of a megabyte count, lower-case hexadecimal.
QString mib_to_hex(qint64 mib) { return QStringLiteral("0x") + QString::number(mib * kMiB, 16); }

// A decimal megabyte count of a row; 0 for text that is not a number.
qint64 mib(const QString &text) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  return ok ? v : 0;
}

// The MTD partitions of `value` ([nand] mtd_partition) whose manager mode is
// `mode`: a partition without sub-partitions maps its name to its offset,
// one with sub-partitions maps each sub-partition instead, at the
// partition's offset plus its own. Offsets are megabytes; the bytes are
// worked out in 64 bits.
void mtd_partition_map(const QString &value, const QString &mode, QMap<QString, QString> *map) {
  QStringList rows = value.split(QLatin1Char(';'), Qt::KeepEmptyParts);
  rows.removeLast();  // the part after the last ";" is no row
  for (const QString &row : qAsConst(rows)) {
    if (row.isEmpty() || row == QLatin1String("-1")) break;
    const QStringList f = row.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (f.size() < 4 || f[3] != mode) continue;
    const qint64 offset = mib(f[1]);
    const QString subs = f.value(4);
    if (subs.isEmpty()) {
      if (offset < 0) {
        NAND_LOG() << QStringLiteral("MTD partition %1 has a negative offset; left out").arg(f[0]);
        continue;
      }
      map->insert(f[0], mib_to_hex(offset));
      continue;
    }
    QStringList pieces = subs.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    pieces.removeLast();  // the part after the last "|" is no piece
    for (const QString &piece : qAsConst(pieces)) {
      const QStringList s = piece.split(QLatin1Char('/'), Qt::KeepEmptyParts);
      if (s.size() < 2 || offset + mib(s[1]) < 0) {
        NAND_LOG() << QStringLiteral("sub-partition \"%1\" of %2 has no usable offset; left out").arg(piece, f[0]);
        continue;
      }
      map->insert(s[0], mib_to_hex(offset + mib(s[1])));
    }
  }
}
}  // namespace

ModuleNand::ModuleNand() : ModuleBase(nand_keys::kGroup), m_board(&board_config) {
  m_block.fill('\0', kBlockHeaderSize);
}

bool ModuleNand::open_chip_database() {
  m_work_dir = get_config_path();
  // A missing database ends the process on the main thread; anywhere else
  // the open fails and the module sends no block until a reload finds it.
  m_chip_database_open = m_chip_database.open(m_work_dir + nand_keys::kDatabaseFile) == 0;
  return m_chip_database_open;
}

void ModuleNand::init() {
  // The settings page (when an editor is linked in) reads the chip database.
  if (!m_board->hasGroup(nand_keys::kGroup)) return;
  open_chip_database();
  initEditor(3);
}

bool ModuleNand::isVisible() { return m_board->hasGroup(nand_keys::kGroup); }

void ModuleNand::reload() {
  open_chip_database();
  m_policy = module_registry().value(module_keys::policy::kGroup, nullptr);
  m_media = nullptr;
  if (m_policy == nullptr) {
    NAND_LOG() << "no policy module registered; the NAND block cannot be built";
    return;
  }
  m_policy->reload();
  void *record = nullptr;
  if (m_policy->getInfo(&record, INFO_POLICY_PARAM, nullptr) > 0 && record != nullptr)
    m_media = static_cast<const policy_param_info *>(record);
  else
    NAND_LOG() << "the policy module gave no media-use record";
}

int ModuleNand::getInfo(void *out, int type, void *arg) {
  switch (type) {
    case INFO_PARTITIONS:
      return partitions(out, arg);
    case INFO_STAGE2:
      return stage2(out);
    case INFO_ERASE:
      return erase_mode();
    default:
      return unknownRequest(type);
  }
}

int ModuleNand::erase_mode() const {
  if (m_media == nullptr) return 0;
  if (m_media->use_nand_mgr != 0) return ini::to_int(m_board->value(nand_keys::kGroup, nand_keys::kForceErase));
  if (m_media->use_nand_mtd != 0) return ini::to_int(m_board->value(nand_keys::kGroup, nand_keys::kMtdEraseMode));
  return 0;
}

int ModuleNand::stage2(void *out) {
  if (m_policy == nullptr || m_media == nullptr) {
    NAND_LOG() << "NAND block asked before the module was reloaded";
    return -1;
  }
  if (!m_chip_database_open) {
    NAND_LOG() << "NAND block not built: the chip database is not open";
    return -1;
  }
  qint32 n = ini::to_int(m_chip_database.value(nand_keys::kChipCountGroup, nand_keys::kChipCount));
  if (n < 0) n = 0;
  if (n > nand_param_block::kMaxChips) {
    NAND_LOG() << QStringLiteral(
                      "NAND configuration error: chip count %1 of %2 does not fit a block: at most %3 chips "
                      "(%4 bytes) are sent")
                      .arg(n)
                      .arg(m_chip_database.fileName())
                      .arg(nand_param_block::kMaxChips)
                      .arg(nand_param_block::kMaxSize);
    return -1;
  }
  m_chip_count = n;

  nand_param_info info;
  const int images = m_policy->getInfo(nullptr, INFO_NAND_IMAGE_COUNT, nullptr);
  if (images < 0 || images > kNandMaxImages) {
    NAND_LOG() << QStringLiteral("NAND configuration error: NAND image count %1 (at most %2)")
                      .arg(images)
                      .arg(kNandMaxImages);
    return -1;
  }
  info.image_count = images;
  info.chip_count = n;
  info.erase_mode = erase_mode();

  m_parser.setup(&m_chip_database, n, m_board);
  if (!m_parser.prase(&info, m_media)) return -1;

  m_block = nand_param_block::build(info);
  if (out != nullptr) *static_cast<void **>(out) = m_block.data();
  return m_block.size();
}

int ModuleNand::partitions(void *out, const void *arg) {
  if (arg == nullptr) {
    NAND_LOG() << "partition map asked without a manager mode";
    return -1;
  }
  const QString mode = QString::fromUtf8(static_cast<const char *>(arg));
  m_partition_map.clear();
  mtd_partition_map(ini::to_text(m_board->value(nand_keys::kGroup, nand_keys::kMtdPartition)), mode, &m_partition_map);
  if (out != nullptr) *static_cast<void **>(out) = &m_partition_map;
  return 0;
}

/*
 * Answers the two DDR info requests: stage 1 builds the parameter block from the board file's DDR
 * settings and the chosen chip file, and stage 2 builds a chip-id block. One creator per family is
 * made on first use and kept until reload or destruction. get_stage1_info picks the family from
 * creator_version, loads the chip file into the creator, takes the stage-1 struct, writes a chip
 * header into it for R5200, R5800 and the R3900 KXX platform, and wraps the result with
 * ddr_param_block::build. The m_chip_id and m_platform values set by stage 1 decide what stage 2
 * sends; both requests hold m_lock.
 */
#include "ModuleDDR.h"

#include <QMutexLocker>
#include <QStringList>

#include "BlockWriter.h"
#include "DDRBaseParam.h"
#include "DDRKeys.h"
#include "DDRParamCreator.h"
#include "KXX_DDRBaseParam.h"
#include "KXX_DDRParamCreator.h"
#include "R5200_DDRBaseParam.h"
#include "R5200_DDRParamCreator.h"
#include "R5800_DDRParamCreator.h"
#include "ModuleInterface.h"
#include "ddr_chip_header.h"
#include "ddr_chipid_block.h"
#include "ddr_param_block.h"
#include "ddr_util.h"

namespace {

// The module's single namespace-scope instance, constructed at program start.
ModuleDDR g_module;

// A folder or file name from the board file names one entry inside the
// "ddrs" tree: no separators, not "." or "..".
bool is_plain_name(const QString &name) {
  // Rejecting separators and dot names keeps the chip path it helps build inside
  // root/ddrs/<type>/.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

}  // namespace

ModuleDDR::ModuleDDR() : ModuleBase(ddr_keys::kGroup), m_board(&board_config), m_current(&current_config) {}

ModuleDDR::~ModuleDDR() { drop_creators(); }

// Nulling the pointers after deleting them makes get_stage1_info create fresh creators on its next
// call.
void ModuleDDR::drop_creators() {
  delete m_r3400;
  delete m_r5200;
  delete m_r5800;
  delete m_kxx;
  m_r3400 = nullptr;
  m_r5200 = nullptr;
  m_r5800 = nullptr;
  m_kxx = nullptr;
}

void ModuleDDR::reload() {
  // Holding the lock keeps a creator from being deleted in the middle of a request.
  QMutexLocker locker(&m_lock);
  drop_creators();
  // The chip id and the chip model belong to the board file of the last
  // block; a chip-id block is sent again only once a block of the board
  // file now loaded gave one.
  m_chip_id = 0;
  m_platform.clear();
}

int ModuleDDR::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(arg)
  switch (type) {
    case INFO_STAGE1: {
      QMutexLocker locker(&m_lock);
      return get_stage1_info(out);
    }
    case INFO_STAGE2: {
      QMutexLocker locker(&m_lock);
      return get_chipid_block(out);
    }
    default:
      return unknownRequest(type);
  }
}

// Answers -1 so that callers can return its result directly as the request's failure.
int ModuleDDR::config_error(const QString &reason) const {
  qCWarning(lcDdr).noquote() << QStringLiteral("DDR configuration error: %1").arg(reason);
  return -1;
}

int ModuleDDR::get_stage1_info(void *out) {
  const QString current_type = ini::to_text(m_board->value(ddr_keys::kGroup, ddr_keys::kCurrentType));
  const QStringList type_fields = current_type.split(QLatin1Char(','));
  // A value such as "3" alone is refused. Field 0 goes through toInt, so a non-numeric number
  // field becomes type 0.
  if (type_fields.size() < 2)
    return config_error(QStringLiteral("current_type of group ddr is \"%1\"; it must be \"<type number>,<type name>\"")
                            .arg(current_type));
  const int type_number = type_fields.at(0).toInt();
  const QString type_name = type_fields.at(1);
  const QString chip = ini::to_text(m_board->value(ddr_keys::kGroup, ddr_keys::kCurrentDdr));
  if (!is_plain_name(type_name))
    return config_error(QStringLiteral("the DDR type name \"%1\" is not a folder name of ddrs").arg(type_name));
  if (!is_plain_name(chip))
    return config_error(QStringLiteral("current_ddr of group ddr, \"%1\", is not a chip file name").arg(chip));

  m_root = get_config_path();
  // With type name "DDR3" and chip "chip.cfg", this gives root/ddrs/DDR3/chip.cfg.
  const QByteArray chip_path = (m_root + QStringLiteral("/ddrs/") + type_name + QLatin1Char('/') + chip).toUtf8();

  const int creator_version = ini::to_int(m_board->value(ddr_keys::kGroup, ddr_keys::kCreatorVersion));
  gmi_debug(QStringLiteral("ddr creater version:%1").arg(creator_version));

  // The family: 1 KXX, 2 R5200, 3 R5800, anything else R3400.
  DDRCreatorBase *creator = nullptr;
  bool header = false;
  switch (creator_version) {
    case ddr_keys::kCreatorKxx:
      if (m_kxx == nullptr) m_kxx = new KXX_DDRParamCreator(m_board);
      creator = m_kxx;
      break;
    case ddr_keys::kCreatorR5200:
      if (m_r5200 == nullptr) m_r5200 = new R5200_DDRParamCreator(m_board);
      creator = m_r5200;
      header = true;
      m_block = QByteArray(8 + kR5200Family.stage1_size, '\0');
      break;
    case ddr_keys::kCreatorR5800:
      if (m_r5800 == nullptr) m_r5800 = new R5800_DDRParamCreator(m_board);
      creator = m_r5800;
      header = true;
      m_block = QByteArray(8 + kR5800Family.stage1_size, '\0');
      break;
    default:
      if (m_r3400 == nullptr) m_r3400 = new DDRParamCreator(m_board);
      creator = m_r3400;
      m_block = QByteArray(8 + DDRBaseParam::kStage1Size, '\0');
      break;
  }

  if (creator->load_param_file(type_number, chip_path) != 0)
    return config_error(QStringLiteral("no DDR parameters for type %1 (%2) from %3")
                            .arg(type_number)
                            .arg(type_name, QString::fromUtf8(chip_path)));

  bool r3900 = false;
  // KXX takes its chip model from the selection file. Only the R3900 model gets a header, with 44
  // zero bytes reserved in front of the struct.
  if (creator_version == ddr_keys::kCreatorKxx) {
    const QString platform = ini::to_text(m_current->value(ddr_keys::kCurrentGroup, ddr_keys::kCurrentPlatform));
    const QStringList platform_fields = platform.split(QLatin1Char(','));
    if (platform_fields.size() < 2)
      return config_error(QStringLiteral("platform of group current is \"%1\"; it must be \"<number>,<chip model>\"")
                              .arg(platform));
    m_platform = platform_fields.at(1);
    r3900 = m_platform.compare(QLatin1String("R3900"), Qt::CaseInsensitive) == 0;
    header = r3900;
    m_block = QByteArray(8 + (r3900 ? 44 : 0) + KXX_DDRBaseParam::kStage1Size, '\0');
  }

  QByteArray payload;
  if (r3900) payload = QByteArray(44, '\0');
  if (creator->get_stage1_param(payload) < 0)
    return config_error(QStringLiteral("the DDR registers of type %1 (%2) could not be computed")
                            .arg(type_number)
                            .arg(type_name));

  if (header) {
    // The chip sizes: words 39 and 40 of the R5200/R5800 struct, words 24
    // and 25 of the KXX struct behind its 44-byte header.
    const int sizes_at = r3900 ? 44 + 96 : 156;
    if (fill_chip_header(payload, sizes_at, r3900, type_name, type_number, chip, chip_path) != 0) return -1;
  }

  m_block = ddr_param_block::build(payload);
  *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

int ModuleDDR::fill_chip_header(QByteArray &payload, int sizes_at, bool r3900, const QString &type_name,
                                int type_number, const QString &chip, const QByteArray &chip_path) {
  ddr_chip_header head;
  if (!ddr_chip_header::name_from_file(chip.toUtf8(), &head.name))
    return config_error(QStringLiteral("the chip file name \"%1\" is too short for the chip header").arg(chip));
  // The capacity code comes from the cs0 and cs1 sizes that the creator wrote into the struct.
  const quint32 capacity = ddr_chip_header::capacity_code(BlockWriter::get_u32(payload, sizes_at),
                                                          BlockWriter::get_u32(payload, sizes_at + 4));
  quint32 flag = 0;
  ddr_chip_header::type_of(r3900 ? ddr_chip_header::TypeTable::R3900 : ddr_chip_header::TypeTable::Innophy, type_name,
                           type_number, &flag, &head.type);
  // The chip file is opened again here only to read its vendor.
  if (m_chip_file.open(QString::fromUtf8(chip_path)) != 0)
    return config_error(QStringLiteral("the chip file %1 cannot be read").arg(QString::fromUtf8(chip_path)));
  const QVariant vendor = m_chip_file.value(ddr_keys::kChipGroup, ddr_keys::kChipVendor);
  const quint32 vendor_code = ddr_chip_header::vendor_code(ini::to_text(vendor));
  head.id = ddr_chip_header::chip_id(capacity, vendor_code, flag);
  // Kept so that the next stage-2 request can build the chip-id block from it.
  m_chip_id = head.id;
  head.ddrfreq = quint32(ini::to_int(m_board->value(ddr_keys::kInfoGroup, ddr_keys::kInfoDdrFreq)));
  head.write_into(payload);
  gmi_debug(QStringLiteral("ddr name:%1").arg(QString::fromUtf8(head.name)));
  gmi_debug(QStringLiteral("ddr id:%1").arg(head.id));
  gmi_debug(QStringLiteral("ddr type:%1").arg(head.type));
  gmi_debug(QStringLiteral("ddr freq:%1").arg(head.ddrfreq));
  return 0;
}

int ModuleDDR::get_chipid_block(void *out) {
  const int creator_version = ini::to_int(m_board->value(ddr_keys::kGroup, ddr_keys::kCreatorVersion));
  // Only R5200 or the R3900 platform sends a chip-id block. Any other setup answers 0 and leaves
  // out untouched; m_platform is set only on the KXX path and is cleared by reload.
  if (creator_version != ddr_keys::kCreatorR5200 &&
      m_platform.compare(QLatin1String("R3900"), Qt::CaseInsensitive) != 0)
    return 0;
  const quint32 chip_word = ddr_chipid_block::word(m_chip_id);
  // m_chip_id is replaced by the derived word, so a second stage-2 request without a new stage 1
  // derives from that word.
  m_chip_id = chip_word;
  m_block = ddr_chipid_block::build(chip_word);
  ddr::print("ddr chip id: %x\n", chip_word);
  *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

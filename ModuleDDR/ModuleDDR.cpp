#include "ModuleDDR.h"

#include <QMutexLocker>
#include <QStringList>

#include "DDRBaseParam.h"
#include "DDRParamCreator.h"
#include "ModuleInterface.h"
#include "ddr_chip_header.h"
#include "ddr_chipid_block.h"
#include "ddr_param_block.h"
#include "ddr_util.h"

namespace {

ModuleDDR g_module;

// A folder or file name from the board file names one entry inside the
// "ddrs" tree: no separators, not "." or "..".
bool is_plain_name(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

}  // namespace

ModuleDDR::ModuleDDR() : ModuleBase(QStringLiteral("ddr")), m_board(&board_config), m_current(&current_config) {}

ModuleDDR::~ModuleDDR() { delete m_r3400; }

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

int ModuleDDR::config_error(const QString &reason) const {
  qCWarning(lcDdr).noquote() << QStringLiteral("DDR configuration error: %1").arg(reason);
  return -1;
}

int ModuleDDR::get_stage1_info(void *out) {
  const QString current_type = ini::to_text(m_board->value(QStringLiteral("ddr"), QStringLiteral("current_type")));
  const QStringList type_fields = current_type.split(QLatin1Char(','));
  if (type_fields.size() < 2)
    return config_error(QStringLiteral("current_type of group ddr is \"%1\"; it must be \"<type number>,<type name>\"")
                            .arg(current_type));
  const int type_number = type_fields.at(0).toInt();
  const QString type_name = type_fields.at(1);
  const QString chip = ini::to_text(m_board->value(QStringLiteral("ddr"), QStringLiteral("current_ddr")));
  if (!is_plain_name(type_name))
    return config_error(QStringLiteral("the DDR type name \"%1\" is not a folder name of ddrs").arg(type_name));
  if (!is_plain_name(chip))
    return config_error(QStringLiteral("current_ddr of group ddr, \"%1\", is not a chip file name").arg(chip));

  m_root = get_config_path();
  const QByteArray chip_path = (m_root + QStringLiteral("/ddrs/") + type_name + QLatin1Char('/') + chip).toUtf8();

  const int creator_version =
      ini::to_int(m_board->value(QStringLiteral("ddr"), QStringLiteral("creator_version")));
  gmi_debug(QStringLiteral("ddr creater version:%1").arg(creator_version));

  DDRCreatorBase *creator = nullptr;
  switch (creator_version) {
    case 1:
    case 2:
    case 3:
      qCWarning(lcDdr).noquote()
          << QStringLiteral("DDR creator version %1 (the R5200, R5800 and KXX families) is not built; "
                            "no DDR block")
                 .arg(creator_version);
      return -1;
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

  QByteArray payload;
  if (creator->get_stage1_param(payload) < 0)
    return config_error(QStringLiteral("the DDR registers of type %1 (%2) could not be computed")
                            .arg(type_number)
                            .arg(type_name));

  m_block = ddr_param_block::build(payload);
  *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

int ModuleDDR::get_chipid_block(void *out) {
  const int creator_version =
      ini::to_int(m_board->value(QStringLiteral("ddr"), QStringLiteral("creator_version")));
  if (creator_version != 2 && m_platform.compare(QLatin1String("R3900"), Qt::CaseInsensitive) != 0) return 0;
  const quint32 chip_word = ddr_chipid_block::word(m_chip_id);
  m_chip_id = chip_word;
  m_block = ddr_chipid_block::build(chip_word);
  ddr::print("ddr chip id: %x\n", chip_word);
  *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

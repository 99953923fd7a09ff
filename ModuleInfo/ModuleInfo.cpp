/*
 * Builds the 32-byte stage-1 block from the board file's [info] clocks and baud rate and from the
 * UART number in the firmware configuration's uart_gpio entry, then hands out a pointer to it.
 * getInfo() dispatches to buildStage1(). That method stops with -1 before writing anything when
 * the chosen entry is absent or too short. Otherwise it keeps the finished block in m_block, which
 * is the data the caller's pointer refers to.
 */
#include "ModuleInfo.h"

#include <QLoggingCategory>
#include <QStringList>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "InfoKeys.h"
#include "ModuleInterface.h"

Q_LOGGING_CATEGORY(lcInfo, "kilnar.info")

namespace {
// The module's single instance, constructed during static initialization.
ModuleInfo g_module;
}  // namespace

ModuleInfo::ModuleInfo() : ModuleBase(info_keys::kGroup), m_board(&board_config), m_firmware(&firmware_config) {
  m_block.reserve(kBlockSize);
}

int ModuleInfo::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(arg)
  if (type == INFO_STAGE1) return buildStage1(out);
  // This module has no other block; unlike the other modules it answers 0.
  gmi_debug(QStringLiteral("Not found %1 type in the %2").arg(type).arg(name));
  return 0;
}

int ModuleInfo::buildStage1(void *out) {
  const qint32 extclk = ini::to_int(m_board->value(info_keys::kGroup, info_keys::kExtal));
  const qint32 cpufreq = ini::to_int(m_board->value(info_keys::kGroup, info_keys::kCpuFreq));
  const qint32 ddrfreq = ini::to_int(m_board->value(info_keys::kGroup, info_keys::kDdrFreq));
  // The board's uart_gpio value is an entry number, and it selects which uart_gpio entry supplies
  // the UART number.
  const int index = ini::to_int(m_board->value(info_keys::kGroup, info_keys::kUartGpio));

  // The console UART: "<name>,<uart number>,<port>,<function>,<pins>".
  const QString key = info_keys::uart_entry_key(index);
  const QVariant entry = m_firmware->value(info_keys::kUartGroup, key);
  // An absent key reads as an int -1, which is different from the text "-1".
  if (entry.type() == QVariant::Int && entry.toInt() == -1) {
    qCWarning(lcInfo).noquote() << QStringLiteral("Configuration error: [uart_gpio] %1 (chosen by [info] uart_gpio) is missing in %2")
                                       .arg(key, m_firmware->fileName());
    return -1;
  }
  const QStringList fields = ini::to_text(entry).split(QLatin1Char(','));
  if (fields.size() < 5) {
    qCWarning(lcInfo).noquote() << QStringLiteral("Configuration error: [uart_gpio] %1 = \"%2\" needs 5 fields, has %3")
                                       .arg(key, ini::to_text(entry), QString::number(fields.size()));
    return -1;
  }
  // Field 1 is the UART number; for example, an entry "con,3,0,1,0x30" gives uart_base 3.
  const qint32 uart_base = ini::to_int(QVariant(fields.at(1)));
  const qint32 baud_rate = ini::to_int(m_board->value(info_keys::kGroup, info_keys::kBaudRate));

  // The block is built locally and assigned only when complete, so m_block changes only after a
  // full build.
  QByteArray block;
  block.reserve(kBlockSize);
  BlockWriter w(block);
  w.begin(kMagic);
  w.i32(extclk);
  w.i32(cpufreq);
  w.i32(ddrfreq);
  // Six u32 values follow the 8-byte header (24 bytes), giving kBlockSize 32; this one is the
  // reserved word at offset 20.
  w.u32(0);
  w.i32(uart_base);
  w.i32(baud_rate);
  w.finish();
  m_block = block;

  // The casts log signed values as unsigned, so -1 shows as 4294967295.
  gmi_debug(QStringLiteral("extclk = %1").arg(quint32(extclk)));
  gmi_debug(QStringLiteral("cpufreq = %1").arg(quint32(cpufreq)));
  gmi_debug(QStringLiteral("ddrfreq = %1").arg(quint32(ddrfreq)));
  gmi_debug(QStringLiteral("uart_base = %1").arg(quint32(uart_base)));
  gmi_debug(QStringLiteral("baud_rate = %1").arg(quint32(baud_rate)));

  // With a null out, only the size is returned.
  if (out != nullptr) *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

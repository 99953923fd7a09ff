/*
 * Builds the stage-1 GPIO block from two files: the board file chooses the console UART entry
 * (through the board-info group) and one configuration per device, and the firmware configuration
 * supplies the "<device>,<configuration>,<port>,<func>,<pins>" entries. pin_setting parses fields
 * 2 to 4 of each entry, the settings are collected in device order, and BlockWriter packs the UART
 * setting, the count and 12 fixed slots. A missing UART entry, an entry with fewer than 5 fields
 * or more than 12 settings logs a configuration error and returns -1 with m_block left as it was.
 */
#include "ModuleGPIO.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QVector>

#include "BlockWriter.h"
#include "GpioKeys.h"
#include "INIArgument.h"
#include "ModuleInterface.h"

Q_LOGGING_CATEGORY(lcGpio, "kilnar.gpio")

namespace {
ModuleGPIO g_module;

struct PinSetting {
  quint32 port;
  quint32 func;
  quint32 pins;
};

// Absent keys arrive as a QVariant of type Int holding -1.
bool is_absent(const QVariant &v) { return v.type() == QVariant::Int && v.toInt() == -1; }

// Fields 2, 3 and 4 of a "<name>,<name or number>,<port>,<func>,<pins>" entry.
bool pin_setting(const QString &text, PinSetting *setting) {
  const QStringList fields = text.split(QLatin1Char(','));
  // Fields 0 and 1 are skipped and fields after the fifth are ignored, so 4 fields fail while 6
  // pass.
  if (fields.size() < 5) return false;
  setting->port = ini::to_hex(QVariant(fields.at(2)));
  setting->func = ini::to_hex(QVariant(fields.at(3)));
  setting->pins = ini::to_hex(QVariant(fields.at(4)));
  return true;
}

// Zero-padded to width: hex(0xc, 8) gives "0000000c".
QString hex(quint32 v, int width) { return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')); }
}  // namespace

ModuleGPIO::ModuleGPIO() : ModuleBase(gpio_keys::kGroup), m_board(&board_config), m_firmware(&firmware_config) {
  m_block.reserve(kBlockSize);
}

int ModuleGPIO::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(arg)
  if (type == INFO_STAGE1) return buildStage1(out);
  return unknownRequest(type);
}

int ModuleGPIO::buildStage1(void *out) {
  // The console UART's pins, from the entry the board-info group chooses.
  const int index = ini::to_int(m_board->value(gpio_keys::kInfoGroup, gpio_keys::kInfoUartGpio));
  const QString uart_key = gpio_keys::uart_entry_key(index);
  const QVariant uart_entry = m_firmware->value(gpio_keys::kUartGroup, uart_key);
  // A missing UART entry stops the build before any device is read.
  if (is_absent(uart_entry)) {
    qCWarning(lcGpio).noquote() << QStringLiteral("Configuration error: [uart_gpio] %1 (chosen by [info] uart_gpio) is missing in %2")
                                       .arg(uart_key, m_firmware->fileName());
    return -1;
  }
  PinSetting uart{};
  if (!pin_setting(ini::to_text(uart_entry), &uart)) {
    qCWarning(lcGpio).noquote() << QStringLiteral("Configuration error: [uart_gpio] %1 = \"%2\" needs 5 fields")
                                       .arg(uart_key, ini::to_text(uart_entry));
    return -1;
  }

  // The device selection list: one item per device, each ended by ",";
  // the item is the chosen configuration, or -1 when the device is unused.
  const QStringList items = ini::to_text(m_board->value(gpio_keys::kGroup, gpio_keys::kConfig)).split(QLatin1Char(','));
  QVector<PinSetting> settings;
  // Every item ends with ",", so the split leaves an empty last piece that is skipped: "3,-1,0,"
  // gives four pieces, devices 0 to 2 are read and device 1 is skipped.
  for (int d = 0; d < items.size() - 1; ++d) {
    const int c = ini::to_int(QVariant(items.at(d)));
    if (c == -1) continue;
    // Entries of the chosen configuration are read from k = 0 up to the first absent one.
    for (int k = 0; k < kMaxEntries; ++k) {
      const QString key = gpio_keys::device_entry_key(d, c, k);
      const QVariant entry = m_firmware->value(gpio_keys::kGroup, key);
      if (is_absent(entry)) break;
      PinSetting setting{};
      if (!pin_setting(ini::to_text(entry), &setting)) {
        qCWarning(lcGpio).noquote() << QStringLiteral("Configuration error: [gpio] %1 = \"%2\" needs 5 fields")
                                           .arg(key, ini::to_text(entry));
        return -1;
      }
      // Checked before the append, so exactly 12 settings fit and a 13th fails.
      if (settings.size() == kMaxSettings) {
        qCWarning(lcGpio).noquote()
            << QStringLiteral("Configuration error: the GPIO devices chosen by [gpio] config = \"%1\" need more than %2 pin settings")
                   .arg(items.join(QLatin1Char(',')), QString::number(kMaxSettings));
        return -1;
      }
      settings.append(setting);
    }
  }

  QByteArray block;
  block.reserve(kBlockSize);
  BlockWriter w(block);
  w.begin(kMagic);
  w.u32(uart.port);
  w.u32(uart.func);
  w.u32(uart.pins);
  // The count holds the real number; unused slots are zero-filled so the block is always 24 + 12 ×
  // 12 = 168 bytes.
  w.u32(quint32(settings.size()));
  for (int i = 0; i < kMaxSettings; ++i) {
    const PinSetting s = i < settings.size() ? settings.at(i) : PinSetting{0, 0, 0};
    w.u32(s.port);
    w.u32(s.func);
    w.u32(s.pins);
  }
  w.finish();
  // Replaced only after the block is complete.
  m_block = block;

  gmi_debug(QStringLiteral("uart_gpio[0] | port=0x%1,func=0x%2,pins=0x%3")
                .arg(hex(uart.port, 2), hex(uart.func, 4), hex(uart.pins, 8)));
  for (int i = 0; i < settings.size(); ++i)
    gmi_debug(QStringLiteral("gpio[%1] | port=%2,func=%3,pins=%4")
                  .arg(i)
                  .arg(hex(settings.at(i).port, 2), hex(settings.at(i).func, 4), hex(settings.at(i).pins, 8)));

  if (out != nullptr) *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

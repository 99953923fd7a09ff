#include "ModuleEfuse.h"

#include <QLoggingCategory>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "ModuleInterface.h"

Q_LOGGING_CATEGORY(lcEfuse, "kilnar.efuse")

namespace {
ModuleEfuse g_module;

const QString kEfuse = QStringLiteral("efuse");
}  // namespace

ModuleEfuse::ModuleEfuse() : ModuleBase(QStringLiteral("efuse")), m_board(&board_config) {
  m_block.reserve(kBlockSize);
}

bool ModuleEfuse::isVisible() { return m_board->hasGroup(kEfuse); }

int ModuleEfuse::getInfo(void *out, int type, void *arg) {
  if (type == INFO_STAGE2) return buildStage2(out);
  // The segment names live in the efuse page; without the editor there
  // are none to hand out.
  if (type == INFO_EFUSE_SEGMENTS) {
    int result = 0;
    return editorInfo(out, type, arg, &result) ? result : 0;
  }
  return unknownRequest(type);
}

int ModuleEfuse::buildStage2(void *out) {
  // An absent efuse_gpio gives -1 (no enable pin) and an empty one 0, as the
  // form writes them. Any other text must be a decimal number: the efuse
  // burn cannot be undone, and hexadecimal or a pin name read as 0 would
  // drive a pin the configuration never meant.
  const QVariant gpio_value = m_board->value(kEfuse, QStringLiteral("efuse_gpio"));
  qint32 efuse_gpio = -1;
  if (!(gpio_value.type() == QVariant::Int && gpio_value.toInt() == -1)) {
    const QString text = ini::to_text(gpio_value).trimmed();
    bool ok = text.isEmpty();
    efuse_gpio = ok ? 0 : text.toInt(&ok, 10);
    if (!ok) {
      qCWarning(lcEfuse).noquote() << QStringLiteral("Configuration error: [efuse] efuse_gpio = \"%1\" in %2 is not a GPIO number")
                                          .arg(ini::to_text(gpio_value), m_board->fileName());
      return -1;
    }
  }
  const qint32 efuse_en_active = ini::to_int(m_board->value(kEfuse, QStringLiteral("efuse_en_active")));

  QByteArray block;
  block.reserve(kBlockSize);
  BlockWriter w(block);
  w.begin(kMagic);
  w.i32(efuse_gpio);
  w.i32(efuse_en_active);
  w.finish();
  m_block = block;

  gmi_debug(QStringLiteral("efuse_en_gpio: %1").arg(efuse_gpio));
  gmi_debug(QStringLiteral("efuse_en_active: %1").arg(efuse_en_active));

  if (out != nullptr) *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

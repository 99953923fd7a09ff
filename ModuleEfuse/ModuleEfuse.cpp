/*
 * Reads the efuse supply pin and its level from the board file's efuse group and packs them into
 * the stage-2 block, while segment-name requests go to the linked editor page. buildStage2
 * validates the pin through parse_gpio, builds the block in a local array and only then replaces
 * m_block, so a refused pin leaves any earlier block untouched. The pointer handed out through out
 * points into m_block.
 */
#include "ModuleEfuse.h"

#include <QLoggingCategory>

#include "BlockWriter.h"
#include "EfuseKeys.h"
#include "INIArgument.h"
#include "ModuleInterface.h"

Q_LOGGING_CATEGORY(lcEfuse, "kilnar.efuse")

namespace {
ModuleEfuse g_module;
}  // namespace

// m_board points at the shared board_config; the reserve fits the 16-byte block.
ModuleEfuse::ModuleEfuse() : ModuleBase(efuse_keys::kGroup), m_board(&board_config) { m_block.reserve(kBlockSize); }

bool ModuleEfuse::isVisible() { return m_board->hasGroup(efuse_keys::kGroup); }

int ModuleEfuse::getInfo(void *out, int type, void *arg) {
  // The block is rebuilt on every stage-2 request, so it follows the board file as it is at that
  // moment.
  if (type == INFO_STAGE2) return buildStage2(out);
  // The segment names live in the efuse page; without the editor there
  // are none to hand out.
  if (type == INFO_EFUSE_SEGMENTS) {
    int result = 0;
    // editorInfo's return says whether an editor answered; only then does result hold the count it
    // wrote.
    return editorInfo(out, type, arg, &result) ? result : 0;
  }
  return unknownRequest(type);
}

bool ModuleEfuse::parse_gpio(const QVariant &value, qint32 *word) {
  *word = -1;
  // An absent key arrives as a QVariant of type Int holding -1, the same marker stored_pin passes
  // for a missing key.
  if (value.type() == QVariant::Int && value.toInt() == -1) return true;
  const QString text = ini::to_text(value);
  // Empty or all-space text gives GPIO 0, not "no pin".
  if (text.trimmed().isEmpty()) {
    *word = 0;
    return true;
  }
  bool ok = false;
  // Base 10 only, so "0x1F" and pin names fail; "-1" as text gives -1, "-5" fails, "12" gives 12.
  const int n = text.toInt(&ok, 10);
  if (!ok || n < -1) return false;
  *word = n;
  return true;
}

int ModuleEfuse::buildStage2(void *out) {
  const QVariant gpio_value = m_board->value(efuse_keys::kGroup, efuse_keys::kEfuseGpio);
  qint32 efuse_gpio = -1;
  if (!parse_gpio(gpio_value, &efuse_gpio)) {
    qCWarning(lcEfuse).noquote()
        << QStringLiteral("Configuration error: [efuse] efuse_gpio = \"%1\" in %2 is not a GPIO number (0 to "
                          "2147483647, -1 for no pin, or empty)")
               .arg(ini::to_text(gpio_value), m_board->fileName());
    return -1;
  }
  // Word 0 alone can't tell a written "0" from an empty text, so the text is checked again: only
  // the empty one warns.
  if (efuse_gpio == 0 && ini::to_text(gpio_value).trimmed().isEmpty())
    qCWarning(lcEfuse).noquote() << QStringLiteral("[efuse] efuse_gpio in %1 is empty: the board gets GPIO 0 as the "
                                                   "efuse enable pin (write -1 for no pin)")
                                        .arg(m_board->fileName());
  // The level is not validated; an absent key reaches the block as to_int of the absent marker.
  const qint32 efuse_en_active = ini::to_int(m_board->value(efuse_keys::kGroup, efuse_keys::kEfuseEnActive));

  QByteArray block;
  block.reserve(kBlockSize);
  BlockWriter w(block);
  w.begin(kMagic);
  w.i32(efuse_gpio);
  w.i32(efuse_en_active);
  w.finish();
  // Assigned only after finish, so m_block never holds a half-built block.
  m_block = block;

  gmi_debug(QStringLiteral("efuse_en_gpio: %1").arg(efuse_gpio));
  gmi_debug(QStringLiteral("efuse_en_active: %1").arg(efuse_en_active));

  // *out stays valid until the next build replaces m_block; the return is the block's byte count.
  if (out != nullptr) *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}

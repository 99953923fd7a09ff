// The stage images and the key material of secure boot.

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "INIArgument.h"
#include "KeyFile.h"
#include "ModuleKeys.h"
#include "ModuleManager.h"
#include "ModuleManager_p.h"
#include "ConsoleOutput.h"
#include "RegularFile.h"
#include "StationFiles.h"

using module_manager::is_absent;
using module_manager::is_plain_name;

namespace {
const QString kConfig = QStringLiteral("config");

// Reads a whole image. A missing file logs `missing_text`; a file that
// cannot be read, or is empty, is as much a failure as a missing one.
bool read_image(const QString &path, const char *missing_text, QByteArray *data) {
  const QFileInfo info(path);
  if (!info.exists()) {
    qCWarning(lcModuleManager).noquote() << QLatin1String(missing_text);
    return false;
  }
  // A read-back item never writes into it (see PolicyRead).
  platform::note_station_file(path);
  QFile file(path);
  if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("Cannot read the firmware image %1: %2")
                                                .arg(path, info.isFile() ? file.errorString()
                                                                         : QStringLiteral("not a file"));
    return false;
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    qCWarning(lcModuleManager).noquote()
        << QStringLiteral("Cannot read the firmware image %1: %2").arg(path, file.errorString());
    return false;
  }
  if (bytes.isEmpty()) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("The firmware image %1 is empty").arg(path);
    return false;
  }
  *data = bytes;
  return true;
}
}  // namespace

bool ModuleManager::read_platform(QString *platform) {
  const QString value =
      ini::to_text(m_current->value(module_keys::selection::kCurrentGroup, module_keys::selection::kPlatform));
  const QStringList fields = value.split(QLatin1Char(','));
  if (fields.size() < 2 || !is_plain_name(fields.at(1))) {
    qCWarning(lcModuleManager).noquote()
        << QStringLiteral("Configuration error: [current] platform = \"%1\" in %2 names no platform folder")
               .arg(value, m_current->fileName());
    return false;
  }
  *platform = fields.at(1);
  return true;
}

bool ModuleManager::stage1_file(bool secure, QString *file, QString *error) {
  if (secure) {
    *file = QStringLiteral("spl_sec.bin");
    return true;
  }
  // The board's DDR type picks its own first stage when the firmware
  // configuration names one: [spl] ddr<type> = "<anything>,<file name>".
  const QString type = ini::to_text(m_board->value(module_keys::ddr::kGroup, module_keys::ddr::kCurrentType))
                           .split(QLatin1Char(','))
                           .at(0);
  const QString key = QStringLiteral("ddr%1").arg(type);
  const QVariant entry = m_firmware->value(QStringLiteral("spl"), key);
  if (is_absent(entry)) {
    *file = QStringLiteral("spl.bin");
    return true;
  }
  const QStringList fields = ini::to_text(entry).split(QLatin1Char(','));
  if (fields.size() < 2 || !is_plain_name(fields.at(1))) {
    *error = QStringLiteral("Configuration error: [spl] %1 = \"%2\" in %3 names no file of the platform folder")
                 .arg(key, ini::to_text(entry), m_firmware->fileName());
    return false;
  }
  *file = fields.at(1);
  return true;
}

QString ModuleManager::stage2_file(bool secure) {
  return secure ? QStringLiteral("uboot_sec.bin") : QStringLiteral("uboot.bin");
}

int ModuleManager::core_get_spl(QByteArray &out, unsigned int *addr, unsigned int *d2i_len, bool secure) {
  QMutexLocker locker(&m_lock);
  QString platform;
  if (!read_platform(&platform)) return -1;

  QString file;
  QString error;
  if (!stage1_file(secure, &file, &error)) {
    qCWarning(lcModuleManager).noquote() << error;
    return -1;
  }
  const QString path = m_work_dir + QStringLiteral("/firmwares/") + platform + QLatin1Char('/') + file;
  DebugMsg(path);

  QByteArray data;
  if (!read_image(path, "Not found spl firmware!!!", &data)) return -1;
  out = data;
  if (addr != nullptr) *addr = ini::to_hex(m_firmware->value(kConfig, QStringLiteral("spl")));
  if (d2i_len != nullptr) *d2i_len = ini::to_hex(m_firmware->value(kConfig, QStringLiteral("d2i_len")));
  return out.size();
}

int ModuleManager::core_get_uboot(QByteArray &out, unsigned int *addr, bool secure) {
  QMutexLocker locker(&m_lock);
  QString platform;
  if (!read_platform(&platform)) return -1;
  const QString path = m_work_dir + QStringLiteral("/firmwares/") + platform + QLatin1Char('/') + stage2_file(secure);
  DebugMsg(path);

  QByteArray data;
  if (!read_image(path, "Not found uboot firmware!!!", &data)) return -1;
  out = data;
  if (addr != nullptr) *addr = ini::to_hex(m_firmware->value(kConfig, QStringLiteral("uboot")));
  return out.size();
}

QString ModuleManager::key_file_path() {
  // The folder follows the chip generation the board's efuse settings name.
  const bool newer = ini::to_int(m_board->value(module_keys::efuse::kGroup, module_keys::efuse::kSecurityVersion)) > 0;
  return QStringLiteral("%1/security/%2/key.bin")
      .arg(m_work_dir, newer ? QStringLiteral("r5200") : QStringLiteral("r3400"));
}

bool ModuleManager::read_key_file(KeyFile *key) {
  const QString path = key_file_path();
  // A folder, FIFO or device in its place is named as such, and never
  // waited on.
  QString why;
  QFile file;
  if (!platform::open_regular_file(file, path, QIODevice::ReadOnly, O_RDONLY, &why)) {
    if (errno == ENOENT)
      qCWarning(lcModuleManager).noquote() << QStringLiteral("Not found \"%1\"").arg(path);
    else
      qCWarning(lcModuleManager).noquote() << QStringLiteral("Configuration error: key file %1: %2").arg(path, why);
    return false;
  }
  const QByteArray data = file.readAll();
  QString error;
  if (file.error() != QFileDevice::NoError) error = file.errorString();
  else if (key->parse(data, &error)) return true;
  qCWarning(lcModuleManager).noquote() << QStringLiteral("Configuration error: key file %1: %2").arg(path, error);
  return false;
}

int ModuleManager::core_get_nku(QByteArray &out) {
  QMutexLocker locker(&m_lock);
  KeyFile key;
  if (!read_key_file(&key)) return -1;
  if (key.n_count() == 0 && key.ku_count() == 0) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("Configuration error: the key file holds no n and ku words");
    return -1;
  }
  out = key.nku_data();
  if (core_get_debug() != 0) {
    platform::console_printf("n length: %d\n", int(4 * key.n_count()));
    platform::console_printf("ku length: %d\n", int(4 * key.ku_count()));
    std::fflush(stdout);
  }
  return out.size();
}

int ModuleManager::core_get_uk(QByteArray &out) {
  QMutexLocker locker(&m_lock);
  KeyFile key;
  // A missing key fails: burning an empty key into a one-time efuse would
  // spoil the chip.
  if (!read_key_file(&key)) return -1;
  if (key.uk_count() == 0) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("Configuration error: the key file holds no uk words");
    return -1;
  }
  out = key.uk_data();
  if (core_get_debug() != 0) {
    platform::console_printf("uk length :%d\n", int(4 * key.uk_count()));
    std::fflush(stdout);
  }
  return out.size();
}

void ModuleManager::note_firmware_files() {
  // A board's burn thread reads the efuse status word only when the board
  // file asks for key burning or secure boot, and only such a board may
  // boot securely and be sent the secure stages; a board that does not
  // boot securely is sent the key file when key burning is asked for. Each
  // board reads only the files of its own kind, so those of the other kind
  // would be files nothing had read yet until such a board came, and a
  // read-back item could write into them first.
  const bool burn_key = core_get_security_burnkey();
  const bool secure_possible = burn_key || core_get_security_enable();
  const QString folder = m_work_dir + QStringLiteral("/firmwares/") + m_platform + QLatin1Char('/');
  for (const bool secure : {false, true}) {
    if (secure && !secure_possible) continue;
    QString file;
    QString error;
    // A first stage the configuration names wrongly is sent to no board;
    // the burn says so.
    if (stage1_file(secure, &file, &error)) platform::note_station_file(folder + file);
    platform::note_station_file(folder + stage2_file(secure));
  }
  if (burn_key) platform::note_station_file(key_file_path());
}

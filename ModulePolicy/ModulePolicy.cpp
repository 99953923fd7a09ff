#include "ModulePolicy.h"

#include <QMutexLocker>

#include <limits>

#include "BlockWriter.h"
#include "DeviceListCheck.h"
#include "ModuleInterface.h"
#include "PolicyConfigError.h"
#include "PolicyEPD.h"
#include "PolicyFile.h"
#include "PolicyI2C.h"
#include "PolicyInput.h"
#include "PolicyKeys.h"
#include "PolicyMac_Device.h"
#include "PolicyRead.h"
#include "StationFiles.h"
#include "PolicyRegister.h"
#include "PolicySQL.h"
#include "PolicyScannerGun.h"
#include "PolicySn_Device.h"
#include "PolicyText.h"
#include "PolicyYJ_OTP.h"
#include "PolicyZipFile.h"
#include "Policy_Mac.h"
#include "Policy_SN.h"

namespace {
ModulePolicy g_module;

// The file an item reads its data from, as the item opens it: a package
// item the package named before its "|", a file item and a serial-number
// item burning a file the whole attribute (a file's name may hold a "|").
// Empty for the other items.
QString image_file_of(const IPolicy *policy) {
  if (dynamic_cast<const PolicyZipFile *>(policy) != nullptr) return policy->attribute.section(QLatin1Char('|'), 0, 0);
  if (dynamic_cast<const PolicyFile *>(policy) != nullptr || dynamic_cast<const PolicySn_Device *>(policy) != nullptr)
    return policy->attribute;
  return QString();
}

// Guards the record and the block buffer while a request fills or hands
// them out.
QMutex policy_param_mutex;

// Every reader holds a policy enabled the same way: the key read as an
// integer is not 0. An absent key counts as kDefaultEnabled (enabled); text
// that is no integer ("true") counts as 0.
bool read_enabled(INIArgument *board, const QString &group) {
  const QVariant value = board->value(group, policy_keys::kEnabled);
  return policy_text::is_absent(value) ? policy_keys::kDefaultEnabled : ini::to_int(value) != 0;
}

// The key `policy_count` of the group "policy": the number of policy groups;
// an absent key gives kDefaultPolicyCount. Anything but a decimal number
// ("4x", "-5") is a configuration error: false with the reason, and *out
// is 0.
bool read_policy_count(INIArgument *board, int *out, QString *error) {
  *out = 0;
  const QString text = policy_text::of(board->value(policy_keys::kGroup, policy_keys::kPolicyCount));
  if (text.isEmpty()) {
    *out = policy_keys::kDefaultPolicyCount;
    return true;
  }
  quint64 n = 0;
  if (!policy_text::dec_u64(text, &n) || n > quint64(std::numeric_limits<int>::max())) {
    *error = QStringLiteral("policy_count \"%1\" is not a number of policies").arg(text);
    return false;
  }
  *out = int(n);
  return true;
}

// A file of the work directory's "configs" folder, beside the board files.
QString aux_file_path(QLatin1String name) { return get_config_path() + QStringLiteral("/configs/") + name; }

// The `offset` key: hexadecimal up to `max`; absent is kDefaultOffset.
// False for text that is no such number, which must not silently become
// an offset.
bool read_offset(INIArgument *board, const QString &group, quint64 max, quint64 *out) {
  const QString text = policy_text::of(board->value(group, policy_keys::kOffset));
  *out = policy_keys::kDefaultOffset;
  return text.isEmpty() || policy_text::hex(text, max, out);
}
}  // namespace

ModulePolicy::ModulePolicy() : ModuleBase(policy_keys::kGroup), m_board(&board_config) {
  m_block.reserve(kBlockSize);
}

// Creates the policy form when an editor is linked in; save, check and the
// lock go to the form.
void ModulePolicy::init() { initEditor(1); }

void ModulePolicy::reload() {
  compute_param_info();
  int count = 0;
  QString error;
  if (read_policy_count(m_board, &count, &error) && count > 0) {
    open_aux_files(true);
    // The editor hands nothing out: only the core checks the lists.
    if (getEditor() == nullptr) check_device_lists(count);
  }
}

void ModulePolicy::check_device_lists(int count) {
  // A burn only compares a list's stamp with the version checked last:
  // the lists the board hands out are read whole here, when they are opened
  // or were changed, rather than by the first board of the burn.
  bool sn = false, mac = false;
  for (int n = 0; n < count; ++n) {
    const QString group = policy_keys::item_group(n);
    if (!m_board->hasGroup(group)) break;
    if (!read_enabled(m_board, group)) continue;
    const int type = policy_text::of(m_board->value(group, policy_keys::kType)).trimmed().toInt();
    if (type == PolicyType::SNDEVICE && policy_text::of(m_board->value(group, policy_keys::kAttribute)).isEmpty())
      sn = true;
    mac = mac || type == PolicyType::MACDEVICE;
  }
  if (sn && !m_sn_device_path.isEmpty())
    DeviceListCheck::repeatIn(&m_sn_device_config, policy_keys::kSnDeviceFile, DeviceListCheck::Compare::Text);
  if (mac && !m_mac_device_path.isEmpty())
    DeviceListCheck::repeatIn(&m_mac_device_config, policy_keys::kMacDeviceFile, DeviceListCheck::Compare::Mac);
}

void ModulePolicy::open_aux_files(bool reopen_changed) {
  struct Aux {
    INIArgument *config;
    QString *path;
    QLatin1String name;
  };
  const Aux files[] = {{&m_sn_device_config, &m_sn_device_path, policy_keys::kSnDeviceFile},
                       {&m_mac_device_config, &m_mac_device_path, policy_keys::kMacDeviceFile},
                       {&m_rules_config, &m_rules_path, policy_keys::kRulesFile}};
  for (const Aux &aux : files) {
    const QString wanted = aux_file_path(aux.name);
    if (!aux.path->isEmpty() && (!reopen_changed || *aux.path == wanted)) {
      // Kept open: a file of this load all the same.
      aux.config->noteStationFile();
      continue;
    }
    // A missing file ends the process on the main thread; elsewhere the
    // file stays closed and the policies that need it fail their init.
    if (aux.config->open(wanted) == 0) {
      *aux.path = wanted;
      // A device list's index is written after every board that takes one.
      if (aux.config != &m_rules_config) aux.config->reserveWrite();
    } else {
      aux.path->clear();
    }
  }
}

void ModulePolicy::compute_param_info() {
  policy_param_info info{};
  int images = 0;
  QString record_error;
  int count = 0;
  QString count_error;
  if (!read_policy_count(m_board, &count, &count_error)) gmi_debug(count_error);
  for (int n = 0; n < count; ++n) {
    const QString group = policy_keys::item_group(n);
    // A missing group contributes nothing, and the policy list ends there;
    // stopping also keeps an absurd count from walking billions of groups.
    if (!m_board->hasGroup(group)) {
      gmi_debug(QStringLiteral("policy_count is %1 but the group %2 is missing").arg(count).arg(group));
      break;
    }
    const QString ops_text = policy_text::of(m_board->value(group, policy_keys::kOps));
    if (!read_enabled(m_board, group)) continue;
    quint32 ops = 0;
    QString error;
    if (!PolicyOps::parse(ops_text, &ops, &error)) {
      gmi_debug(QStringLiteral("%1: %2").arg(group, error));
      continue;
    }
    switch (ops) {
      case PolicyOps::NAND_IMAGE: {
        info.use_nand_mgr = 1;
        quint64 offset = 0;
        if (!read_offset(m_board, group, 0xFFFFFFFFull, &offset))
          record_error = QStringLiteral("%1: NAND image offset is not a 32-bit hexadecimal number").arg(group);
        else if (images >= kMaxNandImages)
          record_error = QStringLiteral("more than %1 NAND image policies").arg(kMaxNandImages);
        else
          info.nand_image_offset[images++] = quint32(offset);
        break;
      }
      case PolicyOps::MTD_RAW:
      case PolicyOps::MTD_UBI:
        info.use_nand_mtd = 1;
        break;
      case PolicyOps::MMC0:
        info.use_mmc0 = 1;
        break;
      case PolicyOps::MMC1:
        info.use_mmc1 = 1;
        break;
      case PolicyOps::MMC2:
        info.use_mmc2 = 1;
        break;
      case PolicyOps::SFC_NOR:
      case PolicyOps::SFC_NOR_RESERVED_WRITE:
        info.use_sfc_nor = 1;
        break;
      case PolicyOps::SFC_NAND:
      case PolicyOps::SFC_NAND_SN_WRITE:
      case PolicyOps::SFC_NAND_MAC_WRITE:
      case PolicyOps::SFC_NAND_SN_READ:
      case PolicyOps::SFC_NAND_MAC_READ:
      case PolicyOps::SFC_NAND_LICENSE_WRITE:
      case PolicyOps::SFC_NAND_LICENSE_READ:
      case PolicyOps::SFC_NAND_RESERVED_WRITE:
        info.use_sfc_nand = 1;
        break;
      case PolicyOps::SPI_NAND:
        info.use_spi_nand = 1;
        break;
      case PolicyOps::SPI_NOR:
        info.use_spi_nor = 1;
        break;
      default:
        break;
    }
  }
  if (!record_error.isEmpty()) gmi_debug(QStringLiteral("policy configuration error: %1").arg(record_error));
  QMutexLocker locker(&policy_param_mutex);
  m_param_info = info;
  m_nand_image_count = images;
  m_record_error = record_error;
}

int ModulePolicy::build_policy_block(void *out) {
  QMutexLocker locker(&policy_param_mutex);
  if (!m_record_error.isEmpty()) {
    const QString error = m_record_error;
    // Logged outside the lock: DebugMsg takes the framework's lock, which
    // is taken before this one, never inside it.
    locker.unlock();
    gmi_debug(QStringLiteral("policy block refused: %1").arg(error));
    return -1;
  }
  m_block.resize(0);
  BlockWriter w(m_block);
  w.begin(kBlockMagic);
  const policy_param_info &p = m_param_info;
  for (quint32 flag : {p.use_nand_mgr, p.use_nand_mtd, p.use_mmc0, p.use_mmc1, p.use_mmc2, p.use_sfc_nor,
                       p.use_sfc_nand, p.use_spi_nand, p.use_spi_nor})
    w.u32(flag);
  for (quint32 offset : p.nand_image_offset) w.u32(offset);
  w.finish();
  if (out != nullptr) *static_cast<const void **>(out) = m_block.constData();
  return m_block.size();
}

int ModulePolicy::get_param_info(void *out) {
  policy_param_info copy;
  {
    QMutexLocker locker(&policy_param_mutex);
    if (out != nullptr) *static_cast<const void **>(out) = &m_param_info;
    copy = m_param_info;
  }
  // Logged outside the lock: DebugMsg may take the framework's lock.
  dump_param_info(copy);
  return int(sizeof(policy_param_info));
}

void ModulePolicy::dump_param_info(const policy_param_info &info) {
  gmi_debug(QStringLiteral("use_nand_mgr=%1").arg(info.use_nand_mgr));
  gmi_debug(QStringLiteral("use_nand_mtd=%2").arg(info.use_nand_mtd));
  gmi_debug(QStringLiteral("use_mmc0=%1").arg(info.use_mmc0));
  gmi_debug(QStringLiteral("use_mmc1=%1").arg(info.use_mmc1));
  gmi_debug(QStringLiteral("use_mmc2=%1").arg(info.use_mmc2));
  gmi_debug(QStringLiteral("use_sfc_nor=%1").arg(info.use_sfc_nor));
  gmi_debug(QStringLiteral("use_sfc_nand=%1").arg(info.use_sfc_nand));
  gmi_debug(QStringLiteral("use_spi_nand=%1").arg(info.use_spi_nand));
  gmi_debug(QStringLiteral("use_spi_nor=%1").arg(info.use_spi_nor));
}

int ModulePolicy::need_part_erase(const void *arg) {
  if (arg == nullptr) {
    gmi_debug(QStringLiteral("policy erase request without an ops value"));
    return -1;
  }
  const quint32 ops = quint32(*static_cast<const qint32 *>(arg));
  if (ops != PolicyOps::SFC_NOR && ops != PolicyOps::SFC_NAND && ops != PolicyOps::SPI_NAND &&
      ops != PolicyOps::SPI_NOR)
    return 0;
  ModuleBase *sfc = module_registry().value(policy_keys::kSfcModule, nullptr);
  if (sfc == nullptr) {
    gmi_debug(QStringLiteral("No module sfc to ask for its erase type"));
    return 0;
  }
  return sfc->getInfo(nullptr, INFO_ERASE, nullptr) == 0 ? 1 : 0;
}

IPolicy *ModulePolicy::build_policy(int n, int type) {
  switch (type) {
    case PolicyType::FILE:
      if (ini::to_int(m_board->value(policy_keys::item_group(n), policy_keys::kZip)) == policy_keys::kZipPackageEntry)
        return new PolicyZipFile();
      return new PolicyFile();
    case PolicyType::INPUT:
      return new PolicyInput();
    case PolicyType::OEM_YJ_OTP:
      return new PolicyYJ_OTP(m_board);
    case PolicyType::I2C:
      return new PolicyI2C(m_board);
    case PolicyType::EPD:
      return new PolicyEPD();
    case PolicyType::SNDEVICE:
      return new PolicySn_Device(m_sn_device_path.isEmpty() ? nullptr : &m_sn_device_config);
    case PolicyType::SN_ADD:
      return new Policy_SN(m_board, m_rules_path.isEmpty() ? nullptr : &m_rules_config);
    case PolicyType::MAC_ADD:
      return new Policy_Mac(m_board);
    case PolicyType::MACDEVICE:
      return new PolicyMac_Device(m_mac_device_path.isEmpty() ? nullptr : &m_mac_device_config);
    case PolicyType::SCANNER_GUN:
      return new PolicyScannerGun();
    case PolicyType::SQL:
      return new PolicySQL(m_board);
    case PolicyType::READ:
      return new PolicyRead();
    case PolicyType::REGISTER:
      return new PolicyRegister();
    default:
      return nullptr;
  }
}

int ModulePolicy::scan_policys(void *arg) {
  if (arg == nullptr) {
    gmi_debug(QStringLiteral("policy scan without a list"));
    return -1;
  }
  PolicyList &list = *static_cast<PolicyList *>(arg);
  // Files not opened by a reload yet are opened once here; files already
  // open are shared, never reopened under a running burn.
  open_aux_files(false);
  list.clear();
  int count = 0;
  QString count_error;
  if (!read_policy_count(m_board, &count, &count_error)) {
    // The burn must fail, not pass with nothing burned.
    IPolicy *policy = new PolicyConfigError(count_error);
    policy->enabled = true;
    policy->seq = 0;
    policy->label = policy_keys::kPolicyCount;
    list.append(policy);
    return 0;
  }
  int seq = 0;
  // The items of the list serve one burn.
  const quint64 burn = IPolicy::new_burn_token();
  for (int n = 0; n < count; ++n) {
    const QString group = policy_keys::item_group(n);
    bool type_ok = false;
    const int type = policy_text::of(m_board->value(group, policy_keys::kType)).trimmed().toInt(&type_ok);
    const bool unknown_type = !type_ok || !PolicyType::is_valid(type);
    quint32 ops = 0;
    quint64 offset = 0;
    QString error;
    if (unknown_type) {
      qCDebug(lcPolicy, "Unknow policy type!!!");
      error = QStringLiteral("%1: unknown policy type; the policy groups from here on are not read").arg(group);
    } else if (!PolicyOps::parse(policy_text::of(m_board->value(group, policy_keys::kOps)), &ops, &error)) {
      error = group + QStringLiteral(": ") + error;
    } else if (!read_offset(m_board, group, ~quint64(0), &offset)) {
      error = QStringLiteral("%1: offset is not a hexadecimal number").arg(group);
    }
    IPolicy *policy = error.isEmpty() ? build_policy(n, type) : new PolicyConfigError(error);
    policy->index = n;
    policy->burn_token = burn;
    // An enabled row of unknown type ends the scan. It stays in the list,
    // enabled, so that the burn fails there instead of passing without the
    // rest of the board's items. A disabled row is never burned, whatever its
    // type: it keeps its place in the list and the scan goes on.
    const bool enabled = read_enabled(m_board, group);
    const bool ends_scan = unknown_type && enabled;
    policy->enabled = enabled;
    policy->label = policy_text::of(m_board->value(group, policy_keys::kLabel));
    policy->type = type_ok ? type : -1;
    policy->ops = ops;
    policy->offset = offset;
    policy->attribute = policy_text::of(m_board->value(group, policy_keys::kAttribute));
    // The files the items send are station files from now on, also before
    // an item opens its own: a read-back item of this burn never writes
    // into one.
    if (enabled) platform::note_station_file(image_file_of(policy));
    list.append(policy);
    if (policy->enabled) policy->seq = seq++;
    if (ends_scan) break;
  }
  CounterPolicy::link_burn(list);
  return 0;
}

namespace {
ModulePolicy::ImportHook &import_hook() {
  static ModulePolicy::ImportHook hook = nullptr;
  return hook;
}
}  // namespace

void ModulePolicy::setImportHook(ImportHook hook) { import_hook() = hook; }

INIArgument *ModulePolicy::formRules() {
  if (m_rules_path.isEmpty()) {
    const QString path = aux_file_path(policy_keys::kRulesFile);
    QString error;
    if (m_rules_config.tryOpen(path, &error))
      m_rules_path = path;
    else
      gmi_debug(error);
  }
  return &m_rules_config;
}

// The labels of the page's enabled rows; kept as they are without a page.
void ModulePolicy::refresh_labels() {
  QStringList *fresh = nullptr;
  int result = 0;
  if (editorInfo(&fresh, INFO_POLICY_LABELS, nullptr, &result) && fresh != nullptr) m_labels = *fresh;
}

int ModulePolicy::getInfo(void *out, int type, void *arg) {
  switch (type) {
    case INFO_POLICY_LABELS:
      refresh_labels();
      if (out != nullptr) *static_cast<QStringList **>(out) = &m_labels;
      return m_labels.size();
    case INFO_POLICY_IMPORT:
      if (import_hook() == nullptr) {
        gmi_debug(QStringLiteral("Package import is not available in this build"));
        return -1;
      }
      return import_hook()(out);
    case INFO_STAGE2:
      return build_policy_block(out);
    case INFO_ERASE:
      return need_part_erase(arg);
    case INFO_NAND_IMAGE_COUNT: {
      QMutexLocker locker(&policy_param_mutex);
      return m_nand_image_count;
    }
    case INFO_SCAN_POLICYS:
      return scan_policys(arg);
    case INFO_POLICY_PARAM:
      return get_param_info(out);
    default:
      return unknownRequest(type);
  }
}

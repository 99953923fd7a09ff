// The configuration blocks sent to a board and the burn list.

#include <QMutexLocker>
#include <QStringList>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleKeys.h"
#include "ModuleManager.h"
#include "ModuleManager_p.h"
#include "Stage2Order.h"

// Takes the manager lock and returns -1 when the info, gpio or ddr module is not configured. The
// result is the info block with the gpio payload (without its head) and then the whole ddr block
// appended, and the return value is its length. For example, if the info head's size field reads
// 16 and the gpio head says 8, the size field becomes 24.
int ModuleManager::core_get_ginfo(QByteArray &out, unsigned int *addr) {
  QMutexLocker locker(&m_lock);
  out.clear();
  ModuleBase *info = find_module(module_keys::info::kGroup);
  ModuleBase *gpio = find_module(module_keys::gpio::kGroup);
  ModuleBase *ddr = find_module(module_keys::ddr::kGroup);
  if (info == nullptr || gpio == nullptr || ddr == nullptr) return -1;

  const char *a = nullptr;
  const char *g = nullptr;
  const char *d = nullptr;
  const int la = info->getInfo(&a, INFO_STAGE1, nullptr);
  const int lg = gpio->getInfo(&g, INFO_STAGE1, nullptr);
  const int ld = ddr->getInfo(&d, INFO_STAGE1, nullptr);
  if (la < 1 || lg < 1 || ld < 1 || a == nullptr || g == nullptr || d == nullptr) {
    qCWarning(lcModuleManager).noquote()
        << QStringLiteral("No global_info: the info, gpio and ddr modules answered %1, %2 and %3").arg(la).arg(lg).arg(ld);
    return -1;
  }
  const QByteArray info_block(a, la);
  const QByteArray gpio_block(g, lg);
  // The size field is read at offset 4 below, so both blocks need a full head. The ddr block is
  // appended as it stands and is not checked here.
  if (la < kBlockHeaderSize || lg < kBlockHeaderSize) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("No global_info: the info or gpio block has no head");
    return -1;
  }
  const quint32 sg = BlockWriter::get_u32(gpio_block, 4);
  // The earlier check keeps lg - kBlockHeaderSize non-negative, so the unsigned cast cannot wrap.
  // A gpio head claiming more bytes than follow would make the append below read past its buffer.
  if (sg > quint32(lg - kBlockHeaderSize)) {
    qCWarning(lcModuleManager).noquote()
        << QStringLiteral("No global_info: the gpio block says %1 bytes but has %2").arg(sg).arg(lg - kBlockHeaderSize);
    return -1;
  }

  // Info and GPIO data travel as one block under the info head.
  QByteArray assembled = info_block;
  // Only the info head survives. Its size field must cover the appended gpio payload, but not the
  // ddr block, which keeps its own head.
  BlockWriter::put_u32(assembled, 4, BlockWriter::get_u32(info_block, 4) + sg);
  assembled.append(gpio_block.constData() + kBlockHeaderSize, int(sg));
  assembled.append(d, ld);
  out = assembled;
  // The load address comes from [config] ginfo of the firmware settings. When it is absent, the
  // value is whatever ini::to_hex makes of the absent marker.
  if (addr != nullptr) *addr = ini::to_hex(m_firmware->value(QStringLiteral("config"), QStringLiteral("ginfo")));
  return out.size();
}

int ModuleManager::core_get_policy_param(QByteArray &out) {
  QMutexLocker locker(&m_lock);
  out.clear();
  ModuleBase *policy = find_module(module_keys::policy::kGroup);
  if (policy == nullptr) return -1;
  const char *p = nullptr;
  const int n = policy->getInfo(&p, INFO_STAGE2, nullptr);
  if (n < 1 || p == nullptr) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("No policy block: the policy module answered %1").arg(n);
    return -1;
  }
  out.append(p, n);
  // Unlike the other block getters, success returns 0 rather than the length.
  return 0;
}

int ModuleManager::core_get_stage2_config(QByteArray &out, void *flash_info) {
  QMutexLocker locker(&m_lock);
  out.clear();
  // A configured module without a place in the order would be left out of
  // the configuration, or put where the second stage does not look for it.
  for (auto it = m_registry->cbegin(); it != m_registry->cend(); ++it) {
    // A module that is registered and configured for the board but has no stage-2 place fails the
    // whole call before any block is built.
    if (stage2_place(it.key()) == nullptr && m_board->hasGroup(it.key())) {
      qCWarning(lcModuleManager).noquote()
          << QStringLiteral("No stage2_config: the module \"%1\" has no place in the stage-2 block order").arg(it.key());
      return -1;
    }
  }
  QByteArray assembled;
  // Blocks are concatenated in kStage2Order, not in registry order, because the second stage
  // expects that layout.
  for (const Stage2Place &place : kStage2Order) {
    const QString name = place.module;
    ModuleBase *module = m_registry->value(name, nullptr);
    // Places without a block, unregistered modules and modules the board file does not configure
    // contribute nothing.
    if (!place.has_block || module == nullptr || !m_board->hasGroup(name)) continue;
    const char *p = nullptr;
    const int n = module->getInfo(&p, INFO_STAGE2, flash_info);
    // A module answering 0 adds nothing without failing. Only a negative answer aborts.
    if (n > 0 && p != nullptr) {
      assembled.append(p, n);
    } else if (n < 0) {
      // A configured module that cannot give its block must not be left
      // out silently: the board would run without that configuration.
      qCWarning(lcModuleManager).noquote()
          << QStringLiteral("No stage2_config: the module \"%1\" could not build its block").arg(name);
      return -1;
    }
  }
  out = assembled;
  return out.size();
}

int ModuleManager::core_scan_policys(void *policy_list) {
  QMutexLocker locker(&m_lock);
  ModuleBase *policy = find_module(module_keys::policy::kGroup);
  if (policy == nullptr) return -1;
  // No block is returned. The answer and the filling of policy_list are left to the policy module.
  return policy->getInfo(nullptr, INFO_SCAN_POLICYS, policy_list);
}

// The configuration blocks sent to a board and the burn list.

#include <QMutexLocker>
#include <QStringList>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "ModuleManager_p.h"

namespace {
// Modules that have a stage-1 block only; asked for a stage-2 block they
// answer "none" (0 or -1), which is no failure.
bool has_no_stage2_block(const QString &module_name) {
  return module_name == QLatin1String("info") || module_name == QLatin1String("gpio");
}
}  // namespace

int ModuleManager::core_get_ginfo(QByteArray &out, unsigned int *addr) {
  QMutexLocker locker(&m_lock);
  out.clear();
  ModuleBase *info = find_module(QStringLiteral("info"));
  ModuleBase *gpio = find_module(QStringLiteral("gpio"));
  ModuleBase *ddr = find_module(QStringLiteral("ddr"));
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
  if (la < kBlockHeaderSize || lg < kBlockHeaderSize) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("No global_info: the info or gpio block has no head");
    return -1;
  }
  const quint32 sg = BlockWriter::get_u32(gpio_block, 4);
  if (sg > quint32(lg - kBlockHeaderSize)) {
    qCWarning(lcModuleManager).noquote()
        << QStringLiteral("No global_info: the gpio block says %1 bytes but has %2").arg(sg).arg(lg - kBlockHeaderSize);
    return -1;
  }

  // Info and GPIO data travel as one block under the info head.
  QByteArray assembled = info_block;
  BlockWriter::put_u32(assembled, 4, BlockWriter::get_u32(info_block, 4) + sg);
  assembled.append(gpio_block.constData() + kBlockHeaderSize, int(sg));
  assembled.append(d, ld);
  out = assembled;
  if (addr != nullptr) *addr = ini::to_hex(m_firmware->value(QStringLiteral("config"), QStringLiteral("ginfo")));
  return out.size();
}

int ModuleManager::core_get_policy_param(QByteArray &out) {
  QMutexLocker locker(&m_lock);
  out.clear();
  ModuleBase *policy = find_module(QStringLiteral("policy"));
  if (policy == nullptr) return -1;
  const char *p = nullptr;
  const int n = policy->getInfo(&p, INFO_STAGE2, nullptr);
  if (n < 1 || p == nullptr) {
    qCWarning(lcModuleManager).noquote() << QStringLiteral("No policy block: the policy module answered %1").arg(n);
    return -1;
  }
  out.append(p, n);
  return 0;
}

int ModuleManager::core_get_stage2_config(QByteArray &out, void *flash_info) {
  QMutexLocker locker(&m_lock);
  out.clear();
  QByteArray assembled;
  for (auto it = m_registry->cbegin(); it != m_registry->cend(); ++it) {
    if (!m_board->hasGroup(it.key())) continue;
    const char *p = nullptr;
    const int n = it.value()->getInfo(&p, INFO_STAGE2, flash_info);
    if (n > 0 && p != nullptr) {
      assembled.append(p, n);
    } else if (n < 0 && !has_no_stage2_block(it.key())) {
      // A configured module that cannot give its block must not be left
      // out silently: the board would run without that configuration.
      qCWarning(lcModuleManager).noquote()
          << QStringLiteral("No stage2_config: the module \"%1\" could not build its block").arg(it.key());
      return -1;
    }
  }
  out = assembled;
  return out.size();
}

int ModuleManager::core_scan_policys(void *policy_list) {
  QMutexLocker locker(&m_lock);
  ModuleBase *policy = find_module(QStringLiteral("policy"));
  if (policy == nullptr) return -1;
  return policy->getInfo(nullptr, INFO_SCAN_POLICYS, policy_list);
}

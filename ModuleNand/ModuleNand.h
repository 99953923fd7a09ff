#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include "INIArgument.h"
#include "ModuleBase.h"
#include "nand_param_parser.h"

struct policy_param_info;

// The "nand" configuration module: boards whose storage is raw NAND. Owns
// the board file's [nand] group and the chip database
// "/configs/nandinfo.cfg" of the work directory, and answers:
//   INFO_STAGE2      *out -> the NAND block (module-owned bytes); result is
//                    its size, 6748 + 168 x chip count, or -1 when the
//                    configuration does not fit the block (errors logged)
//   INFO_ERASE       erase mode of the manager in use ([nand] force_erase
//                    with a NAND image policy, mtd_erase_mod with an MTD
//                    policy, else 0; an absent key gives -1)
//   INFO_PARTITIONS  arg = zero-terminated manager mode ("MTD_RAW" or
//                    "MTD_UBI"); *out -> QMap<QString, QString> from MTD
//                    partition name to its byte offset as "0x<hex>"; result 0
// What *out points to stays valid until the next request of that kind.
// reload() must have run before INFO_STAGE2 or INFO_ERASE.
class ModuleNand : public ModuleBase {
 public:
  ModuleNand();

  void init() override;
  bool isVisible() override;
  // Locking disables the module's tab.
  void setLocked(bool locked) override { lockOwnTab(locked); }
  void reload() override;
  int getInfo(void *out, int type, void *arg) override;

 private:
  int stage2(void *out);
  int erase_mode() const;
  int partitions(void *out, const void *arg);
  bool open_chip_database();

  INIArgument m_chip_database;
  bool m_chip_database_open = false;
  INIArgument *m_board;
  QByteArray m_block;
  nand_param_parser m_parser;
  qint32 m_chip_count = 0;
  ModuleBase *m_policy = nullptr;
  const policy_param_info *m_media = nullptr;
  QMap<QString, QString> m_partition_map;
  QString m_work_dir;
};

#pragma once

#include <QByteArray>
#include <QMap>
#include <QRecursiveMutex>
#include <QString>

#include "INIArgument.h"
#include "ModuleBase.h"
#include "sfcnand_manage.h"
#include "spinor_manage.h"

struct policy_param_info;

// The "sfc" configuration module: boards whose storage is serial flash on
// the SFC or SPI controller (SPI NOR or SPI NAND). It owns the board file's
// groups [sfc] and [spiPartition], keeps the NOR chip database open, and
// answers the framework's requests: the stage-2 block sfc_param_block, the
// erase mode, a NOR chip's name, erase-time estimates, the write-region
// check, partition maps and the stand-alone sub-block of an image merge.
// The medium comes from the policy module's media-use record: the NAND path
// when use_sfc_nand or use_spi_nand is set, else the NOR path when
// use_sfc_nor or use_spi_nor is set.
//
// Requests of getInfo (out is the address of the caller's pointer):
//   INFO_PARTITIONS     arg: text -> *out = QMap<QString, QString>* (name ->
//                       offset text); arg null -> *out = the settings page's
//                       QMap<qint64, qint64>* (offset -> size), or without
//                       a page the same map of [spiPartition]. Returns 0.
//   INFO_STAGE2         arg: const quint32* flash id (null: no chip) ->
//                       *out = sfc_param_block; returns 32, 40 + 48n or 772,
//                       or -1 for a configuration error.
//   INFO_ERASE          the erase code 0..3 (0: erase partition by partition).
//   INFO_ERASE_TIME     arg: const qint64* offset (low 32 bits; -1 whole
//                       chip) -> seconds.
//   INFO_FLASH_NAME     arg: const quint32* flash id -> *out = const char*
//                       name; 0 found (or no NOR check), -1 not found.
//   INFO_CHECK_OVERFLOW arg: const QMap<qint64, qint64>* start -> length;
//                       0 fits, -1 does not.
//   INFO_IMAGE_BLOCK    arg: image_block_request* (its flash id) -> *out =
//                       the NAND partition block or the NOR block (version
//                       2); its length, 0 for neither medium, -1 for a bad
//                       setup or, on NOR, a flash id no chip record has,
//                       with the reason in the request's error.
// All requests are serialised by one lock of the module.
class ModuleSFC : public ModuleBase {
 public:
  ModuleSFC();

  void init() override;
  // Locking disables the module's tab.
  void setLocked(bool locked) override { lockOwnTab(locked); }
  bool isVisible() override;
  void reload() override;
  int getInfo(void *out, int type, void *arg) override;

  // The erase rule: reserve_partition and force_erase of [sfc] and whether
  // debugging is on give the erase code; *mismatch is set for combinations
  // the rule does not know (which erase by partition, code 0).
  static int erase_code(int reserve_partition, int force_erase, bool debug, bool *mismatch);

  static constexpr quint32 kMagic = 0x53464300;

  // Whether the policies use NOR flash (SFC or SPI), as of the last reload;
  // the settings page shows its NOR chip table only then.
  bool uses_nor() const { return nor_path(); }

 private:
  const policy_param_info &flags() const;
  bool nand_path() const;
  bool nor_path() const;
  int get_erase_flag();
  int get_stage2_info(void *out, const quint32 *flash_id);
  int get_image_block(void *out, image_block_request *request);
  int get_partition_offsets(void *out);
  int get_partition_sizes(void *out);
  int check_overflow(const QMap<qint64, qint64> *regions);
  int get_erase_time(const qint64 *offset);
  int get_flash_name(void *out, const quint32 *flash_id);
  void dump_param_block(bool nand, bool nor);

  QRecursiveMutex m_lock;
  QByteArray m_block;        // the last sfc_param_block
  QByteArray m_image_block;  // the last INFO_IMAGE_BLOCK answer
  sfcnand_manage m_nand_parts;
  spinor_manage m_nor;
  INIArgument *m_board;
  INIArgument m_chip_database;                 // the NOR chip database of the work directory, from reload
  const policy_param_info *m_media = nullptr;  // the policy module's record, from reload
  QMap<QString, QString> m_partition_offsets;
  QMap<qint64, qint64> m_partition_sizes;  // offset -> size, for the policy page's check
};

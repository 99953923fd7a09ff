#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include "INIArgument.h"
#include "ModuleBase.h"

class DDRCreatorBase;
class DDRParamCreator;
class KXX_DDRParamCreator;
class R5200_DDRParamCreator;
class R5800_DDRParamCreator;

// The "ddr" configuration module. Request 4 (INFO_STAGE1) builds
// ddr_param_block, the DDR controller and PHY words of the selected memory
// chip for the chip family that creator_version names; request 5
// (INFO_STAGE2) builds ddr_chipid_block for the setups that identify the
// chip to the second stage. Both share one block buffer and one chip id and
// run under the module's lock.
class ModuleDDR : public ModuleBase {
 public:
  ModuleDDR();
  ~ModuleDDR();
  ModuleDDR(const ModuleDDR &) = delete;
  ModuleDDR &operator=(const ModuleDDR &) = delete;

  // Creates the settings page when an editor is linked in; without it the
  // module answers from the configuration files alone.
  void init() override { initEditor(2); }
  // Locking disables the module's tab.
  void setLocked(bool locked) override { lockOwnTab(locked); }
  // A configuration load may have selected another board file, or the
  // board file may have changed: the creators with their cached registers,
  // the chip id and the chip model are dropped, so that the next blocks are
  // computed from the settings now loaded (the memory-type classes read
  // some of them only when they are made).
  void reload() override;
  int getInfo(void *out, int type, void *arg) override;

  // `out` is the address of the caller's pointer; the block stays valid
  // until the next request to this module.
  int get_stage1_info(void *out);
  int get_chipid_block(void *out);

 private:
  void drop_creators();
  // Logs a configuration error of the board's DDR settings; answers -1.
  int config_error(const QString &reason) const;
  // Fills the chip header at the start of `payload` and keeps the chip id.
  // `sizes_at` is the payload offset of the two chip-size words. -1 when
  // the chip file cannot be read.
  int fill_chip_header(QByteArray &payload, int sizes_at, bool r3900, const QString &type_name, int type_number,
                       const QString &chip, const QByteArray &chip_path);

  QMutex m_lock;
  DDRParamCreator *m_r3400 = nullptr;
  R5200_DDRParamCreator *m_r5200 = nullptr;
  R5800_DDRParamCreator *m_r5800 = nullptr;
  KXX_DDRParamCreator *m_kxx = nullptr;
  QByteArray m_block;
  INIArgument *m_board;
  INIArgument *m_current;
  INIArgument m_chip_file;
  QString m_root;
  quint32 m_chip_id = 0;
  QString m_platform;
};

#pragma once

#include <QString>
#include <QtGlobal>

// Request codes of ModuleBase::getInfo. Codes 6 and 14 are not used.
enum InfoType {
  INFO_POLICY_LABELS = 1,
  INFO_POLICY_IMPORT = 2,
  INFO_PARTITIONS = 3,
  INFO_STAGE1 = 4,
  INFO_STAGE2 = 5,
  INFO_ERASE = 7,
  INFO_NAND_IMAGE_COUNT = 8,
  INFO_SCAN_POLICYS = 9,
  INFO_POLICY_PARAM = 10,
  INFO_ERASE_TIME = 11,
  INFO_FLASH_NAME = 12,
  INFO_CHECK_OVERFLOW = 13,
  INFO_EFUSE_SEGMENTS = 15,
  INFO_IMAGE_BLOCK = 16,
};

// The argument of INFO_IMAGE_BLOCK: the flash id the block is built for
// and, when the module can build no block (-1), why.
struct image_block_request {
  quint32 flash_id = 0;
  QString error;
};

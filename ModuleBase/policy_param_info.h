#pragma once

#include <QtGlobal>

// The policy module's media-use record: which media and managers the enabled
// policies touch, and the offsets of the NAND images. Owned by the policy
// module and recomputed in place by its reload; the framework and the media
// modules read it through the pointer they take after a reload. On the board
// it travels as 164 little-endian bytes in this field order.
struct policy_param_info {
  quint32 use_nand_mgr;
  quint32 use_nand_mtd;
  quint32 use_mmc0;
  quint32 use_mmc1;
  quint32 use_mmc2;
  quint32 use_sfc_nor;
  quint32 use_sfc_nand;
  quint32 use_spi_nand;
  quint32 use_spi_nor;
  quint32 nand_image_offset[32];
};
static_assert(sizeof(policy_param_info) == 164, "policy_param_info is 164 bytes");

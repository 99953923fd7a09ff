#pragma once

#include <QByteArray>
#include <QtGlobal>

// The three-word stage-2 block that tells the second stage which DRAM chip
// the board carries: magic, size 4, and the 16-bit chip id in both halves of
// one word.
class ddr_chipid_block {
 public:
  static constexpr quint32 kMagic = 0x44445200;
  static constexpr int kSize = 12;

  // The chip-id word for a stored id: id OR (id << 16).
  static quint32 word(quint32 id) { return id | (id << 16); }
  static QByteArray build(quint32 word);
};

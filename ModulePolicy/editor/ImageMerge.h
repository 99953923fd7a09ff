#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One image of a merge: an enabled FILE policy with a file name.
struct MergeRow {
  int ops = 0;          // the ops list row (6 to 8: MMC, 12 to 15: serial flash)
  quint64 offset = 0;   // where the image goes in image.bin
  QString attribute;    // the image file
};

struct MergeOutcome {
  bool written = false;  // image.bin was written whole
  QString path;          // image.bin's path (empty when none was started)
  QString message;       // what the editor shows
};

// Merges the images into one flat flash image "image.bin", in the folder of
// the last row's file. Each image goes to its offset; bytes no image covers
// up to the furthest image end are 0xFF. An image at offset 0 carries the
// DDR chip id at B + 128, 0x11 0x11 at B + 512 when secure boot is off
// (B = 0x4400 for the MMC rows, else 0), and for the serial-flash rows the
// serial-flash module's image block at `info_offset` (when not 0; a block
// the module cannot build fails the merge with its reason). A patch beyond
// the image's data first pads it with spaces. The sources are not changed.
// On a failure the partial image.bin is removed.
// The rows are what the POLICY page shows; the rest comes from the saved
// files. While the configuration dialog shows changes that are not saved,
// the user is asked to save them first; without that save nothing is
// merged.
MergeOutcome merge_policy_image(const QList<MergeRow> &rows, quint32 nor_id, quint64 info_offset);

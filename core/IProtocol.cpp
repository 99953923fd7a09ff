#include "IProtocol.h"

#include <libdeflate.h>

quint32 crc32_calc(quint32 initial, quint64 length, const unsigned char *data) {
  // libdeflate, like zlib, inverts the register on entry and on exit;
  // inverting around the call leaves the plain register: start at `initial`,
  // no final inversion. It folds with the processor's carry-less multiply
  // where there is one, several times faster than a table.
  if (length == 0) return initial;
  return ~libdeflate_crc32(~initial, data, size_t(length));
}

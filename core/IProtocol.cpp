#include "IProtocol.h"

#include <zlib.h>

#include <limits>

quint32 crc32_calc(quint32 initial, quint64 length, const unsigned char *data) {
  // zlib inverts the register on entry and on exit; inverting around the
  // call leaves the plain register: start at `initial`, no final inversion.
  uLong crc = static_cast<uLong>(~initial & 0xFFFFFFFFu);
  while (length > 0) {
    const uInt step = length > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                                : static_cast<uInt>(length);
    crc = crc32(crc, data, step);
    data += step;
    length -= step;
  }
  return static_cast<quint32>(~crc & 0xFFFFFFFFu);
}

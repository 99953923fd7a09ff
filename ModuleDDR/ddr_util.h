#pragma once

// Arithmetic and message helpers shared by the DDR register calculators.
//
// Register words are 32-bit unsigned; timings are picoseconds held in 32-bit
// unsigned values. Every formula works in exactly these widths, wrap-around
// and truncation included, because the first-stage loader expects the words
// bit for bit.

#include <QLoggingCategory>
#include <QtGlobal>

Q_DECLARE_LOGGING_CATEGORY(lcDdr)

namespace ddr {

// Stores the low (hi - lo + 1) bits of `value` into bits lo..hi of `word`
// and leaves the other bits alone. The one way a field is written.
inline void set_bits(quint32 &word, int lo, int hi, quint32 value) {
  const int width = hi - lo + 1;
  const quint32 mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  word = (word & ~(mask << lo)) | ((value & mask) << lo);
}

// Bits lo..hi of `word`, shifted down.
inline quint32 get_bits(quint32 word, int lo, int hi) {
  const int width = hi - lo + 1;
  const quint32 mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  return (word >> lo) & mask;
}

// Clock cycles needed for `t` ps: (t + tCK - 1) / tCK in unsigned 32-bit
// arithmetic, the quotient read as a signed value. A tCK of 0 never reaches
// here (the frequency is checked first); it answers 0.
inline qint32 cyc(quint32 t, quint32 tck) {
  if (tck == 0) return 0;
  return qint32((t + tck - 1u) / tck);
}

// `t` in units of n clocks, any remainder a whole unit:
// ((n * tCK + t - 1) / tCK, unsigned) / n, the last division signed.
inline qint32 cyc_units(quint32 t, quint32 tck, int n) {
  if (tck == 0) return 0;
  return qint32((quint32(n) * tck + t - 1u) / tck) / n;
}

// The clock period in ps for a frequency in Hz: 1000000000 / (f / 1000),
// both divisions unsigned. 0 for a frequency below 1000 Hz.
inline quint32 tck_from_freq(quint32 freq) {
  const quint32 khz = freq / 1000u;
  return khz == 0 ? 0 : 1000000000u / khz;
}

// Integer log2 (0 for values below 2).
inline quint32 log2_floor(quint32 v) {
  quint32 r = 0;
  while (v >= 2) {
    v >>= 1;
    ++r;
  }
  return r;
}

// printf to standard output, flushed at once: the calculators' messages.
void print(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace ddr

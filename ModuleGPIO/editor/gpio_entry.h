#pragma once

#include <QtGlobal>

// One pin setting of a GPIO device configuration as DialogGPIO edits it.
// The two names are 8-bit texts ended by a zero byte.
struct gpio_entry {
  char device[32];
  char name[32];
  quint32 port;  // position in the firmware configuration's "ports" list
  quint32 func;  // pin function code
  quint32 pins;  // pin mask
};

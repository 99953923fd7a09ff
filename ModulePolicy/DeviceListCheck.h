#pragma once

#include <QString>

class INIArgument;

// Whether a device list (sn_device.cfg, mac_device.cfg) holds one value
// twice. Its entries go to the boards one after the other, so a list that
// repeats a value would hand it to two boards: such a list is refused whole,
// before any of its values goes out, whatever its index says.
//
// The list is walked once per version of its file: a check finds the file
// as it was last walked (its device, inode, size and time stamps) and
// answers from then; this process's own writes of the list's index keep
// the entries and are carried over (ownWrite). A walk reads every entry:
// from the file's bytes in one pass when every line of it is plain (as the
// station and the editor write lists), through the list's INIArgument
// otherwise. The policy module walks a list the board uses when it loads
// the board file, so the burns only compare the file's stamp. Safe to use
// from any thread.
class DeviceListCheck {
 public:
  enum class Compare {
    Text,  // the values' texts (serial numbers)
    Mac,   // the MAC addresses the values name (upper or lower case alike)
  };

  // Why the entries of `list` (called `name` in the message) must not be
  // handed out: the value that two of them hold and their numbers; empty
  // when no value repeats. The entries are those a burn can reach: from
  // device0 up to the first missing or empty one, and from the list's index
  // up to the next such one when the index lies past it. A MAC list's
  // entry that names no address is left to its own turn (its burn fails).
  static QString repeatIn(INIArgument *list, const QString &name, Compare compare);

  // True when the list's file is the version last walked.
  static bool walked(INIArgument *list);
  // After this process wrote the list's index onto the version last walked
  // (walked() right before, inside the counter's turn, which keeps other
  // writers out): the new version holds the same entries.
  static void ownWrite(INIArgument *list);
};

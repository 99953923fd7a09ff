#pragma once

#include <QList>
#include <QString>

// One board of the scripted test boards (see ScriptedFactory): its slot, the
// steps its burn runs and whether it leaves after its burn ended.
struct ScriptedBoard {
  int slot = 0;
  QString steps;
  bool leave = false;

  // Parses "slot[:steps]" entries separated by ","; steps are letters:
  //   i  ask for an input value, report it as a status "input=<value>"
  //   s  ask for a scanned value, report it as a status "scanner=<value>"
  //   f  report the flash name "TEST:FLASH" (a text event)
  //   w  wait until stopped, then report the failure of this step
  //   x  leave (report the removal) once the burn ended
  // Returns false with `error` set for a malformed entry.
  static bool parse_list(const QString &text, QList<ScriptedBoard> *boards, QString *error);
};

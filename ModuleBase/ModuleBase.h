#pragma once

#include <QMap>
#include <QString>

#include "InfoType.h"

class QWidget;
class ModuleBase;

// All configuration modules by name, iterated in name order. Filled while the
// module objects are constructed during static initialisation.
QMap<QString, ModuleBase *> &module_registry();

// A configuration module: owns the board-file section of its name and answers
// requests for its part of the data sent to the board. Module objects are
// static and live for the whole process; they are never deleted through this
// class.
class ModuleBase {
 public:
  // Registers the module under `name` unless that name is taken already.
  explicit ModuleBase(const QString &name);

  virtual void init() = 0;
  virtual void retranslate() {}
  virtual bool save() { return true; }
  virtual bool check() { return true; }
  virtual bool isVisible() { return true; }
  virtual void setLocked(bool locked) { Q_UNUSED(locked) }
  virtual void reload() {}
  // `out` is the address of the caller's pointer variable; a request that
  // hands out data points it at memory the module owns and returns the
  // length (or 0). -1 is a failure and leaves *out unchanged.
  virtual int getInfo(void *out, int type, void *arg);

  QString getName() const { return name; }

 protected:
  ~ModuleBase() = default;
  // Logs "Not found <type> type in the <name>" and answers -1.
  int unknownRequest(int type) const;

  QString name;
  int tab_order = 0;
  QWidget *form = nullptr;
};

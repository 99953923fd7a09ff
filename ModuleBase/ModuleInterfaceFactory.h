#pragma once

class ModuleInterface;

// Hands out the module interface. One factory object per process, made on
// first use under a lock and never deleted.
class ModuleInterfaceFactory {
 public:
  static ModuleInterfaceFactory *instance();
  ModuleInterface *create_gmi();

 private:
  ModuleInterfaceFactory() = default;
};

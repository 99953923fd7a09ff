#include <QApplication>

#include <cstdio>

#include "AppSetup.h"
#include "CoreStartup.h"

int main(int argc, char *argv[]) {
  platform::prepare_headless_platform();
  QApplication app(argc, argv);
  if (core_startup() == nullptr) {
    std::printf("Core Create GMI failed!!!!!!\n");
    return -1;
  }
  return app.exec();
}

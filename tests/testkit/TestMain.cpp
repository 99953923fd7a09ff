// gtest main for every test program: a Qt application exists (offscreen),
// death tests re-run the program so that threads the toolkit started do not
// disturb the child, and the core's single-instance key the program looks
// for is one of its own, so that tests run beside a station's core and
// beside other runs of the suite.
#include <QApplication>
#include <QUuid>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <unistd.h>

#include "SingleInstance.h"

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  platform::set_core_instance_key(QStringLiteral("kilnar_test_core_%1_%2")
                                      .arg(::getpid())
                                      .arg(QUuid::createUuid().toString(QUuid::Id128).left(12)));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}

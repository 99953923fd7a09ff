// Which board sources the process takes: the environment chooses between
// the system's devices and emulated boards.
#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

#include "BoardSources.h"
#include "ChildProcess.h"
#include "EmulatedHotplugSource.h"
#include "EmulatedSerialSource.h"
#include "UdevHotplugSource.h"
#include "UdevSerialSource.h"

using platform::EmulatedSerialSource;

// The environment is changed inside the EXPECT_IN_CHILD lambda, which returns false at the first
// source of the wrong kind; each variable is unset before the kind that should ignore it is
// created.
TEST(SerialSources, TheEnvironmentChoosesTheSource) {
  EXPECT_IN_CHILD([] {
    qunsetenv(EmulatedSerialSource::kBoardsVariable);
    qunsetenv(EmulatedSerialSource::kPortsVariable);
    auto system = create_serial_port_source();
    if (dynamic_cast<platform::UdevSerialSource *>(system.get()) == nullptr) return false;
    qputenv(EmulatedSerialSource::kBoardsVariable, "2");
    auto boards = create_serial_port_source();
    auto *emulated = dynamic_cast<EmulatedSerialSource *>(boards.get());
    // A board count of "2" must give an emulated source that holds exactly two boards.
    if (emulated == nullptr || emulated->boards().size() != 2) return false;
    qunsetenv(EmulatedSerialSource::kBoardsVariable);
    // With the boards variable unset, a comma-separated ports list also selects the emulated
    // source, and only "/dev/null" of the two names may be reported present.
    qputenv(EmulatedSerialSource::kPortsVariable, "/dev/null,/nowhere");
    auto named = create_serial_port_source();
    return dynamic_cast<EmulatedSerialSource *>(named.get()) != nullptr &&
           named->present_ports() == QStringList({QStringLiteral("/dev/null")});
  }());
  // A board list naming an unknown fault must end the process with status 2 and a message naming
  // the variable and the fault.
  EXPECT_EXITS_WITH(
      {
        qputenv(EmulatedSerialSource::kBoardsVariable, "ok;melt@init");
        create_serial_port_source();
      },
      2, "KILNAR_EMULATED_UART_BOARDS: unknown fault \"melt\"");
}

TEST(UsbSources, TheEnvironmentChoosesTheSource) {
  EXPECT_IN_CHILD([] {
    qunsetenv(EmulatedHotplugSource::kBoardsVariable);
    std::unique_ptr<platform::UsbHotplugSource> system(create_usb_hotplug_source());
    if (dynamic_cast<platform::UdevHotplugSource *>(system.get()) == nullptr) return false;
    qputenv(EmulatedHotplugSource::kBoardsVariable, "1-1;1-2");
    std::unique_ptr<platform::UsbHotplugSource> boards(create_usb_hotplug_source());
    return dynamic_cast<EmulatedHotplugSource *>(boards.get()) != nullptr;
  }());
  // A malformed USB board list must also end with status 2; the expected text is only the
  // variable's name and a colon.
  EXPECT_EXITS_WITH(
      {
        qputenv(EmulatedHotplugSource::kBoardsVariable, "1-1,melt");
        create_usb_hotplug_source();
      },
      2, "KILNAR_EMULATED_USB_BOARDS: ");
}

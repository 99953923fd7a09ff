#pragma once

#include <QList>

#include <memory>

#include "KilnarFactory.h"
#include "ScriptedBoard.h"

// Test seam: scripted board listeners and burn threads instead of the real
// ones, so the controller's whole command and event flow runs in a real
// process without boards. The process uses it only when the environment
// variable KILNAR_TEST_BOARDS is set; its value lists the boards (see
// ScriptedBoard::parse_list), for example "3:is,5:wx".
class ScriptedFactory : public KilnarFactory {
 public:
  static constexpr const char *kEnvironmentVariable = "KILNAR_TEST_BOARDS";

  explicit ScriptedFactory(const QList<ScriptedBoard> &boards);

  // Null when the variable is not set. A malformed value ends the process
  // with code 2 and a message on standard error.
  static std::unique_ptr<KilnarFactory> from_environment();

  IDeviceListener *create_usb_listener() override;
  IDeviceListener *create_serial_listener() override;
  IDevice *create_device(IProtocol *protocol) override;

 private:
  QList<ScriptedBoard> m_boards;
};

/*
 * Builds the test seam's objects from one parsed board list. Both listener kinds get the same
 * boards, differing only in the kind string they log. Each device is a ScriptedDevice over the
 * protocol it is given.
 */
#include "ScriptedFactory.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#include "ScriptedDevice.h"
#include "ScriptedListener.h"

ScriptedFactory::ScriptedFactory(const QList<ScriptedBoard> &boards) : m_boards(boards) {}

// Exit code 2 sets a malformed list apart from an unset variable, which returns null.
std::unique_ptr<KilnarFactory> ScriptedFactory::from_environment() {
  if (!qEnvironmentVariableIsSet(kEnvironmentVariable)) return nullptr;
  QList<ScriptedBoard> boards;
  QString error;
  if (!ScriptedBoard::parse_list(qEnvironmentVariable(kEnvironmentVariable), &boards, &error)) {
    std::fprintf(stderr, "%s: %s\n", kEnvironmentVariable, qUtf8Printable(error));
    std::exit(2);
  }
  return std::make_unique<ScriptedFactory>(boards);
}

IDeviceListener *ScriptedFactory::create_usb_listener() {
  // The caller takes the listener; each call makes a fresh one with its own slot table and ids
  // counting from 0.
  return new ScriptedListener(QStringLiteral("usb"), m_boards);
}

IDeviceListener *ScriptedFactory::create_serial_listener() {
  return new ScriptedListener(QStringLiteral("serial"), m_boards);
}

IDevice *ScriptedFactory::create_device(IProtocol *protocol) { return new ScriptedDevice(protocol); }

/*
 * Chooses where serial ports come from. With neither environment variable set, it returns the
 * udev-backed source of the system's ports. With either set, it returns an emulated source given
 * the parsed UART boards, the parser's record text and the named port paths.
 */
#include "SerialPortSource.h"

#include <QtGlobal>

#include "EmulatedSerialSource.h"
#include "FatalReporter.h"
#include "UartBoardSpec.h"
#include "UdevSerialSource.h"

namespace platform {

const char kEmulatedUartBoardsVariable[] = "KILNAR_EMULATED_UART_BOARDS";
const char kSerialPortsVariable[] = "KILNAR_SERIAL_PORTS";

std::unique_ptr<SerialPortSource> create_serial_port_source() {
  const bool emulated = qEnvironmentVariableIsSet(kEmulatedUartBoardsVariable);
  const bool named = qEnvironmentVariableIsSet(kSerialPortsVariable);
  if (!emulated && !named) return std::make_unique<UdevSerialSource>();

  QList<emulator::UartBoardSpec> boards;
  QString record;
  if (emulated) {
    QString error;
    // A malformed board list is reported through fatal with code 2, and null is returned.
    if (!emulator::parse_uart_boards(qEnvironmentVariable(kEmulatedUartBoardsVariable), &boards, &record, &error)) {
      fatal(QStringLiteral("Emulated UART boards"),
            QStringLiteral("%1: %2").arg(QLatin1String(kEmulatedUartBoardsVariable), error), 2);
      return nullptr;
    }
  }
  // Paths separated by commas.
  QStringList paths;
  // Paths are trimmed and empty ones dropped: "a, ,b" gives "a" and "b".
  for (const QString &path : qEnvironmentVariable(kSerialPortsVariable).split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!path.trimmed().isEmpty()) paths.append(path.trimmed());
  return std::make_unique<EmulatedSerialSource>(boards, record, paths);
}

}  // namespace platform

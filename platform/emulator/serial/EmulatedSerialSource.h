#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

#include "SerialPortSource.h"
#include "UartBoardSpec.h"

namespace emulator {
class UartBoard;
}

namespace platform {

// Serial ports without the system's enumeration: emulated UART boards on
// pseudo-terminals made in this process, and port paths named from outside
// (for example a board simulator running in another process). Each board is
// reached through a stable link "<folder>/uart<N>" to its pseudo-terminal,
// so a board that is unplugged and plugged again keeps its name.
//
// The watched paths are polled: a path that appears is an arrival, one that
// disappears a removal, one that reaches another device than before both. Boards plug at the first start, each after its
// arrival time.
class EmulatedSerialSource : public SerialPortSource {
  Q_OBJECT
 public:
  // The boards (syntax: parse_uart_boards).
  static constexpr const char *kBoardsVariable = "KILNAR_EMULATED_UART_BOARDS";
  // Outside port paths, separated by commas.
  static constexpr const char *kPortsVariable = "KILNAR_SERIAL_PORTS";

  // `boards` and `record_dir` as parse_uart_boards gives them; `named` the
  // outside paths.
  EmulatedSerialSource(const QList<emulator::UartBoardSpec> &boards, const QString &record_dir,
                       const QStringList &named, QObject *parent = nullptr);
  ~EmulatedSerialSource() override;

  // From the environment: null when neither variable is set, or, with
  // `error` filled in, when the board list is malformed.
  static std::unique_ptr<EmulatedSerialSource> from_environment(QString *error);

  QStringList present_ports() override;
  bool start() override;
  void stop() override;

  // The boards, in list order (for tests and diagnostics).
  QList<emulator::UartBoard *> boards() const;
  // How often the paths are looked at.
  static constexpr int kPollMs = 50;

 private:
  void poll();
  void plug_due();
  QStringList watched() const;

  QTemporaryDir m_links;
  std::vector<std::unique_ptr<emulator::UartBoard>> m_boards;
  std::vector<bool> m_plug_done;
  QStringList m_named;
  QHash<QString, QString> m_present;  // present path -> what it reaches
  QTimer m_timer;
  QElapsedTimer m_since_first_start;
  bool m_started = false;
};

}  // namespace platform

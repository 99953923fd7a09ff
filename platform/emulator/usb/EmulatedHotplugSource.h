#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "EmulatedUsbBackend.h"
#include "EmulatedUsbBoardSetup.h"
#include "UsbHotplugSource.h"

class EmulatedUsbBoard;

// Emulated USB boards and their arrivals: while it exists, the process's USB
// backend is the emulated one. The boards of the list arrive at their times
// after the first start (on the main thread); a board that is unplugged,
// by a fault or after a reboot or power-off, is reported removed. Reports
// that fall between stop() and the next start() are lost, as on a real
// system.
class EmulatedHotplugSource : public platform::UsbHotplugSource {
  Q_OBJECT
 public:
  // The boards (syntax: EmulatedUsbBoardSetup).
  static constexpr const char *kBoardsVariable = "KILNAR_EMULATED_USB_BOARDS";
  // A folder; board N records what it receives in <folder>/board<N>.
  static constexpr const char *kRecordVariable = "KILNAR_EMULATED_USB_RECORD";
  // A file that unplugs boards whenever it is wanted: while the source is
  // started, it is looked at every 100 ms, and each board whose number it
  // holds (numbers separated by white space) is unplugged once it arrived,
  // as if pulled out.
  static constexpr const char *kUnplugVariable = "KILNAR_EMULATED_USB_UNPLUG";
  // The ids of a board whose entry names none (the first configured pair).
  using IdProvider = std::function<QPair<quint32, quint32>()>;

  EmulatedHotplugSource(const QList<EmulatedUsbBoardSetup> &boards, const QString &record_folder,
                        IdProvider default_ids, QObject *parent = nullptr, const QString &unplug_file = QString());
  ~EmulatedHotplugSource() override;

  // From the environment: null when the boards variable is not set, or,
  // with `error` filled in, when its value is malformed.
  static EmulatedHotplugSource *from_environment(IdProvider default_ids, QString *error, QObject *parent = nullptr);

  bool start() override;
  void stop() override;

  EmulatedUsbBackend &backend() { return m_backend; }
  // Board `number` once it arrived, else null.
  std::shared_ptr<EmulatedUsbBoard> board(int number) const;

 private:
  void arrive(int number);
  void leave(int number);
  // Unplugs the boards that the unplug file names.
  void look_at_unplug_file();

  QList<EmulatedUsbBoardSetup> m_setups;
  QString m_record_folder;
  IdProvider m_default_ids;
  EmulatedUsbBackend m_backend;
  QList<std::shared_ptr<EmulatedUsbBoard>> m_boards;
  QSet<int> m_left;
  QString m_unplug_file;
  QTimer *m_unplug_timer = nullptr;
  bool m_started = false;
  bool m_scheduled = false;
};

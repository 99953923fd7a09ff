/*
 * Emulates USB hotplug. For its lifetime the source installs its own EmulatedUsbBackend as the
 * process's USB backend. It creates each EmulatedUsbBoard when the board's time comes, attaches it
 * to that backend, and detaches it when it leaves. Boards with a negative `after` are timed from
 * the first start(); a board whose `after` names another board is scheduled only once that board
 * leaves. Leaves come either from a board's handler, posted to this object's thread, or from the
 * polled unplug file, and m_left makes each board leave only once.
 */
#include "EmulatedHotplugSource.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include "EmulatedUsbBoard.h"
#include "UsbDevicePath.h"

Q_LOGGING_CATEGORY(lcEmulatedUsb, "kilnar.emulator.usb")

EmulatedHotplugSource::EmulatedHotplugSource(const QList<EmulatedUsbBoardSetup> &boards, const QString &record_folder,
                                             IdProvider default_ids, QObject *parent, const QString &unplug_file)
    : platform::UsbHotplugSource(parent),
      m_setups(boards),
      m_record_folder(record_folder),
      m_default_ids(std::move(default_ids)),
      m_unplug_file(unplug_file) {
  // m_boards is indexed by board number, and each slot stays null until that board arrives;
  // board() and look_at_unplug_file read a null slot as "not arrived".
  for (int i = 0; i < m_setups.size(); ++i) m_boards.append(nullptr);
  platform::set_usb_backend(&m_backend);
  if (!m_unplug_file.isEmpty()) {
    m_unplug_timer = new QTimer(this);
    m_unplug_timer->setInterval(100);
    connect(m_unplug_timer, &QTimer::timeout, this, &EmulatedHotplugSource::look_at_unplug_file);
  }
}

EmulatedHotplugSource::~EmulatedHotplugSource() {
  // Clears the backend only if it is still this one, so a backend installed later is left alone.
  if (platform::usb_backend() == &m_backend) platform::set_usb_backend(nullptr);
  // Handles in the backend may keep a board alive past the source, so clearing its handler stops
  // it from calling into a deleted source.
  for (const auto &board : qAsConst(m_boards))
    if (board) board->set_leave_handler(nullptr);
}

EmulatedHotplugSource *EmulatedHotplugSource::from_environment(IdProvider default_ids, QString *error,
                                                               QObject *parent) {
  // Returns null in both cases; only a malformed value goes through parse_list, which is handed
  // `error`.
  if (!qEnvironmentVariableIsSet(kBoardsVariable)) return nullptr;
  QList<EmulatedUsbBoardSetup> boards;
  if (!EmulatedUsbBoardSetup::parse_list(qEnvironmentVariable(kBoardsVariable), &boards, error)) return nullptr;
  return new EmulatedHotplugSource(boards, qEnvironmentVariable(kRecordVariable), std::move(default_ids), parent,
                                   qEnvironmentVariable(kUnplugVariable));
}

bool EmulatedHotplugSource::start() {
  m_started = true;
  if (m_unplug_timer != nullptr) m_unplug_timer->start();
  // Arrivals are scheduled only once, so a start() after stop() does not schedule them again; a
  // board whose time falls while the source is stopped is still created, but it is not announced.
  if (!m_scheduled) {
    // The boards' times count from the first start.
    m_scheduled = true;
    qCDebug(lcEmulatedUsb, "%d emulated USB board(s) scheduled", int(m_setups.size()));
    for (int i = 0; i < m_setups.size(); ++i)
      if (m_setups.at(i).after < 0) QTimer::singleShot(m_setups.at(i).arrive_ms, this, [this, i] { arrive(i); });
  }
  return true;
}

void EmulatedHotplugSource::stop() {
  m_started = false;
  if (m_unplug_timer != nullptr) m_unplug_timer->stop();
}

void EmulatedHotplugSource::look_at_unplug_file() {
  QFile file(m_unplug_file);
  if (!file.open(QIODevice::ReadOnly)) return;
  // simplified() turns newlines and runs of spaces into single spaces. An empty file gives one
  // empty word, which toInt rejects, and a file that cannot be opened is simply tried again on the
  // next tick.
  const QList<QByteArray> words = file.readAll().simplified().split(' ');
  for (const QByteArray &word : words) {
    bool ok = false;
    const int number = word.toInt(&ok);
    // value() gives null for numbers out of range, negative ones included. m_left stops a number
    // that stays in the file from being unplugged again on every 100 ms poll.
    if (ok && m_boards.value(number) && !m_left.contains(number)) {
      qCDebug(lcEmulatedUsb, "emulated board %d is unplugged (%s)", number, qUtf8Printable(m_unplug_file));
      leave(number);
    }
  }
}

std::shared_ptr<EmulatedUsbBoard> EmulatedHotplugSource::board(int number) const { return m_boards.value(number); }

void EmulatedHotplugSource::arrive(int number) {
  const EmulatedUsbBoardSetup &setup = m_setups.at(number);
  quint32 vendor = setup.vendor, product = setup.product;
  // The provider is used only when the entry names no ids and a provider was given.
  if (!setup.has_ids && m_default_ids) {
    const QPair<quint32, quint32> ids = m_default_ids();
    vendor = ids.first;
    product = ids.second;
  }
  // This path is the backend's key in attach and open_by_path; a later board with the same ids and
  // port replaces the earlier one in the backend's map.
  const QString path = platform::make_usb_interface_path(vendor, product, setup.port);
  const QString folder =
      m_record_folder.isEmpty() ? QString() : QStringLiteral("%1/board%2").arg(m_record_folder, QString::number(number));
  auto board = std::make_shared<EmulatedUsbBoard>(setup, number, path, folder);
  // A board leaves from a burn thread; the system reports it on the main
  // thread a moment later.
  // The handler is cleared before the source goes away (destructor), and
  // burn threads end before their listener's source is deleted.
  board->set_leave_handler([this, number](int delay_ms) {
    // The handler runs on a burn thread. The queued call moves the work to this object's thread,
    // where a timer waits delay_ms before leave runs; `this` is the context of both steps.
    QMetaObject::invokeMethod(
        this, [this, number, delay_ms] { QTimer::singleShot(delay_ms, this, [this, number] { leave(number); }); },
        Qt::QueuedConnection);
  });
  // The board is stored and attached before arrived is emitted, so listeners can already open it
  // and find it through board().
  m_boards[number] = board;
  m_backend.attach(board);
  qCDebug(lcEmulatedUsb).noquote() << QStringLiteral("emulated board %1 arrives at %2").arg(number).arg(path);
  // While stopped, the board is attached and can be opened, but the arrival is not reported.
  if (m_started) emit arrived(path);
}

void EmulatedHotplugSource::leave(int number) {
  const std::shared_ptr<EmulatedUsbBoard> board = m_boards.value(number);
  // Covers boards that have not arrived yet, and the second of a handler leave and an unplug-file
  // leave.
  if (!board || m_left.contains(number)) return;
  m_left.insert(number);
  board->unplug(QStringLiteral("reported"));
  m_backend.detach(board.get());
  if (m_started) emit removed(board->path());
  // Boards that come once this one left.
  for (int i = 0; i < m_setups.size(); ++i)
    if (m_setups.at(i).after == number && !m_boards.at(i))
      QTimer::singleShot(m_setups.at(i).arrive_ms, this, [this, i] { arrive(i); });
}

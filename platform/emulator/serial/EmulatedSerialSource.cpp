/*
 * Reports serial ports arriving and leaving by polling a fixed list of paths instead of using the
 * system's enumeration: one link per emulated UART board inside a temporary folder, plus paths
 * named from outside. start() takes the paths present at that moment as known, without signalling
 * them, and starts the timer. Each tick plugs the boards whose arrival time has passed, then
 * compares every path's existence and canonical target with m_present and emits removals and
 * arrivals.
 */
#include "EmulatedSerialSource.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include "UartBoard.h"

namespace platform {

namespace {
Q_LOGGING_CATEGORY(lcEmulatedSerial, "kilnar.platform.serial.emulated")

bool exists(const QString &path) { return QFileInfo::exists(path); }

// What a path reaches: a board that was unplugged and plugged again between
// two looks has a new pseudo-terminal behind the same link.
QString target(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

// With a record folder the links live beside the records, so a run that is
// killed leaves nothing in the temporary folder.
QString links_template(const QString &record_dir) {
  if (record_dir.isEmpty()) return QDir::tempPath() + QStringLiteral("/kilnar-uart-XXXXXX");
  // With a record folder, the parent of the template folder must exist, so it is made first.
  QDir().mkpath(record_dir);
  return record_dir + QStringLiteral("/ports-XXXXXX");
}
}  // namespace

EmulatedSerialSource::EmulatedSerialSource(const QList<emulator::UartBoardSpec> &boards, const QString &record_dir,
                                           const QStringList &named, QObject *parent)
    : SerialPortSource(parent), m_links(links_template(record_dir)), m_named(named) {
  for (const emulator::UartBoardSpec &spec : boards) {
    // Each board's link path lies inside m_links, which is built before this loop because it is
    // declared first.
    m_boards.push_back(std::make_unique<emulator::UartBoard>(spec, m_links.filePath(spec.name), record_dir));
    m_plug_done.push_back(false);
  }
  m_timer.setInterval(kPollMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

std::unique_ptr<EmulatedSerialSource> EmulatedSerialSource::from_environment(QString *error) {
  const bool emulated = qEnvironmentVariableIsSet(kBoardsVariable);
  const bool named = qEnvironmentVariableIsSet(kPortsVariable);
  if (!emulated && !named) return nullptr;

  QList<emulator::UartBoardSpec> boards;
  QString record;
  if (emulated && !emulator::parse_uart_boards(qEnvironmentVariable(kBoardsVariable), &boards, &record, error))
    return nullptr;
  QStringList paths;
  // Entries are trimmed and empty ones dropped, so " a, ,b" gives "a" and "b".
  for (const QString &path : qEnvironmentVariable(kPortsVariable).split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!path.trimmed().isEmpty()) paths.append(path.trimmed());
  return std::make_unique<EmulatedSerialSource>(boards, record, paths);
}

EmulatedSerialSource::~EmulatedSerialSource() {
  m_timer.stop();
  // Each board's thread stops and its link is removed before the members, the temporary folder
  // among them, are destroyed.
  for (auto &board : m_boards) board->unplug();
}

QList<emulator::UartBoard *> EmulatedSerialSource::boards() const {
  QList<emulator::UartBoard *> list;
  for (const auto &board : m_boards) list.append(board.get());
  return list;
}

QStringList EmulatedSerialSource::watched() const {
  QStringList paths;
  for (const auto &board : m_boards) paths.append(m_links.filePath(board->name()));
  paths += m_named;
  return paths;
}

void EmulatedSerialSource::plug_due() {
  for (size_t i = 0; i < m_boards.size(); ++i) {
    // Arrival times count from the first start(), and a later stop and start does not reset them.
    // Each board is tried only once, so a board whose plug fails stays absent.
    if (m_plug_done[i] || m_boards[i]->spec().arrive_ms > m_since_first_start.elapsed()) continue;
    m_plug_done[i] = true;
    QString error;
    if (!m_boards[i]->plug(&error))
      qCWarning(lcEmulatedSerial).noquote() << m_boards[i]->name() << "cannot be plugged:" << error;
  }
}

QStringList EmulatedSerialSource::present_ports() {
  QStringList present;
  for (const QString &path : watched())
    if (exists(path)) present.append(path);
  return present;
}

bool EmulatedSerialSource::start() {
  if (!m_started) {
    m_started = true;
    m_since_first_start.start();
  }
  plug_due();
  // What is there now is present, not arriving.
  m_present.clear();
  // Storing the canonical target lets a later poll tell when a board was replugged behind the same
  // link.
  for (const QString &path : watched())
    if (exists(path)) m_present.insert(path, target(path));
  m_timer.start();
  return true;
}

void EmulatedSerialSource::stop() { m_timer.stop(); }

void EmulatedSerialSource::poll() {
  plug_due();
  for (const QString &path : watched()) {
    const bool now = exists(path);
    const QString reaches = now ? target(path) : QString();
    const bool was = m_present.contains(path);
    // The path is skipped when nothing changed: it is still absent, or still present and reaching
    // the same target. A new target is reported as a removal followed by an arrival.
    if (now == was && (!now || m_present.value(path) == reaches)) continue;
    if (was) {
      m_present.remove(path);
      qCDebug(lcEmulatedSerial).noquote() << "port removed:" << path;
      emit port_removed(path);
      // A receiver may have stopped the source.
      if (!m_timer.isActive()) return;
    }
    if (now) {
      m_present.insert(path, reaches);
      qCDebug(lcEmulatedSerial).noquote() << "port arrived:" << path;
      emit port_arrived(path);
      if (!m_timer.isActive()) return;
    }
  }
}

}  // namespace platform

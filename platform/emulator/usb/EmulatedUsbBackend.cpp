/*
 * Implements the USB backend calls over emulated boards, which are kept in a map keyed by path.
 * open_by_path hands out a heap EmulatedHandle holding a shared_ptr to the board. The transfer
 * calls pass straight to that board, and keep_error turns a negative result into the text that
 * strerror returns. m_lock guards the map, the error text and the count of open handles, while the
 * boards' own calls run without it.
 */
#include "EmulatedUsbBackend.h"

#include <QMutexLocker>

#include <cstring>

#include "EmulatedUsbBoard.h"

namespace {
// What an emulated handle holds.
struct EmulatedHandle {
  // Keeps the board alive while the handle is open, even after it has been detached.
  std::shared_ptr<EmulatedUsbBoard> board;
  // Stays -1 until claim_interface stores the number.
  int interface = -1;
};

// The cast assumes that every handle passed to these methods came from open_by_path.
EmulatedHandle *handle_of(usb_dev_handle *handle) { return reinterpret_cast<EmulatedHandle *>(handle); }
}  // namespace

void EmulatedUsbBackend::attach(const std::shared_ptr<EmulatedUsbBoard> &board) {
  QMutexLocker locker(&m_lock);
  // A board with the same path replaces the one already stored.
  m_boards.insert(board->path(), board);
}

void EmulatedUsbBackend::detach(const EmulatedUsbBoard *board) {
  QMutexLocker locker(&m_lock);
  auto it = m_boards.find(board->path());
  // Erases only when the stored board is this very one, so detaching a board whose path was taken
  // over leaves the newer board in place.
  if (it != m_boards.end() && it->get() == board) m_boards.erase(it);
}

// `result` is a negated errno: -ENODEV, for example, gives "could not claim interface: " followed
// by the text of ENODEV. A non-negative result passes through unchanged and keeps the previous
// error text.
int EmulatedUsbBackend::keep_error(int result, const char *what) {
  if (result < 0) {
    QMutexLocker locker(&m_lock);
    m_error = QByteArray(what) + ": " + QByteArray(std::strerror(-result));
  }
  return result;
}

QByteArray EmulatedUsbBackend::strerror() {
  QMutexLocker locker(&m_lock);
  return m_error;
}

usb_dev_handle *EmulatedUsbBackend::open_by_path(const char *path) {
  QMutexLocker locker(&m_lock);
  if (path == nullptr) {
    m_error = "invalid device handle (nil)";
    return nullptr;
  }
  auto it = m_boards.constFind(QString::fromLatin1(path));
  // A path that is found but whose board is no longer attached gets the same ENODEV message as an
  // unknown path.
  if (it == m_boards.constEnd() || !(*it)->attached()) {
    m_error = QByteArray("failed to open ") + QByteArray(path) + QByteArray(": ") + QByteArray(std::strerror(ENODEV));
    return nullptr;
  }
  auto *handle = new EmulatedHandle;
  handle->board = *it;
  // Counted for open_handles and decremented by close.
  ++m_open;
  return reinterpret_cast<usb_dev_handle *>(handle);
}

int EmulatedUsbBackend::claim_interface(usb_dev_handle *handle, int interface) {
  // Claiming fails once the board reports it is no longer attached.
  if (!handle_of(handle)->board->attached()) return keep_error(-ENODEV, "could not claim interface");
  handle_of(handle)->interface = interface;
  return 0;
}

int EmulatedUsbBackend::control_msg(usb_dev_handle *handle, int request_type, int request, int value, int index,
                                    char *bytes, int size, int timeout_ms) {
  return keep_error(handle_of(handle)->board->control(request_type, request, value, index, bytes, size, timeout_ms),
                    "error sending control message");
}

int EmulatedUsbBackend::bulk_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                                   int timeout_ms) {
  return keep_error(handle_of(handle)->board->bulk_write(endpoint, bytes, size, timeout_ms),
                    "error writing to bulk endpoint");
}

int EmulatedUsbBackend::bulk_read(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeout_ms) {
  return keep_error(handle_of(handle)->board->bulk_read(endpoint, bytes, size, timeout_ms),
                    "error reading from bulk endpoint");
}

int EmulatedUsbBackend::close(usb_dev_handle *handle) {
  // Deleting the handle releases its share of the board; close always returns 0.
  delete handle_of(handle);
  QMutexLocker locker(&m_lock);
  --m_open;
  return 0;
}

int EmulatedUsbBackend::open_handles() {
  QMutexLocker locker(&m_lock);
  return m_open;
}

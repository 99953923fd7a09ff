#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>

#include "UsbBackend.h"

class EmulatedUsbBoard;

// The USB backend of emulated boards: a path opens the board attached under
// it; transfers go to the board. A handle keeps its board alive, so a board
// that left answers its old handles with "No such device".
class EmulatedUsbBackend : public platform::UsbBackend {
 public:
  // Puts a board under its path (replacing one that left from there).
  void attach(const std::shared_ptr<EmulatedUsbBoard> &board);
  // Takes the board away from its path, if it is still the one there.
  void detach(const EmulatedUsbBoard *board);

  usb_dev_handle *open_by_path(const char *path) override;
  int claim_interface(usb_dev_handle *handle, int interface) override;
  int control_msg(usb_dev_handle *handle, int request_type, int request, int value, int index, char *bytes,
                  int size, int timeout_ms) override;
  int bulk_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size, int timeout_ms) override;
  int bulk_read(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeout_ms) override;
  int close(usb_dev_handle *handle) override;
  QByteArray strerror() override;

  // Handles opened and not yet closed.
  int open_handles();

 private:
  int keep_error(int result, const char *what);

  QMutex m_lock;
  QHash<QString, std::shared_ptr<EmulatedUsbBoard>> m_boards;
  QByteArray m_error;
  int m_open = 0;
};

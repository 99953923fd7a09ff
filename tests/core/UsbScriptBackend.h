#pragma once

// A USB backend for protocol tests: it records every call with its bytes and
// answers as the test says (by default every transfer moves all its bytes and
// every acknowledgement is status 0).
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstring>
#include <functional>

#include "UsbBackend.h"

struct UsbCall {
  char kind = 'c';  // 'c' control, 'w' bulk write, 'r' bulk read
  int type = 0;     // control: request type
  int request = -1;
  int value = 0;
  int index = 0;
  int endpoint = 0;
  int size = 0;
  int timeout = 0;
  QByteArray data;  // bytes the host sent
};

class UsbScriptBackend : public platform::UsbBackend {
 public:
  // Answers a call: fills `bytes` for inbound transfers and returns the
  // transfer's result. Unset: the default answers.
  std::function<int(const UsbCall &, char *bytes)> answer;
  bool open_ok = true;

  UsbScriptBackend() { platform::set_usb_backend(this); }
  ~UsbScriptBackend() override { platform::set_usb_backend(nullptr); }

  QList<UsbCall> calls() {
    QMutexLocker locker(&m_lock);
    return m_calls;
  }
  void clear() {
    QMutexLocker locker(&m_lock);
    m_calls.clear();
  }
  // The control requests, by number, in order.
  QList<int> requests() {
    QList<int> out;
    for (const UsbCall &c : calls()) out << (c.kind == 'c' ? c.request : (c.kind == 'w' ? 'W' : 'R'));
    return out;
  }

  static void put32(char *p, qint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = char(quint8(quint32(v) >> (8 * i)));
  }

  static int default_answer(const UsbCall &c, char *bytes) {
    if (c.kind == 'c' && c.type == 0xC0) {
      if (bytes == nullptr) return c.size;
      if (c.request == 16 && c.size == 4) {
        put32(bytes, 0);
        return 4;
      }
      std::memset(bytes, 'x', size_t(c.size));
      return c.size;
    }
    if (c.kind == 'r' && bytes != nullptr) std::memset(bytes, 'r', size_t(c.size));
    return c.size;
  }

  usb_dev_handle *open_by_path(const char *path) override {
    opened_path = path != nullptr ? QByteArray(path) : QByteArray();
    return open_ok ? reinterpret_cast<usb_dev_handle *>(&m_fake) : nullptr;
  }
  int claim_interface(usb_dev_handle *, int interface) override {
    claimed = interface;
    return 0;
  }
  int control_msg(usb_dev_handle *, int type, int request, int value, int index, char *bytes, int size,
                  int timeout) override {
    UsbCall c;
    c.kind = 'c';
    c.type = type;
    c.request = request;
    c.value = value;
    c.index = index;
    c.size = size;
    c.timeout = timeout;
    if (type == 0x40 && bytes != nullptr) c.data = QByteArray(bytes, size);
    return run(c, bytes);
  }
  int bulk_write(usb_dev_handle *, int endpoint, const char *bytes, int size, int timeout) override {
    UsbCall c;
    c.kind = 'w';
    c.endpoint = endpoint;
    c.size = size;
    c.timeout = timeout;
    c.data = QByteArray(bytes, size);
    return run(c, nullptr);
  }
  int bulk_read(usb_dev_handle *, int endpoint, char *bytes, int size, int timeout) override {
    UsbCall c;
    c.kind = 'r';
    c.endpoint = endpoint;
    c.size = size;
    c.timeout = timeout;
    return run(c, bytes);
  }
  int close(usb_dev_handle *) override {
    ++closed;
    return 0;
  }
  QByteArray strerror() override { return "scripted error"; }

  QByteArray opened_path;
  int claimed = -1;
  int closed = 0;

 private:
  int run(const UsbCall &c, char *bytes) {
    {
      QMutexLocker locker(&m_lock);
      m_calls.append(c);
    }
    return answer ? answer(c, bytes) : default_answer(c, bytes);
  }

  QMutex m_lock;
  QList<UsbCall> m_calls;
  int m_fake = 0;
};

// CRC-32 with the reflected polynomial 0xEDB88320, register preset to
// 0xFFFFFFFF, no final inversion, worked out bit by bit.
inline quint32 reference_crc(const QByteArray &data) {
  quint32 crc = 0xFFFFFFFFu;
  for (char ch : data) {
    crc ^= quint8(ch);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Little-endian bytes of a value, for expected blocks.
inline QByteArray le(quint64 value, int width) {
  QByteArray out;
  for (int i = 0; i < width; ++i) out.append(char(quint8(value >> (8 * i))));
  return out;
}

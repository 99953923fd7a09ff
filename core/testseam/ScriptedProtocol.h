/*
 * Declares the protocol object that a ScriptedListener hands to the controller for one scripted
 * board. Every transfer, command and query override returns 0 and leaves its buffers untouched.
 * is_valid is always true and is_adb_device always false. The board copy carries the script to
 * whoever holds the protocol, and listener() leads back to the listener for request_removal.
 */
#pragma once

#include <QPointer>

#include "IProtocol.h"
#include "ScriptedBoard.h"
#include "ScriptedListener.h"


// The protocol object of a scripted test board: it carries the board's
// script and answers every board operation with success without a board.
class ScriptedProtocol : public IProtocol {
 public:
  ScriptedProtocol(const ScriptedBoard &board, ScriptedListener *listener);

  const ScriptedBoard &board() const { return m_board; }
  // Null once the listener is destroyed, because the QPointer clears itself.
  ScriptedListener *listener() const { return m_listener.data(); }
  IDevice *device() const { return m_device; }

  // Only stores the pointer; the protocol does not own or delete the device.
  void set_device(IDevice *device) override { m_device = device; }
  bool is_valid() override { return true; }
  int send_stage1_global_info(const unsigned char *, int, quint32, bool) override { return 0; }
  int run_stage1_firmware(const unsigned char *, int, quint32, int, bool, bool) override { return 0; }
  int run_stage2_firmware(const unsigned char *, int, quint32, bool, bool) override { return 0; }
  int stage2_init(int, int, const StopFlag *) override { return 0; }
  int stage2_write(const unsigned char *, quint64, quint64, quint64, quint32, const StopFlag *, int, int,
                   bool) override {
    return 0;
  }
  int stage2_read(unsigned char *, quint64, quint64 *, quint64, quint64, quint32, const StopFlag *) override {
    return 0;
  }
  int send_cmd_reboot() override { return 0; }
  int send_cmd_poweroff() override { return 0; }
  int send_cmd_sync_time() override { return 0; }
  int stage2_send_cmd_config(bool, bool, const unsigned char *, quint32, const StopFlag *) override { return 0; }
  int stage2_get_cpu_info(char *, int) override { return 0; }
  int stage2_send_file_length(quint64) override { return 0; }
  int get_flash_info(unsigned char *) override { return 0; }
  int send_cmd_bootrom(quint32, quint32, unsigned char *) override { return 0; }
  int send_security_start(const StopFlag *) override { return 0; }
  int send_security_en(const unsigned char *, const StopFlag *) override { return 0; }
  int send_security_rckey(const StopFlag *) override { return 0; }
  int send_security_burn_en(const StopFlag *) override { return 0; }
  int get_cpu_info(char *, int) override { return 0; }
  bool is_adb_device() override { return false; }

 private:
  // Copied at construction, so later changes to the listener's list do not reach this protocol.
  ScriptedBoard m_board;
  QPointer<ScriptedListener> m_listener;
  IDevice *m_device = nullptr;
};

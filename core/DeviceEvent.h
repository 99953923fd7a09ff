#pragma once

// The numbers in the fourth field of a wire line. Events go from the core to
// the front-end, commands from the front-end to the core; 9 and 10 are used
// both ways.
enum DeviceEvent : int {
  CMD_START = 0,
  CMD_STOP = 1,
  EVENT_STOPPED = 2,
  EVENT_DEVICE_ADD = 4,
  EVENT_DEVICE_DEL = 5,
  EVENT_PROGRESS = 6,
  EVENT_STATUS = 7,
  EVENT_FINISH = 8,
  EVENT_INPUT = 9,
  CMD_INPUT_REPLY = 9,
  EVENT_SCANNER = 10,
  CMD_SCANNER_REPLY = 10,
  CMD_SET_PATH = 11,
  EVENT_FLASH_NAME = 12,
};

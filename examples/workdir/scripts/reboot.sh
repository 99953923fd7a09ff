#!/bin/sh
# Pushed to a board by the ADB erase path and started there: gives the tool
# time to disconnect, then restarts the board so it comes up in boot mode.
sleep 1
sync
reboot -f

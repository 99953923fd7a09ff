#!/bin/sh
# A stand-in for the ADB tool in tests: it plays one board that runs a
# system. Its state is the folder named by the environment variable
# FAKE_ADB_BOARD:
#
#   calls      every run, one line each, the arguments separated by tabs
#   devices    what "devices" prints (absent: one board listed)
#   devices.once  what the next "devices" prints, once, in place of the above
#   hang       a command word that never ends ("devices", "pull", "push",
#              or the first word of a shell command such as "dd")
#   fail       a command word that ends with exit code 1
#   fs/        the board's files, for push and pull
#   erased     written by the dd command with its arguments
#   rebooted   written when /tmp/reboot.sh is started
board="$FAKE_ADB_BOARD"
fs="$board/fs"

line=""
for arg in "$@"; do
  if [ -z "$line" ]; then line="$arg"; else line="$line	$arg"; fi
done
printf '%s\n' "$line" >> "$board/calls"

[ $# -gt 0 ] || exit 1
word="$1"
if [ "$1" = shell ] && [ $# -gt 1 ]; then word="$2"; fi
state() { [ -f "$board/$1" ] && cat "$board/$1"; }
if [ "$(state hang)" = "$word" ]; then exec sleep 3600; fi
if [ "$(state fail)" = "$word" ]; then echo "error: $word failed" >&2; exit 1; fi

case "$1" in
  devices)
    if [ -f "$board/devices.once" ]; then
      cat "$board/devices.once"
      rm -f "$board/devices.once"
    elif [ -f "$board/devices" ]; then
      cat "$board/devices"
    else
      printf 'List of devices attached\nFAKE0001\tdevice\n\n'
    fi
    ;;
  pull)
    [ $# -eq 3 ] || exit 1
    if [ ! -f "$fs$2" ]; then
      echo "adb: error: failed to stat remote object '$2': No such file or directory" >&2
      exit 1
    fi
    cp "$fs$2" "$3"
    ;;
  push)
    [ $# -eq 3 ] && [ -f "$2" ] || exit 1
    target="$fs$3"
    if [ "$3" = /tmp ] || [ -d "$target" ]; then target="$target/$(basename "$2")"; fi
    mkdir -p "$(dirname "$target")" && cp "$2" "$target"
    ;;
  shell)
    case "$2" in
      dd) shift 2; echo "$*" > "$board/erased" ;;
      setsid)
        [ "$3" = /tmp/reboot.sh ] && [ -f "$fs/tmp/reboot.sh" ] || exit 127
        echo yes > "$board/rebooted"
        ;;
      sync|chmod) ;;
      *) exit 127 ;;
    esac
    ;;
  *) exit 1 ;;
esac

#!/usr/bin/env python3
"""Runs a program where a shell's command line would run it, and keeps its
end for a test: writes the program's process id to PIDFILE once it runs and
its exit status (negative: the signal that ended it) to STATUSFILE once it
ended. The program starts with the default actions of Ctrl-C, SIGTERM,
hang-ups and SIGPIPE, as from the shell; this keeper ignores the first
three, so that it outlives the terminal that closes and the Ctrl-C that
ends the program, and it writes nothing to its outputs.

usage: keep_status.py PIDFILE STATUSFILE PROGRAM [ARGUMENT]...
"""

import os
import signal
import subprocess
import sys

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def write(path, value):
    """Writes `value` to `path` whole: a reader sees the file only once it
    holds it."""
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write("%d\n" % value)
    os.rename(path + ".part", path)


def defaults():
    for sig in SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    pid_file, status_file, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
    for sig in SIGNALS:
        signal.signal(sig, signal.SIG_IGN)
    # restore_signals (the default) gives the program SIGPIPE's default
    # action back, which Python ignores.
    child = subprocess.Popen(argv, preexec_fn=defaults)
    write(pid_file, child.pid)
    write(status_file, child.wait())


if __name__ == "__main__":
    main()

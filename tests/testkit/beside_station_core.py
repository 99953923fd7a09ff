#!/usr/bin/env python3
"""Runs test programs beside what a station's core holds on the machine: the
shipping core's single-instance key (held by instance_helper through the
same lock file the core takes) and its front-end port (a listening socket).
Either may be held already, by a core running on the machine or by another
run of this check: it then stays with that holder, which serves as well.
Every program must pass all the same, since every test takes keys and ports
of its own.

The key and the port are held only while the programs run (seconds): a
shipping core started on this machine meanwhile ends with its "another
kilnar_core is running" warning.

usage: beside_station_core.py HELPER PORT -- PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
"""

import errno
import socket
import subprocess
import sys
import time


def hold_port(port):
    """A socket listening on 127.0.0.1:port, or None when another holds it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        s.listen(1)
        return s
    except OSError as e:
        s.close()
        if e.errno != errno.EADDRINUSE:
            raise
        return None


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        sys.exit(__doc__)
    helper, port = argv[1], int(argv[2])
    programs, current = [], None
    for arg in argv[3:]:
        if arg == "--":
            current = []
            programs.append(current)
        else:
            current.append(arg)
    if not all(programs):
        sys.exit(__doc__)

    holder = subprocess.Popen([helper, "core"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    listener = None
    failed = []
    try:
        answer = holder.stdout.readline().strip().decode()
        # "refused": another process holds the key (a station's core, or
        # this check in another run of the suite).
        if answer not in ("held", "refused"):
            sys.exit("instance_helper core answered %r" % answer)
        listener = hold_port(port)
        print("the shipping core's key: %s; port %d: %s" %
              ("held by this check" if answer == "held" else "held by another process", port,
               "held by this check" if listener else "held by another process"), flush=True)
        for program in programs:
            started = time.monotonic()
            rc = subprocess.run(program).returncode
            print("%s: exit %d after %.1f s" % (" ".join(program), rc, time.monotonic() - started), flush=True)
            if rc != 0:
                failed.append(program[0])
    finally:
        if listener:
            listener.close()
        holder.stdin.close()
        holder.wait(30)
        holder.stdout.close()
    if failed:
        sys.exit("failed beside a station's core: " + ", ".join(failed))


if __name__ == "__main__":
    main(sys.argv)

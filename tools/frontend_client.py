#!/usr/bin/env python3
"""A small front-end for the burning core, for tests and for trying the core
by hand.

It connects to the core's TCP link, runs a script of commands, prints every
line the core sends (one per line, without its ";"), answers the core's value
requests (event 9: typed input, event 10: scanned value) from answers the
script queued, and exits with a status:

    0  the script ran to its end
    1  an "expect" saw no matching line in time
    2  no connection could be made
    3  the core closed the connection while the script still ran
    4  a bad script line

Script lines (from --script FILE, or "-e LINE" options, in order; "#" starts
a comment):

    send LINE          send a wire line as it is, e.g. "send 0:0:0:0:;"
    start | stop       send the start or stop command
    setpath DIR        send the set-path command with DIR
    expect REGEX       wait until a received line that no earlier expect
                       took matches (re.search) and take it; lines of
                       different boards may come in any order, so an expect
                       may match a line that came before the previous one's;
                       --timeout seconds at most
    input VALUE        queue an answer for the next input request
    scanner VALUE      queue an answer for the next scanner request
                       ({slot}, {id} and {arg} in VALUE are replaced by the
                       request's fields)
    batch N            answer only once N requests wait, all in one write
                       (requests are answered in the order they came; one
                       whose kind has no queued answer keeps waiting)
    sleep SECONDS      keep receiving and answering for that long
    close              close the connection and end the script

Without "close" the client closes the connection after the last line, which
ends a core running in front-end mode.
"""

import argparse
import re
import select
import socket
import sys
import time


class Client:
    def __init__(self, sock, timeout, out):
        self.sock = sock
        self.timeout = timeout
        self.out = out
        self.pending = b""
        self.lines = []       # every line received
        self.taken = set()    # indexes of lines an expect matched
        self.answers = {9: [], 10: []}
        self.requests = []    # (event, id, slot, arg) waiting for an answer
        self.batch = 1
        self.closed = False

    def send(self, text):
        self.sock.sendall(text.encode("utf-8"))

    def pump(self, wait):
        """Receives for up to `wait` seconds (one select round)."""
        if self.closed:
            time.sleep(wait)
            return
        ready, _, _ = select.select([self.sock], [], [], wait)
        if not ready:
            return
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
            return
        self.pending += data
        while b";" in self.pending:
            raw, self.pending = self.pending.split(b";", 1)
            line = raw.decode("utf-8", errors="replace")
            self.lines.append(line)
            print(line, file=self.out, flush=True)
            fields = line.split(":", 4)
            if len(fields) == 5 and fields[3] in ("9", "10"):
                try:
                    self.requests.append((int(fields[3]), int(fields[0]), int(fields[1]), int(fields[2])))
                except ValueError:
                    pass
        self.answer()

    def answer(self):
        """Answers waiting requests in their order, once enough wait."""
        if len(self.requests) < self.batch:
            return
        out = ""
        waiting = []
        for event, rid, slot, arg in self.requests:
            if not self.answers[event]:
                waiting.append((event, rid, slot, arg))
                continue
            value = self.answers[event].pop(0)
            value = value.replace("{slot}", str(slot)).replace("{id}", str(rid)).replace("{arg}", str(arg))
            out += "0:0:0:%d:%s;" % (event, value)
        self.requests = waiting
        if out:
            self.send(out)

    def expect(self, pattern):
        regex = re.compile(pattern)
        deadline = time.monotonic() + self.timeout
        while True:
            for i, line in enumerate(self.lines):
                if i not in self.taken and regex.search(line):
                    self.taken.add(i)
                    return True
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                return False
            self.pump(min(left, 0.05))


def connect(host, port, wait):
    deadline = time.monotonic() + wait
    while True:
        try:
            return socket.create_connection((host, port), timeout=1.0)
        except OSError:
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)


def run(script, args):
    sock = connect(args.host, args.port, args.connect_timeout)
    if sock is None:
        print("frontend_client: cannot connect to %s:%d (is a core running in front-end mode, e.g. \"kilnar_core frontend\"?)" % (args.host, args.port), file=sys.stderr)
        return 2
    sock.settimeout(None)
    client = Client(sock, args.timeout, sys.stdout)
    status = 0
    try:
        for number, raw in enumerate(script, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            if word == "send":
                client.send(rest)
            elif word == "start":
                client.send("0:0:0:0:;")
            elif word == "stop":
                client.send("0:0:0:1:;")
            elif word == "setpath":
                client.send("0:0:0:11:%s;" % rest)
            elif word == "expect":
                if not client.expect(rest):
                    print("frontend_client: no line matched %r (line %d)" % (rest, number), file=sys.stderr)
                    return 1
            elif word in ("input", "scanner"):
                client.answers[9 if word == "input" else 10].append(rest)
                client.answer()
            elif word == "batch":
                client.batch = max(1, int(rest))
                client.answer()
            elif word == "sleep":
                end = time.monotonic() + float(rest)
                while time.monotonic() < end:
                    client.pump(min(0.05, max(0.0, end - time.monotonic())))
            elif word == "close":
                break
            else:
                print("frontend_client: bad script line %d: %r" % (number, line), file=sys.stderr)
                return 4
            if client.closed and word != "expect":
                print("frontend_client: the core closed the connection", file=sys.stderr)
                return 3
    finally:
        sock.close()
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=60100)
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds an expect waits")
    parser.add_argument("--connect-timeout", type=float, default=10.0,
                        help="seconds to keep trying to connect")
    parser.add_argument("--script", help="file with script lines")
    parser.add_argument("-e", dest="lines", action="append", default=[], help="one script line")
    args = parser.parse_args()
    script = []
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script.extend(f.read().splitlines())
    script.extend(args.lines)
    sys.exit(run(script, args))


if __name__ == "__main__":
    main()

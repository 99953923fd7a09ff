#!/usr/bin/env python3
"""The burn counts of [info] (`count`, `complete`) with the real core (its
test build) in front-end mode burning emulated USB boards while another
program holds the station lock (`.station.lock`, taken here with flock):

- Boards that complete while the lock is held are counted as completed
  once it is let go, although each board reboots and leaves after its burn:
  after the core ends, `complete` grew by the number of successes reported
  and `count` by the number of burns.
- A stop while the boards' counts wait for the lock is answered while the
  lock is still held, with one line per file for what it left owed,
  however many boards stopped and however often the counts' writer tries
  again, and one more line once it is written. The counts it left owed are
  written as soon as the lock is free, with no later board; when the core is ended by
  SIGTERM, Ctrl-C (SIGINT) or SIGHUP it writes them before it ends, with
  the signal's exit status; when the lock stays held past the core's wait,
  the core names what it could not write in one line per file.
- Counts owed to the board file of a work directory that the front-end
  then leaves (set-path) are written under that work directory's station
  lock: another program of that station that holds it and writes the file
  back loses none of them.
- A SIGINT that the core was started ignoring (a background job of a
  script) stays ignored.
- ConsoleEnds: the console core (no argument) started from an interactive
  shell in a pseudo-terminal with its output piped into `tee`, as an
  operator who keeps a log runs it, its one board's count left owed while
  the lock is held and the board waiting for a typed value. Ended by
  Ctrl-C or by the terminal closing, also once `tee` has ended, or by a
  hang-up that comes twice, it writes the owed count and ends by that
  signal: a write nobody reads and a repeated hang-up never end it first.
  SIGTERM after a hang-up still ends it at once.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository, for the sample work
directory).
"""

import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import sys
import threading
import time
import unittest

TESTKIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit")
sys.path.insert(0, TESTKIT)
import core_launch  # noqa: E402
from core_case import CoreCase, wait_until  # noqa: E402
from station_programs import (CORE, FLASH, board_without_policies, copy_sample_workdir,  # noqa: E402
                              exit_unless_set, policy_groups)

NOT_WRITTEN = re.compile(r"The counts \[info\] count \+(\d+), complete \+(\d+) of (.*) were not written before the end")


def counts(path):
    """The [info] count and complete of the board file at `path`."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    info = re.search(r"(?ms)^\[info\]\n(.*?)(?=^\[|\Z)", text).group(1)
    return tuple(int(re.search(r"(?m)^%s=(-?\d+)$" % key, info).group(1)) for key in ("count", "complete"))


class StationLock:
    """The station lock of a work directory, held by this test as another
    program of the station would hold it."""

    def __init__(self, work):
        self.fd = os.open(os.path.join(work, ".station.lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class CountCase(CoreCase):
    prefix = "kilnar_burn_counts_"

    def setUp(self):
        super().setUp()
        self.locks = []

    def tearDown(self):
        for lock in self.locks:
            lock.release()
        super().tearDown()

    def hold(self, work):
        lock = StationLock(work)
        self.locks.append(lock)
        return lock


class CompletedCounts(CountCase):
    def test_boards_that_complete_while_the_lock_is_held_are_counted_as_completed(self):
        work = os.path.join(self.root, "work")
        path = copy_sample_workdir(work)
        # One typed value per board: boards take typed values in turn, so
        # each board's burn ends only once the test answered it.
        text = board_without_policies(path).rstrip("\n") + "\n" + policy_groups([("note", 1, "0x7F8000", "")])
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.assertEqual(counts(path), (0, 0))
        boards = 3
        name = "completed"
        core, client = self.start_core(work, name, ";".join("1-%d,flash=%s" % (p + 1, FLASH) for p in range(boards)))
        client.send("0:0:0:0:;")
        # Every board has counted its burn (before its items) and the first
        # asks for its value: the others wait for their turn at the value.
        self.assertTrue(client.expect(r"^\d+:\d+:-?\d+:9:"), self.stderr(name)[-3000:])
        self.assertTrue(wait_until(lambda: counts(path)[0] == boards), self.stderr(name)[-3000:])

        lock = self.hold(work)
        requests = []
        for turn in range(boards):
            if turn > 0:
                self.assertTrue(client.expect(r"^\d+:\d+:-?\d+:9:"), self.stderr(name)[-3000:])
            (request,) = [l for l in client.lines if l.split(":")[3:4] == ["9"] and l not in requests]
            requests.append(request)
            board = ":".join(request.split(":")[:2])
            client.send("0:0:0:9:value%d;" % turn)
            # The item is written: what follows is the end of the burn,
            # whose count waits for the lock.
            self.assertTrue(client.expect(r"^%s:0:6:100$" % board), self.stderr(name)[-3000:])
        # The lock is held a second more: a board whose reboot came before
        # its count would leave meanwhile (about 200 ms after the reboot) and
        # its removal would stop the count's wait. Each board reboots only
        # once its count is written, so none leaves before the lock is let
        # go, and every count is written then.
        time.sleep(1.0)
        self.assertEqual([l for l in client.lines if l.split(":")[3:4] == ["5"]], [], "a board left before its count")
        lock.release()
        for _ in range(boards):
            self.assertTrue(client.expect(r"^\d+:\d+:-?\d+:8:"), self.stderr(name)[-3000:])
        client.sock.close()
        self.assertEqual(self.ended(core, name), 0, self.stderr(name)[-3000:])

        successes = len([l for l in client.lines if re.match(r"^\d+:\d+:0:8:0$", l)])
        self.assertEqual(successes, boards, "\n".join(client.lines))
        self.assertEqual(counts(path), (boards, successes), self.stderr(name)[-3000:])
        self.assertNotIn("were not written", self.stderr(name))


class StoppedCounts(CountCase):
    """Two boards reach their burn count while another program holds the
    station lock; the stop is answered with the lock still held."""

    def stop_while_the_counts_wait(self, name, env=None, preexec=None, boards=2):
        work = os.path.join(self.root, name)
        path = copy_sample_workdir(work)
        self.assertEqual(counts(path), (0, 0))
        lock = self.hold(work)
        core, client = self.start_core(work, name, ";".join("1-%d,flash=%s" % (p + 1, FLASH) for p in range(boards)),
                                       env, preexec)
        client.send("0:0:0:0:;")
        # The second stage is ready (progress 100 of the boot) just before
        # the board is counted.
        for _ in range(boards):
            self.assertTrue(client.expect(r"^\d+:\d+:-1:6:100$"), self.stderr(name)[-3000:])
        client.send("0:0:0:1:;")
        self.assertTrue(client.expect(r"^0:0:0:2:2$"), self.stderr(name)[-3000:])
        self.assertEqual(counts(path), (0, 0))
        return path, core, client, lock

    def test_a_stop_of_several_boards_names_what_it_left_owed_once_per_file_and_once_when_it_is_written(self):
        name = "once"
        path, core, client, lock = self.stop_while_the_counts_wait(name, boards=4)
        # The stop was answered: every board's count has given up its wait.
        owed = [l for l in self.stderr(name).splitlines() if "Could not write the counter" in l]
        self.assertEqual(len(owed), 1, "\n".join(owed))
        self.assertIn("Could not write the counter [info] count (+4) to %s: stopped while waiting for its turn" % path,
                      owed[0])
        self.assertNotIn("the next write adds it", owed[0])
        # The writer of owed counts tries again about once a second meanwhile
        # and fails for another reason (the lock is held): nothing new is owed.
        time.sleep(2.5)
        lock.release()
        written = "The owed counter [info] count (+4) is written to %s" % path
        self.assertTrue(wait_until(lambda: written in self.stderr(name)), self.stderr(name)[-3000:])
        self.assertEqual(counts(path), (4, 0))
        client.sock.close()
        self.assertEqual(self.ended(core, name), 0, self.stderr(name)[-3000:])
        lines = [l for l in self.stderr(name).splitlines() if "Could not write the counter" in l or written in l]
        self.assertEqual(len(lines), 2, "\n".join(lines))

    def test_counts_owed_to_a_work_directory_left_are_written_under_its_station_lock(self):
        name = "left"
        path, core, client, lock = self.stop_while_the_counts_wait(name)
        # The other program of the station read the board file under the
        # lock it holds, and writes its edit back before it lets go.
        with open(path, encoding="utf-8") as f:
            read = f.read()
        other = os.path.join(self.root, "other")
        copy_sample_workdir(other)
        client.send("0:0:0:11:%s;" % other)
        self.assertTrue(wait_until(lambda: ("0:0:0:11:%s" % other) in self.stderr(name)), self.stderr(name)[-3000:])
        # The core works in the other directory at once; the writer of owed
        # counts tries again about once a second: the board file is not
        # written while its station's lock is held.
        deadline = time.monotonic() + 3.0
        while time.monotonic() < deadline:
            self.assertEqual(counts(path), (0, 0), "written while its station's lock was held")
            time.sleep(0.05)
        with open(path, "w", encoding="utf-8") as f:
            f.write(read.replace("[info]\n", "[info]\nedited=1\n", 1))
        lock.release()
        self.assertTrue(wait_until(lambda: counts(path) == (2, 0)), self.stderr(name)[-3000:])
        with open(path, encoding="utf-8") as f:
            self.assertIn("edited=1", f.read())
        client.sock.close()
        self.assertEqual(self.ended(core, name), 0, self.stderr(name)[-3000:])
        self.assertNotIn("were not written", self.stderr(name))

    def test_counts_a_stop_left_owed_are_written_once_the_lock_is_free(self):
        name = "owed"
        path, core, client, lock = self.stop_while_the_counts_wait(name)
        lock.release()
        # No other board comes: the core writes them while it runs.
        self.assertTrue(wait_until(lambda: counts(path) == (2, 0)), self.stderr(name)[-3000:])
        self.assertIsNone(core.poll())
        client.sock.close()
        self.assertEqual(self.ended(core, name), 0, self.stderr(name)[-3000:])
        self.assertEqual(counts(path), (2, 0))
        self.assertNotIn("were not written", self.stderr(name))

    def test_a_signal_ends_the_core_once_the_owed_counts_are_written(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                name = "signal-" + sig.name
                # Started as from a shell in the foreground: Ctrl-C reaches it.
                path, core, client, lock = self.stop_while_the_counts_wait(
                    name, preexec=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                core.send_signal(sig)
                lock.release()
                self.assertEqual(self.ended(core, name), -sig, self.stderr(name)[-3000:])
                self.assertEqual(counts(path), (2, 0), self.stderr(name)[-3000:])
                self.assertNotIn("were not written", self.stderr(name))

    def test_counts_still_owed_at_the_end_are_named_once_per_file(self):
        name = "unwritten"
        env = dict(os.environ, KILNAR_TEST_COUNTER_WAIT_MS="300")
        path, core, client, lock = self.stop_while_the_counts_wait(name, env)
        client.sock.close()
        self.assertEqual(self.ended(core, name), 0, self.stderr(name)[-3000:])
        lock.release()
        self.assertEqual(counts(path), (0, 0))
        named = [m.groups() for m in NOT_WRITTEN.finditer(self.stderr(name))]
        self.assertEqual(named, [("2", "0", path)], self.stderr(name)[-3000:])


class Terminal:
    """An interactive shell in a pseudo-terminal of its own. What the
    terminal shows is read all the time, as a terminal window does: a full
    terminal would hold up the programs that write to it."""

    def __init__(self, cwd, env):
        shell = shutil.which("bash")
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execve(shell, [shell, "--norc", "--noprofile", "-i"], env)
            finally:
                os._exit(127)
        self.reading = True
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        while self.reading:
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return

    def type(self, text):
        os.write(self.master, text.encode())

    def close(self):
        """Closes the terminal, as its window closing does: the shell gets a
        hang-up, passes it on to its job and ends."""
        if self.master is None:
            return
        self.reading = False
        self.reader.join()
        os.close(self.master)
        self.master = None

    def end(self):
        """Closes the terminal and waits for the shell to end."""
        self.close()
        if self.pid is None:
            return
        if not wait_until(lambda: os.waitpid(self.pid, os.WNOHANG)[0] != 0, 30):
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        self.pid = None


def alive(pid):
    """Whether the process runs (not ended, not a zombie)."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def taken(pid, sig):
    """Whether no `sig` waits to be delivered to the process any more: it
    ran the signal's handler or its default action."""
    try:
        with open("/proc/%d/status" % pid, encoding="utf-8") as f:
            status = f.read()
    except FileNotFoundError:
        return True
    pending = re.findall(r"(?m)^(?:ShdPnd|SigPnd):\s*([0-9a-f]+)$", status)
    return not alive(pid) or all(int(mask, 16) & (1 << (sig - 1)) == 0 for mask in pending)


def read_number(path):
    try:
        with open(path, encoding="utf-8") as f:
            return int(f.read())
    except FileNotFoundError:
        return None


@unittest.skipUnless(shutil.which("bash"), "needs bash for an interactive shell")
class ConsoleEnds(CountCase):
    """`kilnar_core_test 2>&1 | tee run.log` typed into an interactive
    shell in a pseudo-terminal, on one emulated board. The station lock is
    held from the start, so the board's count of its burn gives up its
    short wait and stays owed; the board then waits for a typed value. The
    end waits up to 15 s for the lock, which the test lets go once what the
    row does has happened."""

    def start_console(self, name):
        work = os.path.join(self.root, name)
        path = copy_sample_workdir(work)
        text = board_without_policies(path).rstrip("\n") + "\n" + policy_groups([("note", 1, "0x7F8000", "")])
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        lock = self.hold(work)
        env = core_launch.core_environment()
        env.update(KILNAR_EMULATED_USB_BOARDS="1-1,flash=%s" % FLASH,
                   KILNAR_EMULATED_USB_RECORD=os.path.join(self.root, name + "-records"),
                   KILNAR_TEST_COUNTER_WAIT_MS="300", KILNAR_TEST_END_COUNTER_WAIT_MS="15000",
                   HISTFILE=os.path.join(self.root, name + ".history"), PS1="$ ", TERM="dumb")
        files = {k: os.path.join(self.root, "%s.%s" % (name, k)) for k in ("pid", "status", "tee", "log")}
        terminal = Terminal(work, env)
        self.addCleanup(terminal.end)
        terminal.type("%s %s %s %s %s 2>&1 | sh -c %s\n" % (
            shlex.quote(sys.executable), shlex.quote(os.path.join(TESTKIT, "keep_status.py")),
            shlex.quote(files["pid"]), shlex.quote(files["status"]), shlex.quote(CORE),
            shlex.quote("echo $$ > %s; exec tee %s" % (shlex.quote(files["tee"]), shlex.quote(files["log"])))))
        log = lambda: self.read(files["log"])  # noqa: E731
        self.assertTrue(wait_until(lambda: read_number(files["pid"]) and read_number(files["tee"])), log())
        core, tee = read_number(files["pid"]), read_number(files["tee"])

        def kill_left():
            for pid in (core, tee):
                if read_number(files["status"]) is None and alive(pid):
                    os.kill(pid, signal.SIGKILL)
        self.addCleanup(kill_left)
        self.assertTrue(wait_until(lambda: "input_policy(device" in log()), log())
        self.assertIn("Could not write the counter [info] count (+1) to %s" % path, log())
        self.assertEqual(counts(path), (0, 0))
        return path, lock, terminal, core, tee, files

    def read(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_the_end_writes_the_owed_count_whatever_ends_the_pipe_and_however_often_the_terminal_hangs_up(self):
        def ctrl_c(terminal, core, tee, ending):
            terminal.type("\x03")

        def tee_first(terminal, core, tee, ending):
            # The same Ctrl-C ends both; here `tee` surely ends first.
            os.kill(tee, signal.SIGINT)
            self.assertTrue(wait_until(lambda: not alive(tee)))
            terminal.type("\x03")

        def close(terminal, core, tee, ending):
            terminal.close()

        def hang_up_twice(terminal, core, tee, ending):
            # What a closing terminal may send: the second hang-up comes
            # once the first has begun the end.
            os.kill(core, signal.SIGHUP)
            self.assertTrue(wait_until(ending), "the end did not begin")
            os.kill(core, signal.SIGHUP)
            self.assertTrue(wait_until(lambda: taken(core, signal.SIGHUP)))

        def hang_up_then_sigterm(terminal, core, tee, ending):
            os.kill(core, signal.SIGHUP)
            self.assertTrue(wait_until(ending), "the end did not begin")
            os.kill(core, signal.SIGTERM)

        rows = [
            # (what ends the core, its exit status, the counts afterwards)
            ("Ctrl-C", ctrl_c, -signal.SIGINT, (1, 0)),
            ("Ctrl-C once tee ended", tee_first, -signal.SIGINT, (1, 0)),
            ("the terminal closes", close, -signal.SIGHUP, (1, 0)),
            ("two hang-ups", hang_up_twice, -signal.SIGHUP, (1, 0)),
            # An operator who insists: the end is cut short, the count lost.
            ("a hang-up, then SIGTERM", hang_up_then_sigterm, -signal.SIGTERM, (0, 0)),
        ]
        for n, (what, end, status, written) in enumerate(rows):
            with self.subTest(end=what):
                name = "console%d" % n
                path, lock, terminal, core, tee, files = self.start_console(name)
                log = lambda: self.read(files["log"])  # noqa: E731
                # The first thing the end writes.
                ending = lambda: re.search(r"(?m)^Device\d+ del$", log())  # noqa: E731
                end(terminal, core, tee, ending)
                if written != (0, 0):
                    lock.release()
                self.assertTrue(wait_until(lambda: read_number(files["status"]) is not None), log()[-3000:])
                lock.release()
                self.assertEqual(read_number(files["status"]), status, log()[-3000:])
                self.assertEqual(counts(path), written, log()[-3000:])
                terminal.end()


class Signals(CountCase):
    def test_sigint_ignored_at_the_start_stays_ignored(self):
        work = os.path.join(self.root, "work")
        copy_sample_workdir(work)
        name = "ignored"
        core, client = self.start_core(work, name, "1-1,flash=%s" % FLASH, preexec=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        core.send_signal(signal.SIGINT)
        # Handled, the signal would end the core with its own status.
        client.sock.close()
        self.assertEqual(self.ended(core, name), 0, self.stderr(name)[-3000:])


if __name__ == "__main__":
    exit_unless_set("KILNAR_CORE", "KILNAR_CLIENT", "KILNAR_SOURCE_DIR")
    unittest.main()

#!/usr/bin/env python3
"""Station files that are not files, with the real core (its test build)
burning emulated USB boards and the real editor (kilnar_config):

- Every configuration file the core reads at start, missing, as a folder or
  as a FIFO: the core ends with exit code 1 before it listens, naming the
  file and the reason, and no lock is left held by the report.
- The same files and a DDR chip file, as a folder or as a FIFO, in the
  editor: it shows the message naming the file and the reason, and stays
  open.
- A configuration text with a double quote still open at the end of the
  line it opens on is refused in both, naming the file and the line where
  the quote opens.
- A DDR chip file (read at each burn) as a folder or a FIFO fails the board
  with its status and a log line naming the file and the reason.
- A board file removed behind a link while the core runs: the board fails,
  and the log says the file is gone.
- A double quote left open at a line end written into the board file, the
  serial-number list or the policy board file while boards burn: the core
  goes on reading what it read before, never writes onto that text, fails
  each counter item with its status and a log line naming the file and the
  reason, keeps the burn counts until the file can be written again, and
  burns the next board in full once the quote is gone.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository, for the sample work
directory), KILNAR_CONFIG (the editor program).
"""

import fcntl
import importlib.util
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402
from station_programs import (BOARD, CLIENT, CORE, FLASH, board_without_policies, client_command,  # noqa: E402
                              copy_sample_workdir, exit_unless_set, policy_groups, record_items, run_diagnosis,
                              sample_workdir)

EDITOR = os.environ.get("KILNAR_CONFIG", "")
DDR_CHIP = "ddrs/DDR3/ddr3_2gbit_x16.cfg"  # the sample board's DDR chip file

# The files the core reads at start, from the work directory.
START_FILES = ["configs/platforms.cfg", BOARD, "firmwares/R3400/config.cfg", "configs/rules.cfg",
               "configs/sn_device.cfg", "configs/mac_device.cfg", "configs/spiflashinfo.cfg"]
REASONS = {"folder": "is a folder, not a file", "FIFO": "is a FIFO, not a file"}
LOCKED_MUTEX = "QMutex: destroying locked mutex"


def replace_with(path, kind):
    """Puts a folder, a FIFO or nothing (`missing`) where the file `path` is."""
    os.remove(path)
    if kind == "folder":
        os.mkdir(path)
        with open(os.path.join(path, "inside.cfg"), "w", encoding="utf-8") as f:
            f.write("[x]\ny=1\n")
    elif kind == "FIFO":
        os.mkfifo(path)


# One stray double quote in the sample board file, each leaving the quote
# open at the end of its line: the efuse segment of the report (a
# later line's quote closes it again, and the ";" after that ends the value
# that swallowed the groups in between), and the MAC item's attribute (the
# lines after it hold quotes only in pairs: the text ends inside the quote).
STRAY_QUOTES = {
    "efuse": ('efuse_segment1="USERID,128,159"', 'efuse_segment1=@USERID,128,159"'),
    "end": ("attribute=02:1a:3b:00:10:00|10000", 'attribute=02:1a:3b:00:10:00|10000"'),
}
QUOTE_REASON = "line %d opens a double quote that the line does not close"


def put_stray_quote(path, case):
    """Puts the line of STRAY_QUOTES[case] into the board file at `path`;
    answers the number of its line."""
    was, now = STRAY_QUOTES[case]
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    at = lines.index(was)
    lines[at] = now
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return at + 1


def load_client_module():
    spec = importlib.util.spec_from_file_location("frontend_client", CLIENT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class StationCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_station_files_")
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def station(self, name):
        work = os.path.join(self.root, name)
        copy_sample_workdir(work)
        return work

    def run_core(self, work, name, boards=None):
        """Starts the core in front-end mode in `work`; answers the process
        and the path of its standard output."""
        env = core_launch.core_environment()
        if boards is not None:
            env["KILNAR_EMULATED_USB_BOARDS"] = boards
            env["KILNAR_EMULATED_USB_RECORD"] = os.path.join(self.root, name + "-records")
        out_path = os.path.join(self.root, name + ".out")
        with open(out_path, "wb") as out, open(os.path.join(self.root, name + ".err"), "wb") as err:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err)
        return core, out_path

    def stderr(self, name):
        with open(os.path.join(self.root, name + ".err"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait(self, process, seconds=60):
        """The exit code, or None when the process had not ended in time (it
        is killed then)."""
        try:
            return process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None

    def edit(self, work):
        """kilnar_config on `work`, closed with Cancel; every box is answered
        and written to standard error."""
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KILNAR_CONFIG_PRESS="pushButton_config_cancel")
        try:
            run = subprocess.run([EDITOR, "-C", work], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 universal_newlines=True, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the editor did not end")
        return run.returncode, run.stderr

    def burn_one(self, work, name):
        """One emulated board burned by the core in `work`; answers the front-end
        lines and the core's standard error."""
        core, out_path = self.run_core(work, name, "1-1,flash=%s" % FLASH)
        port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
        self.assertIsNotNone(port, self.stderr(name))
        client = subprocess.run(client_command(port, ["expect ^0:0:-?\\d+:8:"]), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
        code = self.wait(core)
        diagnosis = run_diagnosis(client.stdout, client.stderr, self.stderr(name))
        self.assertEqual(client.returncode, 0, diagnosis)
        self.assertEqual(code, 0, diagnosis)
        return client.stdout.splitlines(), self.stderr(name)


class StartFiles(StationCase):
    def test_a_start_file_that_is_missing_or_no_file_stops_the_core_naming_it(self):
        for rel in START_FILES:
            for kind in ("missing", "folder", "FIFO"):
                with self.subTest(file=rel, kind=kind):
                    name = "%s-%s" % (rel.replace("/", "_"), kind)
                    work = self.station(name)
                    path = os.path.join(work, rel)
                    replace_with(path, kind)
                    core, _ = self.run_core(work, name)
                    code = self.wait(core)
                    err = self.stderr(name)
                    self.assertIsNotNone(code, "the core did not end: " + err[-2000:])
                    self.assertEqual(code, 1, err[-2000:])
                    text = "Not found %s" % path if kind == "missing" else "Could not read %s: %s" % (path, REASONS[kind])
                    self.assertIn(text, err)
                    self.assertNotIn(LOCKED_MUTEX, err)
                    with open(os.path.join(self.root, name + ".out"), encoding="utf-8", errors="replace") as f:
                        self.assertNotIn("test link port=", f.read())

    def test_a_board_file_with_a_quote_open_at_its_line_end_stops_the_core_naming_the_line(self):
        for case in STRAY_QUOTES:
            with self.subTest(case=case):
                name = "quote-" + case
                work = self.station(name)
                path = os.path.join(work, BOARD)
                line = put_stray_quote(path, case)
                core, _ = self.run_core(work, name)
                code = self.wait(core)
                err = self.stderr(name)
                self.assertEqual(code, 1, err[-2000:])
                self.assertIn("Could not read %s: %s" % (path, QUOTE_REASON % line), err)
                self.assertNotIn(LOCKED_MUTEX, err)


class EditorFiles(StationCase):
    def test_the_editor_names_a_file_that_is_no_file_and_stays_open(self):
        for rel in START_FILES + [DDR_CHIP]:
            for kind in ("folder", "FIFO"):
                with self.subTest(file=rel, kind=kind):
                    work = self.station("%s-%s" % (rel.replace("/", "_"), kind))
                    path = os.path.join(work, rel)
                    replace_with(path, kind)
                    code, err = self.edit(work)
                    self.assertEqual(code, 3, err[-2000:])  # closed without saving
                    shown = [l for l in err.splitlines() if l.startswith("kilnar_config: answered Error: ")]
                    self.assertTrue(any("Could not read %s: %s" % (path, REASONS[kind]) in l for l in shown), err)
                    self.assertNotIn(LOCKED_MUTEX, err)

    def test_the_editor_refuses_a_board_file_with_a_quote_open_at_its_line_end(self):
        for case in STRAY_QUOTES:
            with self.subTest(case=case):
                work = self.station("quote-" + case)
                path = os.path.join(work, BOARD)
                line = put_stray_quote(path, case)
                code, err = self.edit(work)
                self.assertEqual(code, 3, err[-2000:])
                self.assertIn("kilnar_config: answered Error: Could not read %s: %s" % (path, QUOTE_REASON % line), err)


class BurnFiles(StationCase):
    def test_a_ddr_chip_file_that_is_no_file_fails_the_board_naming_it(self):
        for kind in ("folder", "FIFO"):
            with self.subTest(kind=kind):
                name = "ddr-" + kind
                work = self.station(name)
                path = os.path.join(work, DDR_CHIP)
                replace_with(path, kind)
                lines, err = self.burn_one(work, name)
                # The first stage's block fails: before the items (-1).
                self.assertIn("0:0:-1:7:GINFO SEND ERR", lines, err[-2000:])
                self.assertIn("0:0:-1:8:-1", lines)
                self.assertIn("Could not read %s: %s" % (path, REASONS[kind]), err)
                self.assertNotIn(LOCKED_MUTEX, err)

    def test_a_board_file_removed_behind_a_link_while_the_core_runs_is_said_gone(self):
        work = self.station("linked")
        link = os.path.join(work, BOARD)
        shared_folder = os.path.join(self.root, "shared")
        os.mkdir(shared_folder)
        shared = os.path.join(shared_folder, "board.cfg")
        # A typed value, then a serial number from the board file's counter.
        with open(shared, "w", encoding="utf-8") as f:
            f.write(board_without_policies(os.path.join(sample_workdir(), BOARD)).rstrip("\n") + "\n" +
                    policy_groups([("note", 1, "0x7F8000", ""), ("serial", 6, "0x7F9000", '"KL;000001;X|100000"')]))
        os.remove(link)
        os.symlink(shared, link)

        core, out_path = self.run_core(work, "linked", "1-1,flash=%s" % FLASH)
        try:
            port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
            self.assertIsNotNone(port, self.stderr("linked"))
            client_module = load_client_module()
            with open(os.path.join(self.root, "linked.client"), "w", encoding="utf-8") as out:
                client = client_module.Client(socket.create_connection(("127.0.0.1", port), timeout=30), 120, out)
                client.send("0:0:0:0:;")
                # The burn waits for the typed value: the file goes meanwhile.
                self.assertTrue(client.expect(r"^0:0:\d+:9:"), self.stderr("linked"))
                os.remove(shared)
                client.send("0:0:0:9:note;")
                self.assertTrue(client.expect(r"^0:0:-?\d+:8:"), self.stderr("linked"))
                client.sock.close()
            lines = client.lines
            code = self.wait(core)
        finally:
            if core.poll() is None:
                core.kill()
                core.wait()
        err = self.stderr("linked")
        self.assertEqual(code, 0, err[-2000:])
        self.assertIn("0:0:1:8:-1", lines, err[-2000:])
        self.assertIn("Could not read %s: the file is gone" % link, err)
        self.assertNotIn('attribute "" is not', err)
        # Nothing was made where the link leads.
        self.assertFalse(os.path.exists(shared))
        self.assertTrue(os.path.islink(link))


# A comment with a double quote, as an operator may type it into a station
# file: the settings library reads the quote as opening a value, so the text
# is refused.
QUOTE_LINE = '# 6" panel\n'
POLICY_BOARD = "configs/R3400/r3400_policies.cfg"
SN_LIST = "configs/sn_device.cfg"


class RefusedVersions(StationCase):
    """Three boards burned at once, each waiting for a typed value before
    its counter item; boards take typed values in turn. While the first to
    ask waits, the quote line goes into the station file; the test lets the
    next board ask only once the one before has finished, and takes the
    quote out while the third waits. So the counter items of the first two
    meet the quote and the third's does not, whatever the boards' order."""

    def burn_three(self, work, name, answers, target):
        boards = ";".join("1-%d,flash=%s" % (port, FLASH) for port in (1, 2, 3))
        core, out_path = self.run_core(work, name, boards)
        with open(target, "rb") as f:
            before = f.read()
        finished = []
        try:
            port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
            self.assertIsNotNone(port, self.stderr(name))
            client_module = load_client_module()
            with open(os.path.join(self.root, name + ".client"), "w", encoding="utf-8") as out:
                client = client_module.Client(socket.create_connection(("127.0.0.1", port), timeout=30), 120, out)
                client.send("0:0:0:0:;")
                for turn in range(3):
                    taken = set(client.taken)
                    self.assertTrue(client.expect(r"^\d+:\d+:\d+:9:"), self.stderr(name)[-3000:])
                    (request,) = client.taken - taken
                    board = ":".join(client.lines[request].split(":")[:2]) + ":"
                    if turn in (0, 2):
                        # Written as the station's writers write: under the
                        # station lock, so that no count the core writes
                        # meanwhile is lost, and through a copy renamed into
                        # place, so that the core never reads half of it.
                        lock = open(os.path.join(work, ".station.lock"), "a")
                        fcntl.flock(lock, fcntl.LOCK_EX)
                        with open(target, "rb") as f:
                            text = f.read()
                        if turn == 0:
                            text = QUOTE_LINE.encode() + text
                        else:
                            self.assertTrue(text.startswith(QUOTE_LINE.encode()), text[:200])
                            text = text[len(QUOTE_LINE):]
                        with open(target + ".new", "wb") as f:
                            f.write(text)
                        os.rename(target + ".new", target)
                        lock.close()
                    for event, value in answers:
                        client.answers[event].append(value)
                    client.answer()
                    self.assertTrue(client.expect(r"^%s-?\d+:8:" % board), self.stderr(name)[-3000:])
                    finished.append([l[len(board):] for l in client.lines if l.startswith(board)])
                client.sock.close()
            code = self.wait(core)
        finally:
            if core.poll() is None:
                core.kill()
                core.wait()
        self.assertEqual(code, 0, self.stderr(name)[-3000:])
        records = os.path.join(self.root, name + "-records")
        items = sorted((record_items(os.path.join(records, b)) for b in os.listdir(records)), key=len)
        with open(target, "rb") as f:
            after = f.read()
        return finished, items, before, after

    def station_with_items(self, name, counter):
        """The sample station whose board file has a typed value and then
        the `counter` item."""
        work = self.station(name)
        with open(os.path.join(work, BOARD), "w", encoding="utf-8") as f:
            f.write(board_without_policies(os.path.join(sample_workdir(), BOARD)).rstrip("\n") + "\n" +
                    policy_groups([("note", 1, "0x7F8000", ""), counter]))
        return work

    def check_refused(self, finished, err, target, item, status="READ ERR"):
        """Boards 0 and 1 fail at `item` with `status`, and the log names the
        file and the reason; board 2 succeeds."""
        reason = "Could not read %s: line 1 opens a double quote that the line does not close" % target
        for turn in (0, 1):
            self.assertIn("%d:7:%s" % (item, status), finished[turn], err[-3000:])
            self.assertIn("%d:8:-1" % item, finished[turn])
        self.assertIn("0:8:0", finished[2], err[-3000:])
        self.assertIn(reason, err)
        self.assertRegex(err, r"could not write [^\n]* to %s: %s" % (re.escape(target), re.escape(reason)))

    def test_a_quote_in_the_board_file_fails_the_counter_and_loses_no_count(self):
        name = "board"
        work = self.station_with_items(name, ("serial", 6, "0x7F9000", '"KL;000001;X|100000"'))
        board = os.path.join(work, BOARD)
        finished, items, before, after = self.burn_three(work, name, [(9, "note")], board)
        err = self.stderr(name)
        self.check_refused(finished, err, board, 1)
        # The typed value reached every board; the serial number only the
        # board that burned in full, and it is the first one.
        self.assertIn(b"\ncount=0\ncomplete=0\n", before)
        self.assertEqual(items[:2], [{0x7F8000: b"note"}] * 2)
        self.assertEqual(items[2], {0x7F8000: b"note", 0x7F9000: b"KL000001X"})
        # Each board counted itself when it started, before the quote came or
        # kept in memory while it was there; the counts kept were written
        # with the third board's completion. The file holds no second [info]
        # group.
        expected = (before.replace(b"\ncount=0\ncomplete=0\n", b"\ncount=3\ncomplete=1\n")
                    .replace(b'"KL;000001;X|100000"', b'"KL;000002;X|99999"'))
        self.assertEqual(after, expected)

    def test_a_quote_in_the_serial_number_list_fails_its_item_and_hands_out_no_entry(self):
        name = "snlist"
        work = self.station_with_items(name, ("sn_list", 5, "0x7F9000", ""))
        board = os.path.join(work, BOARD)
        target = os.path.join(work, SN_LIST)
        finished, items, before, after = self.burn_three(work, name, [(9, "note")], target)
        err = self.stderr(name)
        self.check_refused(finished, err, target, 1)
        self.assertEqual(items[:2], [{0x7F8000: b"note"}] * 2)
        self.assertEqual(items[2], {0x7F8000: b"note", 0x7F9000: b"R34L0000001"})
        self.assertIn(b"\nindex=0\n", before)
        self.assertEqual(after, before.replace(b"\nindex=0\n", b"\nindex=1\n"))
        with open(board, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\ncount=3\ncomplete=1\n", text)

    def test_a_quote_in_the_policy_board_file_fails_its_first_counter(self):
        name = "policies"
        work = self.station(name)
        selection = os.path.join(work, "configs/platforms.cfg")
        with open(selection, encoding="utf-8") as f:
            text = f.read()
        with open(selection, "w", encoding="utf-8") as f:
            f.write(text.replace("board=r3400_evb_v1.cfg", "board=r3400_policies.cfg"))
        target = os.path.join(work, POLICY_BOARD)
        finished, items, before, after = self.burn_three(work, name, [(9, "note"), (10, "LBL0001")],
                                                         target)
        err = self.stderr(name)
        # The OTP record is the first counter after the typed value (item 2).
        self.check_refused(finished, err, target, 3)
        # The boards that failed received the two images and the typed
        # value, as the one that burned in full did.
        kernel = read_bytes(os.path.join(work, "images/kernel.bin"))
        with zipfile.ZipFile(os.path.join(work, "images/r3400_images.zip")) as z:
            rootfs = z.read("images/rootfs.bin")
        first = {0x40000: kernel, 0x340000: rootfs, 0x7F0000: b"note"}
        self.assertEqual(items[:2], [first] * 2)
        self.assertEqual({k: items[2][k] for k in first}, first)
        self.assertEqual((items[2][0x7F9000], items[2][0x7FA000]), (b"R34000001A", b"021a3b001000"))
        # Only the counters of the one board and the counts changed.
        changes = [(b"\ncount=0\ncomplete=0\n", b"\ncount=3\ncomplete=1\n"),
                   (b"\nattribute=1|02:1a:3b:00:00:01|1000\n", b"\nattribute=2|02:1a:3b:00:00:02|999\n"),
                   (b'\nattribute="R34;000001;A|100000"\n', b'\nattribute="R34;000002;A|99999"\n'),
                   (b"\nattribute=02:1a:3b:00:10:00|10000\n", b"\nattribute=02:1a:3b:00:10:01|9999\n")]
        expected = before
        for was, now in changes:
            self.assertEqual(expected.count(was), 1, was)
            expected = expected.replace(was, now)
        self.assertEqual(after, expected)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()

if __name__ == "__main__":
    exit_unless_set("KILNAR_CORE", "KILNAR_CLIENT", "KILNAR_SOURCE_DIR", "KILNAR_CONFIG")
    unittest.main()

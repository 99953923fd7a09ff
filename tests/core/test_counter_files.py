#!/usr/bin/env python3
"""The board file under the core's counter writes: the real core (its test
build) in front-end mode burns emulated USB boards whose board file hands
out serial numbers and MAC addresses.

- A commented, unsorted board file burned many times differs from the
  original only in the counters' values, line by line; saved in the
  configuration editor (the editor driver) after an edit of two values, it
  differs only in those lines besides.
- When the board file cannot be written (no space, simulated with a
  file-size limit on the core; a read-only board file or folder), the board
  fails with a clear status, every file stays byte for byte as it was, the
  count the core could not write is named when it ends, and
  the next core burns the next board once the file can be written again,
  also when the station lock was left by a process that was killed while it
  held it.
- The temporary folder takes no part: with TMPDIR naming a missing, a
  read-only or a full folder, boards burn and the editor saves.
- A copy of the board file (selected through a link that is pointed at
  the original or the copy between boards) continues its counters from where
  the copy was made, and no MAC address goes to two boards: the file that
  would give an address the other gave fails its MAC item, naming the file
  and key that gave it first.
- Two counters of MAC addresses of one board file move together when they
  stand alike, count each on their own when their ranges share no address,
  and refuse every burn before any item takes a value when their ranges
  share an address without standing alike.
- Another program that replaces the board file without the station lock
  (as `sed -i` does) and puts a counter back to values the core already
  handed out: the next board's counter item fails with "READ ERR" and a
  log line naming the file, the key and both values, and no value reaches
  two boards; a counter moved to values the core never gave, or changed by
  `sed -i` under `flock` on the station lock as the README says, is taken.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository, for the sample work
directory), KILNAR_EDITOR_DRIVER (the editor driver).
"""

import fcntl
import importlib.util
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402
from core_case import wait_until  # noqa: E402
# BOARD and FLASH are also read from here by the tests that build on this one.
from station_programs import (BOARD, CLIENT, CORE, FLASH, board_without_policies,  # noqa: E402,F401
                              client_command, copy_sample_workdir, edit, exit_unless_set, policy_groups,
                              record_items, run_diagnosis)

# A board file as a hand edit leaves it: comments, blank lines, groups and
# keys in no order, spacing around "=". The counters: an SN (type 6) and a
# MAC (type 7) item; the rest of the sample board's settings stay.
HEADER = """; Station board for the R3400 evaluation board.
; Counters below are advanced by the burning core after every board.
#   keep this header

"""
POLICIES = """
[policy1]
; the MAC counter
type=7
label = mac address
attribute=02:1a:3b:00:10:00|100000
offset=0x7FA000
ops="12,6,0"
enabled=1

[policy]
policy_count=2

[policy0]
enabled=1
ops="12,6,0"
offset=0x7F9000
label=serial ; shown to the operator
type=6
attribute="KL;000001;X|100000"
"""


def prepare(work, padding=0):
    """The sample work directory whose board file burns the two counters;
    `padding` bytes of comment lines make the file larger."""
    path = copy_sample_workdir(work)
    text = board_without_policies(path)
    filler = ""
    while len(filler) < padding:
        filler += "; notes of the line: %06d ----------------------------------------------\n" % len(filler)
    text = HEADER + filler + text.rstrip("\n") + "\n" + POLICIES
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def snapshot(work):
    """Every configuration file of the work directory with its bytes."""
    out = {}
    for base, _, files in list(os.walk(os.path.join(work, "configs"))) + list(os.walk(os.path.join(work, "firmwares"))):
        for name in files:
            p = os.path.join(base, name)
            with open(p, "rb") as f:
                out[os.path.relpath(p, work)] = f.read()
    return out


# A MAC item and an OTP record counting alike, after an item that waits
# for a typed value (each board's "step<k>") when `note` is set.
MAC_AND_OTP = [("mac", 7, "0x7F9000", "02:1a:3b:00:10:00|100000"), ("otp", 2, "0x7FA000", "1|02:1a:3b:00:10:00|100000")]


def write_mac_and_otp(path, sample, note=True, after=()):
    """Writes to `path` the board file `sample` with the MAC item and the
    OTP record of MAC_AND_OTP as its items, and the items `after` after
    them."""
    items = ([("note", 1, "0x7F8000", "")] if note else []) + MAC_AND_OTP + list(after)
    text = board_without_policies(sample).rstrip("\n") + "\n" + policy_groups(items)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def mac_and_otp_addresses(records):
    """Per board of the records folder: its typed value's number (None
    without one), and the address it received from its MAC item (12
    characters) and from its OTP record (its last 6 bytes), each None when
    the board received no such item."""
    out = []
    for name in os.listdir(records):
        items = record_items(os.path.join(records, name))
        note = items.get(0x7F8000)
        otp = items.get(0x7FA000)
        out.append((int(note.rstrip(b"\0")[len(b"step"):]) if note else None,
                    (items.get(0x7F9000), otp[10:16].hex().encode() if otp else None)))
    return out


def started_count(work):
    """The [info] count of the work directory's board file (burns started),
    or None while the file cannot be read."""
    try:
        with open(os.path.join(work, BOARD), encoding="utf-8") as f:
            m = re.search(r"^\[info\][^\[]*?^count=(\d+)$", f.read(), re.M | re.S)
    except OSError:
        return None
    return int(m.group(1)) if m else None


def ignore_sigxfsz_and_limit(limit):
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return setup


class CounterFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_counter_files_")
        self.root = self.tmp.name

    def tearDown(self):
        for base, dirs, _ in os.walk(self.root):
            for d in dirs:
                os.chmod(os.path.join(base, d), 0o755)
        self.tmp.cleanup()

    def burn(self, work, boards, script, records, preexec=None, name="core", wrap=(), env=None):
        """Runs the core in front-end mode with `boards` (its command after
        `wrap`, in `env` when given) and the client with `script`; returns the
        client's lines."""
        env = core_launch.core_environment(env)
        env["KILNAR_EMULATED_USB_BOARDS"] = boards
        env["KILNAR_EMULATED_USB_RECORD"] = records
        out_path = os.path.join(self.root, name + ".out")
        with open(out_path, "wb") as out, open(os.path.join(self.root, name + ".err"), "wb") as err:
            core = subprocess.Popen(list(wrap) + [CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err,
                                    preexec_fn=preexec)
            try:
                port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
                self.assertIsNotNone(port, "the core reported no front-end port")
                client = subprocess.run(client_command(port, script), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
                code = core.wait(60)
            finally:
                if core.poll() is None:
                    core.kill()
                    core.wait()
        with open(os.path.join(self.root, name + ".err"), encoding="utf-8", errors="replace") as f:
            diagnosis = run_diagnosis(client.stdout, client.stderr, f.read())
        self.assertEqual(client.returncode, 0, diagnosis)
        self.assertEqual(code, 0, diagnosis)
        return client.stdout.splitlines()

    def test_a_board_file_burned_many_times_changes_only_in_its_counters(self):
        work = os.path.join(self.root, "work")
        path = prepare(work)
        with open(path, encoding="utf-8") as f:
            before = f.read().split("\n")
        count, ports = 100, 20
        # Each port's next board arrives once the one before it left.
        boards = ";".join("7-%d,flash=%s,%s" % (b % ports + 1, FLASH, "at=%d" % (10 * b) if b < ports else
                                                  "after=%d,at=0" % (b - ports)) for b in range(count))
        lines = self.burn(work, boards, ["expect ^\\d+:\\d+:0:8:0$"] * count, os.path.join(self.root, "records"))
        self.assertEqual(len([l for l in lines if re.search(r":8:0$", l)]), count)
        with open(path, encoding="utf-8") as f:
            after = f.read().split("\n")
        self.assertEqual(len(after), len(before))
        changed = [(b, a) for b, a in zip(before, after) if b != a]
        # The board count of [info] and the two counters.
        counted = [
            ("count=0", "count=%d" % count),
            ("complete=0", "complete=%d" % count),
            ("attribute=02:1a:3b:00:10:00|100000", "attribute=02:1a:3b:00:10:%02x|%d" % (count, 100000 - count)),
            ('attribute="KL;000001;X|100000"', 'attribute="KL;%06d;X|%d"' % (1 + count, 100000 - count)),
        ]
        self.assertEqual(changed, counted)

        # Then the editor saves an edit of the [debug] log and of the MAC
        # row's label: only their lines change besides.
        answers = edit(self, work, ["open", "set DEBUG checkBox_debug_log 0", "label 1 board mac", "save"])
        self.assertEqual(answers[-1], "accepted\tquestion|Save|Do you want to save current configure?")
        with open(path, encoding="utf-8") as f:
            edited = f.read().split("\n")
        self.assertEqual(len(edited), len(before))
        changed = [(b, a) for b, a in zip(before, edited) if b != a]
        # In the file's order: [info], [debug], then the MAC row's label
        # above its counter.
        self.assertEqual(len(changed), len(counted) + 2, changed)
        self.assertEqual(changed[2], ("log=1", "log=0"))
        self.assertEqual(changed[3][0], "label = mac address")
        self.assertRegex(changed[3][1], r"^label\s*=\s*board mac$")
        self.assertEqual(changed[:2] + changed[4:], counted)

    def check_refused(self, work, preexec=None, name="core"):
        """One board burned while the board file cannot be written: it fails
        with the policy status, and every file of the work directory is as it
        was."""
        before = snapshot(work)
        lines = self.burn(work, "7-1,flash=%s" % FLASH,
                          ["expect ^0:0:-?\\d+:7:", "expect ^0:0:-?\\d+:8:-1$"],
                          os.path.join(self.root, name + "-records"), preexec, name)
        statuses = [l for l in lines if re.match(r"^0:0:-?\d+:7:", l)]
        self.assertEqual(len(statuses), 1, lines)
        # The counter item could not be taken: its read fails.
        self.assertRegex(statuses[0], r":7:READ ERR$")
        self.assertEqual([l for l in lines if re.search(r":8:0$", l)], [], lines)
        self.assertEqual(snapshot(work), before)

    def check_burns_again(self, work, path, name):
        with open(path, encoding="utf-8") as f:
            before = f.read()
        self.burn(work, "7-2,flash=%s" % FLASH, ["expect ^0:0:0:8:0$"], os.path.join(self.root, name + "-records"),
                  name=name)
        with open(path, encoding="utf-8") as f:
            after = f.read()
        expected = before
        for old, new in (("\ncount=0\n", "\ncount=1\n"), ("\ncomplete=0\n", "\ncomplete=1\n"),
                         ('"KL;000001;X|100000"', '"KL;000002;X|99999"'),
                         ("02:1a:3b:00:10:00|100000", "02:1a:3b:00:10:01|99999")):
            self.assertEqual(expected.count(old), 1, old)
            expected = expected.replace(old, new)
        self.assertEqual(after, expected)

    def test_no_space_fails_the_board_and_the_next_burns_once_space_is_back(self):
        # The core's other files (its output, the boards' records) stay
        # below the smallest limit.
        for limit in (24000, 40000, 63000):
            with self.subTest(limit=limit):
                work = os.path.join(self.root, "work%d" % limit)
                path = prepare(work, padding=64000)  # larger than every limit
                self.check_refused(work, ignore_sigxfsz_and_limit(limit), "full%d" % limit)
                # A process that held the station lock and was killed left
                # its lock file behind.
                lock_path = os.path.join(work, ".station.lock")
                pid = os.fork()
                if pid == 0:
                    fd = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o666)
                    fcntl.flock(fd, fcntl.LOCK_EX)
                    os.kill(os.getpid(), signal.SIGKILL)
                os.waitpid(pid, 0)
                self.check_burns_again(work, path, "again%d" % limit)

    def test_counts_still_unwritten_when_the_core_ends_are_named(self):
        # The board file cannot grow past the limit: the board's count and
        # its counters cannot be written, and the core keeps the count for
        # its next write, which never comes before it ends.
        work = os.path.join(self.root, "work")
        path = prepare(work, padding=64000)
        self.check_refused(work, ignore_sigxfsz_and_limit(24000), "unwritten")
        with open(os.path.join(self.root, "unwritten.err"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("The counts [info] count +1, complete +0 of %s were not written before the end" % path, log)

    def test_a_stop_ends_the_counts_wait_for_the_station_lock(self):
        # Another program holds the station lock from before the burn until
        # the stop was answered: the board's count waits for the lock, and
        # the stop ends that wait. The count stays in memory (the core names
        # it when it ends) and no file changes.
        work = os.path.join(self.root, "work")
        copy_sample_workdir(work)
        path = os.path.join(work, BOARD)
        before = snapshot(work)
        holder = os.open(os.path.join(work, ".station.lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX)
            # The second stage is ready (progress 100 of the boot) just
            # before the board is counted.
            lines = self.burn(work, "7-1,flash=%s" % FLASH,
                              ["expect ^0:0:-1:6:100$", "stop", "expect ^0:0:0:2:2$"],
                              os.path.join(self.root, "records"), name="stopped")
        finally:
            os.close(holder)
        self.assertIn("0:0:0:2:2", lines)
        with open(os.path.join(self.root, "stopped.err"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("Could not write the counter [info] count (+1) to %s: stopped while waiting for its turn" % path,
                      log)
        self.assertIn("The counts [info] count +1, complete +0 of %s were not written before the end" % path, log)
        self.assertEqual(snapshot(work), before)

    def test_counter_commits_and_editor_saves_need_no_temporary_folder(self):
        for what in ("missing", "read-only", "full"):
            with self.subTest(what=what):
                work = os.path.join(self.root, "tmp-" + what)
                path = prepare(work)
                with open(path, encoding="utf-8") as f:
                    before = f.read()
                tmp = os.path.join(self.root, "tmpdir-" + what)
                records = os.path.join(self.root, "records-" + what)
                os.mkdir(records)
                wrap = []
                if what == "read-only":
                    os.mkdir(tmp)
                    os.chmod(tmp, 0o555)
                elif what == "full":
                    os.mkdir(tmp)
                    wrap += self.with_full_folder(tmp)
                if os.geteuid() == 0:
                    # Root writes into a read-only folder, and in "/" when
                    # the temporary folder is missing: the core and the
                    # editor run as an ordinary user.
                    wrap += self.as_nobody([work, records])
                env = dict(os.environ, TMPDIR=tmp)
                lines = self.burn(work, "7-1,flash=%s;7-2,flash=%s" % (FLASH, FLASH), ["expect ^\\d+:\\d+:0:8:0$"] * 2,
                                  records, name="tmp-" + what, wrap=wrap, env=env)
                self.assertEqual(len([l for l in lines if re.search(r":8:0$", l)]), 2, lines)
                expected = before
                for old, new in (("\ncount=0\n", "\ncount=2\n"), ("\ncomplete=0\n", "\ncomplete=2\n"),
                                 ('"KL;000001;X|100000"', '"KL;000003;X|99998"'),
                                 ("02:1a:3b:00:10:00|100000", "02:1a:3b:00:10:02|99998"),
                                 ("\nlog=1\n", "\nlog=0\n")):
                    self.assertEqual(expected.count(old), 1, old)
                    expected = expected.replace(old, new)
                answers = edit(self, work, ["open", "set DEBUG checkBox_debug_log 0", "save"], wrap, env)
                self.assertEqual(answers[-1], "accepted\tquestion|Save|Do you want to save current configure?")
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(f.read(), expected)

    def as_nobody(self, trees):
        """The command prefix that runs a program as the user nobody, who is
        given `trees`."""
        if not shutil.which("setpriv"):
            self.skipTest("no setpriv to run a program as an ordinary user")
        user = pwd.getpwnam("nobody")
        os.chmod(self.root, 0o755)
        for tree in trees:
            for base, dirs, files in os.walk(tree):
                for name in [base] + [os.path.join(base, n) for n in dirs + files]:
                    os.chown(name, user.pw_uid, user.pw_gid)
        return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--"]

    def with_full_folder(self, folder):
        """The command prefix that runs a program with a small file system,
        filled up, mounted on `folder` (in a mount namespace of its own)."""
        wrap = ["unshare", "-m", "sh", "-c",
                'mount -t tmpfs -o size=16k,nr_inodes=16 kilnar_full "$0" || exit 97; '
                'cat /dev/zero > "$0/fill" 2>/dev/null; i=0; while (: > "$0/f$i") 2>/dev/null; do i=$((i+1)); done; '
                'exec "$@"', folder]
        if shutil.which("unshare") is None or subprocess.run(wrap + ["true"]).returncode != 0:
            self.skipTest("no full file system can be mounted here (needs root)")
        return wrap

    def burn_in_steps(self, work, before, name, options=None):
        """As many boards as `before` has steps, each waiting for a typed
        value, burned one after the other: before[k] (when not None) runs
        before the k-th value asked for is answered. options[k] (when given)
        holds more options of the k-th emulated board (its arrival, its
        faults). Returns the records folder, each board's status and finish
        lines in the order of their values, the client's lines and the
        core's standard error."""
        boards = ";".join("7-%d,flash=%s%s" % (k + 1, FLASH, "," + options[k] if options and options[k] else "")
                          for k in range(len(before)))
        env = core_launch.core_environment()
        env["KILNAR_EMULATED_USB_BOARDS"] = boards
        records = os.path.join(self.root, name + "-records")
        env["KILNAR_EMULATED_USB_RECORD"] = records
        spec = importlib.util.spec_from_file_location("frontend_client", CLIENT)
        client_module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(client_module)
        out_path, err_path = (os.path.join(self.root, name + e) for e in (".out", ".err"))
        started = started_count(work)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err)

        def diagnosis():
            with open(err_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        try:
            port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
            self.assertIsNotNone(port, diagnosis()[-3000:])
            with open(os.path.join(self.root, name + ".client"), "w", encoding="utf-8") as out:
                client = client_module.Client(socket.create_connection(("127.0.0.1", port), timeout=30), 120, out)
                client.send("0:0:0:0:;")
                finish = []
                counted = False
                for k, step in enumerate(before):
                    self.assertTrue(client.expect(r"^\d+:\d+:\d+:9:"), diagnosis()[-3000:])
                    board = [l for l in client.lines if l.split(":")[3:4] == ["9"]][k].split(":")[0]
                    if step is not None:
                        # Another program's first write runs only once every
                        # board has written its started count to the board
                        # file: a write of the core still under way when a
                        # program that takes no lock replaces the file would
                        # put back the text the core read.
                        if not counted:
                            self.assertTrue(wait_until(lambda: started_count(work) == started + len(before)),
                                            diagnosis()[-3000:])
                            counted = True
                        step()
                    client.send("0:0:0:9:step%d;" % k)
                    self.assertTrue(client.expect(r"^%s:\d+:-?\d+:8:" % board), diagnosis()[-3000:])
                    finish.append([l.split(":", 2)[2] for l in client.lines
                                   if l.split(":")[0] == board and l.split(":")[3:4] in (["7"], ["8"])])
                client.sock.close()
            code = core.wait(60)
        finally:
            if core.poll() is None:
                core.kill()
                core.wait()
        self.assertEqual(code, 0, diagnosis()[-3000:])
        return records, finish, client.lines, diagnosis()

    def test_a_counter_put_back_by_another_program_hands_out_no_value_twice(self):
        work = os.path.join(self.root, "setback")
        path = copy_sample_workdir(work)
        # A typed value first: each board's burn waits for it, so the other
        # program's write comes between two boards' counters.
        serial, mac = '"KL;000001;X|100000"', "02:1a:3b:00:10:00|100000"
        start = board_without_policies(path).rstrip("\n") + "\n" + policy_groups(
            [("note", 1, "0x7F8000", ""), ("serial", 6, "0x7F9000", serial), ("mac", 7, "0x7FA000", mac)])
        with open(path, "w", encoding="utf-8") as f:
            f.write(start)

        def replace(text):
            """Writes the board file as `sed -i` does: a new file renamed over it."""
            with open(path + ".sedtmp", "w", encoding="utf-8") as f:
                f.write(text)
            os.rename(path + ".sedtmp", path)

        def current():
            with open(path, encoding="utf-8") as f:
                return f.read()

        def put_back():
            # The board file as it was before the first board.
            replace(start)

        def new_prefix():
            # Serial numbers the core never gave; the MAC counter stays put back.
            text, n = re.subn(r'(?m)^attribute="KL;.*"$', 'attribute="KM;000001;X|100000"', current())
            self.assertEqual(n, 1)
            replace(text)

        def mac_forward_under_the_station_lock():
            # The README's way: sed -i under flock on the station lock.
            run = subprocess.run(["flock", os.path.join(work, ".station.lock"), "sed", "-i", "-E",
                                  r"s/^attribute=02:1a:3b:00:10:..\|[0-9]+$/attribute=02:1a:3b:00:20:00|100000/", path],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
            self.assertEqual(run.returncode, 0, run.stdout)
            self.assertIn("attribute=02:1a:3b:00:20:00|100000\n", current())

        # What another program does before the typed value of the next board
        # is answered. The boards arrive together and take their typed
        # values in turn; each takes its counters once its value is
        # answered, which comes only after the board before it finished.
        before = [None, put_back, new_prefix, mac_forward_under_the_station_lock]
        records, finish, lines, err = self.burn_in_steps(work, before, "setback")
        # The bytes each board received: no serial number or MAC address twice.
        received = [None] * 4
        for name in os.listdir(records):
            items = record_items(os.path.join(records, name))
            k = int(items[0x7F8000].rstrip(b"\0")[len(b"step"):])
            received[k] = (items.get(0x7F9000), items.get(0x7FA000))
        self.assertEqual(received, [(b"KL000001X", b"021a3b001000"), (None, None), (b"KM000001X", None),
                                    (b"KM000002X", b"021a3b002000")])
        # The second board finds the serial counter put back, the third the
        # MAC counter; their other status lines are the progress of items.
        ends = [[e for e in lines if e.endswith(":8:0") or e.endswith(":8:-1") or "ERR" in e] for lines in finish]
        self.assertEqual(ends, [["0:8:0"], ["1:7:READ ERR", "1:8:-1"], ["2:7:READ ERR", "2:8:-1"], ["0:8:0"]],
                         "\n".join(lines) + err[-3000:])
        for group, found, last in (("policy1", "KL;000001;X|100000", "KL;000002;X|99999"),
                                   ("policy2", "02:1a:3b:00:10:00|100000", "02:1a:3b:00:10:01|99999")):
            self.assertIn('%s %s/attribute holds "%s", which gives a value this core already handed out (the last '
                          'value it wrote there is "%s")' % (path, group, found, last), err)
        self.assertIn("restart the core", err)

        text = current()
        self.assertIn('attribute="KM;000003;X|99998"\n', text)
        self.assertIn("attribute=02:1a:3b:00:20:01|99999\n", text)

    def test_a_copied_board_file_gives_no_mac_address_twice(self):
        # The selected board file is a link that the test points at one of
        # two board files between boards: line_a.cfg, and line_b.cfg, a
        # byte copy of line_a.cfg made after the first board (as Save As
        # copies a board file with its counters). Each burns a MAC item and
        # an OTP record counting alike: the two items of one burn write the
        # same address. The copy continues its counters from where the copy
        # was made; line_a.cfg, selected again, would give an address the
        # copy gave: its MAC item fails, and the log names where the address
        # went out first.
        work = os.path.join(self.root, "copied")
        path = copy_sample_workdir(work)
        folder = os.path.dirname(path)
        line_a, line_b = os.path.join(folder, "line_a.cfg"), os.path.join(folder, "line_b.cfg")
        write_mac_and_otp(line_a, path)
        os.remove(path)
        os.symlink(line_a, path)

        def select(target):
            os.symlink(target, path + ".new")
            os.rename(path + ".new", path)

        def copy_and_select_the_copy():
            shutil.copyfile(line_a, line_b)
            select(line_b)

        before = [None, copy_and_select_the_copy, lambda: select(line_a), lambda: select(line_b)]
        records, finish, lines, err = self.burn_in_steps(work, before, "copied")
        # No address on two boards.
        received = [None] * 4
        for k, addresses in mac_and_otp_addresses(records):
            received[k] = addresses
        self.assertEqual(received, [(b"021a3b001000", b"021a3b001000"), (b"021a3b001001", b"021a3b001001"),
                                    (None, None), (b"021a3b001002", b"021a3b001002")])
        ends = [[e for e in lines if e.endswith(":8:0") or e.endswith(":8:-1") or "ERR" in e] for lines in finish]
        self.assertEqual(ends, [["0:8:0"], ["0:8:0"], ["1:7:READ ERR", "1:8:-1"], ["0:8:0"]],
                         "\n".join(lines) + err[-3000:])
        self.assertIn("MAC address 02:1a:3b:00:10:01 went to another board from %s policy1/attribute first; "
                      '%s policy1/attribute holds "02:1a:3b:00:10:01|99999"'
                      % (os.path.realpath(line_b), os.path.realpath(line_a)), err)
        # line_a.cfg stays where the refused board found it.
        with open(line_a, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("attribute=02:1a:3b:00:10:01|99999\n", text)
        self.assertIn("attribute=2|02:1a:3b:00:10:01|99999\n", text)

    def test_a_mac_item_and_an_otp_record_counting_alike_give_each_board_one_address(self):
        # The board file's MAC item and OTP record count alike. A board whose
        # burn fails on its MAC chunk, or that is unplugged as that chunk
        # begins, used up the address its MAC item took: the boards after it
        # burn, each with one address in both items, none of them the used
        # one, also from a core started again on the same files. 8 boards at
        # once for 3 rounds (each board of a round arrives once the board
        # before it on its port left): the boards take their items in any
        # order, and each gets one address of its own.
        def address(n):
            return b"021a3b0010%02x" % n

        def counters(n):
            return ("attribute=02:1a:3b:00:10:%02x|%d\n" % (n, 100000 - n),
                    "attribute=%d|02:1a:3b:00:10:%02x|%d\n" % (n + 1, n, 100000 - n))

        # Per row: the fault of the first board (its MAC item is the second
        # chunk), the boards burned by each core in turn, and the status the
        # faulty board ends with. The other boards arrive a moment later, so
        # the faulty board is (almost always) the first to burn; the checks
        # hold in whatever order the boards take their turns.
        for row, fault, runs, ends in (("fail", "crc=2", [6], ["1:7:CRC ERR", "1:8:-1"]),
                                       ("pull", "remove=chunk2", [6], ["1:8:-1"]),
                                       ("restart", "crc=2", [1, 3], ["1:7:CRC ERR", "1:8:-1"])):
            with self.subTest(row=row):
                work = os.path.join(self.root, row)
                path = copy_sample_workdir(work)
                write_mac_and_otp(path, path)
                received, finished = {}, []
                for run, boards in enumerate(runs):
                    records, finish, lines, err = self.burn_in_steps(
                        work, [None] * boards, "%s%d" % (row, run),
                        [(fault if run == 0 else "") if k == 0 else "at=1000" for k in range(boards)])
                    for k, addresses in mac_and_otp_addresses(records):
                        received[len(finished) + k] = addresses
                    finished += [[e for e in f if e.endswith(":8:0") or e.endswith(":8:-1") or "ERR" in e]
                                 for f in finish]
                diagnosis = "\n".join(lines) + err[-3000:]
                # Each board took the next address: the faulty one used its
                # address up, and every other board burned with its own.
                failed = [k for k, f in enumerate(finished) if f != ["0:8:0"]]
                self.assertEqual(len(failed), 1, diagnosis + str(finished))
                self.assertEqual(finished[failed[0]], ends, diagnosis)
                self.assertEqual([received.get(k) for k in range(sum(runs)) if k != failed[0]],
                                 [(address(k), address(k)) for k in range(sum(runs)) if k != failed[0]], diagnosis)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for counter in counters(sum(runs)):
                    self.assertIn(counter, text)

        work = os.path.join(self.root, "parallel")
        path = copy_sample_workdir(work)
        write_mac_and_otp(path, path, note=False)
        boards = ";".join("7-%d,flash=%s%s" % (b % 8 + 1, FLASH, ",after=%d,at=0" % (b - 8) if b >= 8 else "")
                          for b in range(24))
        records = os.path.join(self.root, "parallel-records")
        lines = self.burn(work, boards, ["expect ^\\d+:\\d+:-?\\d+:8:"] * 24, records, name="parallel")
        self.assertEqual(len([l for l in lines if re.search(r":8:0$", l)]), 24, lines)
        self.assertEqual(sorted(a for _, a in mac_and_otp_addresses(records)),
                         [(address(n), address(n)) for n in range(24)])
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for counter in counters(24):
            self.assertIn(counter, text)

    def test_two_mac_counters_move_together_only_when_they_stand_alike(self):
        # Two counters of MAC addresses of one board file (MAC items, OTP
        # records) that stand alike (one next address) move together; whose
        # remaining ranges share no address count on their own; whose ranges
        # share addresses without standing alike refuse every burn before
        # any item takes a value, also for a core started again on the same
        # files. Per row that burns, a first core burns 4 boards at once, one
        # failing on its first counter's chunk and one unplugged as it
        # begins, and a second core 2 more; per refused row, 2 boards and 1.
        def mac(text):
            return int(text.replace(":", ""), 16)

        def colon(value):
            return ":".join("%02x" % (value >> s & 0xFF) for s in range(40, -8, -8))

        def counter(kind, start, count, serial=None):
            return (kind, "%s|%d" % (colon(start), count) if kind == 7 else "%d|%s|%d" % (serial, colon(start), count))

        x = mac("02:1a:3b:00:10:00")
        # (row, the two counters (type, attribute) in list order, the first
        # address they share when the burn is refused, else None)
        rows = [
            ("eth0 reaches eth1", [counter(7, x, 200), counter(7, x + 100, 100)], x + 100),
            ("two MAC items of the sample's count", [counter(7, x, 10000), counter(7, mac("02:1a:3b:00:20:00"), 10000)],
             mac("02:1a:3b:00:20:00")),
            ("the sample's OTP record raised to 10000", [counter(2, mac("02:1a:3b:00:00:01"), 10000, 1),
                                                         counter(7, x, 10000)], x),
            ("eth0 and wifi", [counter(7, x, 100000), counter(7, mac("02:1a:3b:00:80:00"), 1000)],
             mac("02:1a:3b:00:80:00")),
            ("a whole block and an OTP record in its upper half",
             [counter(7, mac("02:1a:3b:00:00:00"), 16777216), counter(2, mac("02:1a:3b:80:00:00"), 100000, 1)],
             mac("02:1a:3b:80:00:00")),
            ("an OTP record enabled after 6 boards burned on the MAC item",
             [counter(2, x, 100000, 1), counter(7, x + 6, 99994)], x + 6),
            ("a MAC item beside an OTP record 3 ahead", [counter(7, x, 100000), counter(2, x + 3, 100000, 1)], x + 3),
            ("the sample's OTP record and MAC item", [counter(2, mac("02:1a:3b:00:00:01"), 1000, 1),
                                                      counter(7, x, 10000)], None),
            ("adjacent ranges", [counter(7, x, 100), counter(2, x + 100, 100, 7)], None),
            ("alike with other counts", [counter(2, x, 1000, 5), counter(7, x, 10)], None),
            ("two MAC items alike", [counter(7, x, 100), counter(7, x, 100)], None),
        ]
        offsets = (0x7F9000, 0x7FA000)
        burning = ["7-1,flash=%s,crc=1;7-2,flash=%s,remove=chunk1;7-3,flash=%s,at=500;7-4,flash=%s,at=500"
                   % ((FLASH,) * 4), "7-1,flash=%s;7-2,flash=%s" % (FLASH, FLASH)]
        # A refused burn reaches no chunk: no faults.
        refused = ["7-1,flash=%s;7-2,flash=%s" % (FLASH, FLASH), "7-1,flash=%s" % FLASH]

        def start_and_count(text):
            # The first address and the count of an attribute; for an OTP
            # record its serial number too.
            parts = text.split("|")
            return (mac(parts[-2]), int(parts[-1]), int(parts[0]) if len(parts) == 3 else None)

        def received(kind, data):
            # The address an item gave the board, and the serial number of an
            # OTP record (worked out from the record's layout: u32 serial,
            # u32 date, "YJ", six address bytes).
            if not data:
                return None
            if kind == 7:
                return int(data.rstrip(b"\0"), 16), None
            return int.from_bytes(data[10:16], "big"), int.from_bytes(data[0:4], "little")

        for row, items, shared in rows:
            with self.subTest(row=row):
                name = re.sub(r"\W+", "-", row)
                work = os.path.join(self.root, name)
                path = copy_sample_workdir(work)
                text = board_without_policies(path).rstrip("\n") + "\n" + policy_groups(
                    [("item%d" % n, kind, "0x%X" % offsets[n], attribute) for n, (kind, attribute) in enumerate(items)])
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                got, finished = [], []
                for run, boards in enumerate(burning if shared is None else refused):
                    records = os.path.join(self.root, "%s-%d-records" % (name, run))
                    lines = self.burn(work, boards, ["expect ^\\d+:\\d+:-?\\d+:8:"] * len(boards.split(";")), records,
                                      name="%s-%d" % (name, run))
                    with open(os.path.join(self.root, "%s-%d.err" % (name, run)), encoding="utf-8",
                              errors="replace") as f:
                        err = f.read()
                    diagnosis = "\n".join(lines) + err[-3000:]
                    ends = sorted(l.split(":", 2)[2] for l in lines if re.search(r":(7:.*ERR|8:-?\d+)$", l))
                    boards_run = len(boards.split(";"))
                    if shared is not None:
                        self.assertEqual(ends, ["0:7:INIT ERR"] * boards_run + ["0:8:-1"] * boards_run, diagnosis)
                        refusal = ('policy0/attribute "%s" and policy1/attribute "%s" of policy1 (item1) in %s count '
                                   "over the same MAC addresses from %s on, and do not stand alike"
                                   % (items[0][1], items[1][1], path, colon(shared)))
                        self.assertEqual(err.count(refusal), boards_run, diagnosis)
                        self.assertIn("Set the two alike", err)
                    else:
                        # The first core's faulty boards: the CRC error, and
                        # the board unplugged.
                        self.assertEqual([e for e in ends if e.endswith("ERR")], ["0:7:CRC ERR"] if run == 0 else [],
                                         diagnosis)
                        self.assertEqual(ends.count("0:8:0"), boards_run - (2 if run == 0 else 0), diagnosis)
                    for board in os.listdir(records) if os.path.isdir(records) else []:
                        data = record_items(os.path.join(records, board))
                        # The boards that burned both items (a faulty board
                        # stopped at the first).
                        if offsets[1] in data or (shared is not None and offsets[0] in data):
                            got.append([received(kind, data.get(offsets[n], b"")) for n, (kind, _) in
                                        enumerate(items)])
                    finished.append(ends)
                with open(path, encoding="utf-8") as f:
                    final = f.read()
                if shared is not None:
                    # Nothing was burned, and the counters are as they were.
                    self.assertEqual(got, [])
                    for _, attribute in items:
                        self.assertIn("attribute=%s\n" % attribute, final)
                    continue
                # 6 boards took the first counter's value, the 4 boards that
                # burned the second's.
                (first, first_count, first_serial), (second, second_count, second_serial) = (
                    start_and_count(a) for _, a in items)
                alike = first == second
                self.assertEqual(len(got), 4, finished)
                firsts = sorted(g[0][0] for g in got)
                seconds = sorted(g[1][0] for g in got)
                self.assertEqual(len(set(firsts)), 4, got)
                self.assertTrue(set(firsts) <= set(range(first, first + 6)), got)
                self.assertTrue({first + 4, first + 5} <= set(firsts), got)
                if alike:
                    # One address in both items of each board.
                    self.assertEqual([g[0][0] for g in got], [g[1][0] for g in got], got)
                    taken = (6, 6)
                else:
                    self.assertEqual(seconds, list(range(second, second + 4)), got)
                    taken = (6, 4)
                for g in got:
                    for n, (kind, _) in enumerate(items):
                        start, serial = ((first, first_serial), (second, second_serial))[n]
                        if kind == 2:
                            # The serial number moves with the address.
                            self.assertEqual(g[n][1], serial + g[n][0] - start, got)
                for n, (kind, attribute) in enumerate(items):
                    start, count, serial = start_and_count(attribute)
                    now = counter(kind, start + taken[n], count - taken[n],
                                  None if serial is None else serial + taken[n])[1]
                    self.assertIn("attribute=%s\n" % now, final)

    def test_a_refused_device_list_fails_the_burn_before_any_item_takes_a_value(self):
        # The MAC item and the OTP record come before a MAC list item whose
        # list names one address twice (in another case): the list is
        # refused when the board file is loaded, and each board fails on
        # the list's item without burning an item: no counter moves and no
        # board receives an address.
        work = os.path.join(self.root, "refused")
        path = copy_sample_workdir(work)
        write_mac_and_otp(path, path, note=False, after=[("list", 8, "0x7FB000", "")])
        with open(os.path.join(work, "configs", "mac_device.cfg"), "w", encoding="utf-8") as f:
            f.write("[device]\nindex=0\n\n[device0]\nvalue=02:1a:3b:80:00:0a\n\n"
                    "[device1]\nvalue=02:1A:3B:80:00:0A\n")
        before = snapshot(work)
        records = os.path.join(self.root, "refused-records")
        lines = self.burn(work, "7-1,flash=%s;7-2,flash=%s" % (FLASH, FLASH), ["expect ^\\d+:\\d+:-?\\d+:8:"] * 2,
                          records, name="refused")
        self.assertEqual(sorted(l.split(":", 2)[2] for l in lines if re.search(r":(7:.*ERR|8:-?\d+)$", l)),
                         ["2:7:INIT ERR"] * 2 + ["2:8:-1"] * 2, lines)
        self.assertEqual([a for _, a in mac_and_otp_addresses(records)], [(None, None)] * 2)
        # Only the count of burns started moves.
        board = os.path.relpath(path, work)
        self.assertEqual(before[board].count(b"\ncount=0\n"), 1)
        before[board] = before[board].replace(b"\ncount=0\n", b"\ncount=2\n")
        self.assertEqual(snapshot(work), before)
        with open(os.path.join(self.root, "refused.err"), encoding="utf-8", errors="replace") as f:
            self.assertRegex(f.read(), r"mac_device\.cfg holds the MAC address 02:1a:3b:80:00:0a twice, in device0 and "
                                       r"device1")

    @unittest.skipIf(os.geteuid() == 0, "root writes read-only files")
    def test_a_read_only_board_file_or_folder_fails_the_board(self):
        for what in ("file", "folder"):
            with self.subTest(what=what):
                work = os.path.join(self.root, "ro-" + what)
                path = prepare(work)
                target = path if what == "file" else os.path.dirname(path)
                os.chmod(target, 0o555 if what == "folder" else 0o444)
                self.check_refused(work, name="ro-" + what)
                os.chmod(target, 0o755 if what == "folder" else 0o644)
                self.check_burns_again(work, path, "rw-" + what)


if __name__ == "__main__":
    exit_unless_set("KILNAR_CORE", "KILNAR_CLIENT", "KILNAR_SOURCE_DIR", "KILNAR_EDITOR_DRIVER")
    unittest.main()

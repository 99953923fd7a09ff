#!/usr/bin/env python3
"""Station files shared between stations and owned by another user, with the
real core (its test build) burning emulated USB boards and the configuration
editor (the editor driver):

- Two stations whose board files are symbolic links to one shared board file
  with a serial-number and a MAC counter burn at the same time: no value
  reaches two boards, the shared file holds the last values and both burn
  counts, and both links stay links. The editor saves through a link: the
  shared file changes, the link stays.
- A board file with two hard links is not written: the board fails with the
  counter item's status, and both names still show one file as it was.
- A board file of another user keeps its owner, group and mode through the
  counter writes and an editor save by root, so a core run by that user
  still burns from it; a board file the core cannot read stops the core with
  a message that names the file and the reason.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository, for the sample work
directory), KILNAR_EDITOR_DRIVER (the editor driver).
"""

import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402
from station_programs import (BOARD, CORE, FLASH, board_without_policies, client_command,  # noqa: E402
                              copy_sample_workdir, edit, exit_unless_set, policy_groups, record_items,
                              run_diagnosis, sample_workdir)

SN_OFFSET, MAC_OFFSET = 0x7F9000, 0x7FA000

# The counter items: an SN (type 6) and a MAC (type 7); the rest of the
# sample board's settings stay.
POLICIES = policy_groups([("serial", 6, "0x7F9000", '"KL;000001;X|100000"'),
                          ("mac", 7, "0x7FA000", "02:1a:3b:00:10:00|100000")])

def shared_board_text():
    """The sample board file with the two counter items and zero counts."""
    text = board_without_policies(os.path.join(sample_workdir(), BOARD))
    return text.rstrip("\n") + "\n" + POLICIES


def ini_value(text, group, key):
    """group/key of an INI text, quotes removed; None when absent."""
    current = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].lower()
        elif current == group.lower() and "=" in line:
            k, _, v = line.partition("=")
            if k.strip().lower() == key.lower():
                return v.strip().strip('"')
    return None


def nobody_ids():
    try:
        pw = pwd.getpwnam("nobody")
    except KeyError:
        return None
    return pw.pw_uid, pw.pw_gid


def as_user(uid, gid):
    def setup():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return setup


class Stations(unittest.TestCase):
    """Stations made from the sample work directory, and their cores run in
    front-end mode with emulated boards (also as another user)."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_shared_files_")
        self.root = self.tmp.name
        # Another user's core reaches the stations, and makes its files.
        os.chmod(self.root, 0o777)
        self.scratch = os.path.join(self.root, "tmp")
        os.mkdir(self.scratch)
        os.chmod(self.scratch, 0o1777)

    def tearDown(self):
        self.tmp.cleanup()

    def station(self, name, board=None, link_to=None, relative=False, hard=False):
        """A copy of the sample work directory. Its board file is `board`
        (text), or a symbolic link (absolute, or `relative`) or a hard link
        (`hard`) to the file `link_to`."""
        work = os.path.join(self.root, name)
        path = copy_sample_workdir(work)
        os.remove(path)
        if link_to is None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(board if board is not None else shared_board_text())
        elif hard:
            os.link(link_to, path)
        else:
            os.symlink(os.path.relpath(link_to, os.path.dirname(path)) if relative else link_to, path)
        return work

    def shared_file(self, name="shared"):
        folder = os.path.join(self.root, name)
        os.mkdir(folder)
        path = os.path.join(folder, "r3400_shared.cfg")
        with open(path, "w", encoding="utf-8") as f:
            f.write(shared_board_text())
        return path

    def start_core(self, work, boards, name, preexec=None):
        env = core_launch.core_environment()
        env["KILNAR_EMULATED_USB_BOARDS"] = boards
        env["KILNAR_EMULATED_USB_RECORD"] = os.path.join(self.root, name + "-records")
        env["TMPDIR"] = self.scratch
        out_path = os.path.join(self.root, name + ".out")
        with open(out_path, "wb") as out, open(os.path.join(self.root, name + ".err"), "wb") as err:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err,
                                    preexec_fn=preexec)
        return core, out_path

    def start_client(self, core, out_path, script):
        port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
        self.assertIsNotNone(port, "the core reported no front-end port")
        return subprocess.Popen(client_command(port, script), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)

    def finish(self, core, client, name):
        """Waits for the client and the core; returns the client's lines."""
        try:
            out, err = client.communicate(timeout=600)
            code = core.wait(60)
        finally:
            for p in (client, core):
                if p.poll() is None:
                    p.kill()
                    p.wait()
        diagnosis = run_diagnosis(out, err, self.stderr(name))
        self.assertEqual(client.returncode, 0, diagnosis)
        self.assertEqual(code, 0, diagnosis)
        return out.splitlines()

    def burn(self, work, boards, script, name, preexec=None):
        core, out_path = self.start_core(work, boards, name, preexec)
        return self.finish(core, self.start_client(core, out_path, script), name)

    def stderr(self, name):
        with open(os.path.join(self.root, name + ".err"), encoding="utf-8", errors="replace") as f:
            return f.read()


class SharedFiles(Stations):
    def test_two_stations_share_one_board_file_through_symbolic_links(self):
        shared = self.shared_file()
        works = [self.station("a", link_to=shared), self.station("b", link_to=shared, relative=True)]
        links = [os.path.join(w, BOARD) for w in works]
        ports = 8
        count = 3 * ports  # boards per station
        # Each port's next board arrives once the one before it left.
        boards = ";".join("7-%d,flash=%s,%s" % (b % ports + 1, FLASH, "at=0" if b < ports else
                                                  "after=%d,at=0" % (b - ports)) for b in range(count))
        script = ["expect ^\\d+:\\d+:0:8:0$"] * count
        running = [self.start_core(w, boards, name) for w, name in zip(works, ("a", "b"))]
        clients = [self.start_client(core, out, script) for core, out in running]
        for (core, _), client, name in zip(running, clients, ("a", "b")):
            lines = self.finish(core, client, name)
            self.assertEqual(len([l for l in lines if re.search(r":0:8:0$", l)]), count, lines)

        # Every board's bytes: one serial number and one MAC address, none
        # of them on two boards.
        serials, macs = [], []
        for name in ("a", "b"):
            records = os.path.join(self.root, name + "-records")
            boards_seen = sorted(os.listdir(records))
            self.assertEqual(len(boards_seen), count)
            for board in boards_seen:
                items = record_items(os.path.join(records, board))
                serials.append(items[SN_OFFSET])
                macs.append(items[MAC_OFFSET])
        total = 2 * count
        self.assertEqual(sorted(serials), [b"KL%06dX" % (1 + k) for k in range(total)])
        self.assertEqual(sorted(macs), [b"021a3b0010%02x" % k for k in range(total)])

        with open(shared, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(ini_value(text, "policy0", "attribute"), "KL;%06d;X|%d" % (1 + total, 100000 - total))
        self.assertEqual(ini_value(text, "policy1", "attribute"), "02:1a:3b:00:10:%02x|%d" % (total, 100000 - total))
        self.assertEqual((ini_value(text, "info", "count"), ini_value(text, "info", "complete")),
                         (str(total), str(total)))
        for link, work in zip(links, works):
            self.assertTrue(os.path.islink(link), link)
            self.assertTrue(os.path.samefile(link, shared))
        self.assertEqual(sorted(os.listdir(os.path.dirname(shared))), ["r3400_shared.cfg"])

        # The editor of station b saves an edit: the shared file changes, the
        # link stays a link.
        answers = edit(self, works[1], ["open", "set DEBUG checkBox_debug_log 0", "save"])
        self.assertEqual(answers[-1], "accepted\tquestion|Save|Do you want to save current configure?")
        with open(shared, encoding="utf-8") as f:
            edited = f.read()
        self.assertEqual(edited, text.replace("\nlog=1\n", "\nlog=0\n"))
        self.assertNotEqual(edited, text)
        self.assertTrue(os.path.islink(links[1]))
        self.assertTrue(os.path.samefile(links[1], shared))

    def test_a_board_file_with_two_hard_links_is_not_split(self):
        shared = self.shared_file()
        work = self.station("a", link_to=shared, hard=True)
        self.station("b", link_to=shared, hard=True)
        with open(shared, "rb") as f:
            before = f.read()
        lines = self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:-?\\d+:7:", "expect ^0:0:-?\\d+:8:-1$"], "a")
        statuses = [l for l in lines if re.match(r"^0:0:-?\d+:7:", l)]
        # The counter item could not be taken: its read fails.
        self.assertEqual(statuses, ["0:0:0:7:READ ERR"], lines)
        self.assertEqual([l for l in lines if re.search(r":8:0$", l)], [], lines)
        self.assertIn("has 3 hard links; writing it would split them", self.stderr("a"))
        st = os.stat(shared)
        self.assertEqual(st.st_nlink, 3)
        for name in ("a", "b"):
            self.assertTrue(os.path.samefile(os.path.join(self.root, name, BOARD), shared))
        with open(shared, "rb") as f:
            self.assertEqual(f.read(), before)

    @unittest.skipIf(os.geteuid() != 0, "giving a file to another user needs root")
    def test_a_board_file_of_another_user_keeps_its_owner_group_and_mode(self):
        ids = nobody_ids()
        if ids is None:
            self.skipTest("no user nobody")
        uid, gid = ids
        work = self.station("a")
        for base, dirs, files in os.walk(work):
            for n in dirs + files:
                os.chown(os.path.join(base, n), uid, gid)
        os.chown(work, uid, gid)
        path = os.path.join(work, BOARD)
        os.chmod(path, 0o640)

        def owner():
            st = os.stat(path)
            return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)

        # Root burns (the counters are written) and saves in the editor.
        self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:0:8:0$"], "root")
        self.assertEqual(owner(), (uid, gid, 0o640))
        answers = edit(self, work, ["open", "set DEBUG checkBox_debug_log 0", "save"])
        self.assertEqual(answers[-1], "accepted\tquestion|Save|Do you want to save current configure?")
        self.assertEqual(owner(), (uid, gid, 0o640))
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(ini_value(text, "policy0", "attribute"), "KL;000002;X|99999")
        self.assertEqual(ini_value(text, "debug", "log"), "0")

        # The user the station belongs to burns from it with a core of its
        # own (root's core left its lock and log files there).
        for base, dirs, files in os.walk(work):
            for n in dirs + files:
                os.chown(os.path.join(base, n), uid, gid)
        self.burn(work, "7-2,flash=%s" % FLASH, ["expect ^0:0:0:8:0$"], "nobody", as_user(uid, gid))
        self.assertEqual(owner(), (uid, gid, 0o640))
        with open(path, encoding="utf-8") as f:
            self.assertEqual(ini_value(f.read(), "policy0", "attribute"), "KL;000003;X|99998")

    def test_a_linked_board_file_in_a_folder_the_core_cannot_write_names_that_folder(self):
        # The shared file may be written by the core's user, its folder may
        # not take a new file: the counter's copy cannot be made there.
        shared = self.shared_file()
        folder = os.path.dirname(shared)
        work = self.station("a", link_to=shared)
        preexec = None
        if os.geteuid() == 0:
            ids = nobody_ids()
            if ids is None:
                self.skipTest("no user nobody")
            for base, dirs, files in os.walk(work):
                for n in dirs + files:
                    os.lchown(os.path.join(base, n), *ids)
            os.chown(work, *ids)
            preexec = as_user(*ids)
        os.chmod(shared, 0o666)
        os.chmod(folder, 0o555)
        with open(shared, "rb") as f:
            before = f.read()
        try:
            lines = self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:-?\\d+:8:-1$"], "a", preexec)
        finally:
            os.chmod(folder, 0o755)
        self.assertIn("0:0:0:7:READ ERR", lines)
        self.assertIn("Could not write %s: cannot create its copy in %s: Permission denied"
                      % (os.path.join(work, BOARD), folder), self.stderr("a"))
        with open(shared, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.listdir(folder), ["r3400_shared.cfg"])

    def test_a_board_file_the_core_cannot_read_stops_it_with_the_reason(self):
        work = self.station("a")
        path = os.path.join(work, BOARD)
        preexec = None
        if os.geteuid() == 0:
            ids = nobody_ids()
            if ids is None:
                self.skipTest("no user nobody")
            os.chmod(path, 0o600)  # root's alone
            preexec = as_user(*ids)
        else:
            os.chmod(path, 0o000)
        try:
            core, _ = self.start_core(work, "7-1,flash=%s" % FLASH, "core", preexec)
            try:
                code = core.wait(120)
            finally:
                if core.poll() is None:
                    core.kill()
                    core.wait()
        finally:
            os.chmod(path, 0o644)
        err = self.stderr("core")
        self.assertEqual(code, 1, err)
        self.assertIn("Could not read %s: Permission denied" % path, err)
        self.assertNotRegex(err, r"(?i)ddr|gpio")


if __name__ == "__main__":
    exit_unless_set("KILNAR_CORE", "KILNAR_CLIENT", "KILNAR_SOURCE_DIR", "KILNAR_EDITOR_DRIVER")
    unittest.main()

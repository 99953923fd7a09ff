#!/usr/bin/env python3
"""Process-level tests of the burning core: the real executable in console
mode (standard input and output) and in front-end mode against the test
client, with scripted test boards (KILNAR_TEST_BOARDS).

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
front-end test client), KILNAR_SOURCE_DIR (the repository, for the sample
work directory), KILNAR_INSTANCE_HELPER (tests/testkit/instance_helper.cpp:
another process holding a single-instance key). Each core gets a private
single-instance key and front-end port.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402

CORE = os.environ.get("KILNAR_CORE", "")
CLIENT = os.environ.get("KILNAR_CLIENT", "")
SOURCE = os.environ.get("KILNAR_SOURCE_DIR", "")
HELPER = os.environ.get("KILNAR_INSTANCE_HELPER", "")
WARNING = "Warning: Find another %s is running, please close it for retry!!!" % os.path.basename(CORE)


def make_tree(path, without=()):
    """A copy of the sample work directory with debugging on (so the chosen
    work directory is logged), less the top folders named in `without`."""
    shutil.copytree(os.path.join(SOURCE, "examples", "workdir"), path, dirs_exist_ok=True)
    cfg = os.path.join(path, "configs", "platforms.cfg")
    with open(cfg, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"(\[debug\][^\[]*?)value=\s*-?\d+", r"\1value=1", text)
    with open(cfg, "w", encoding="utf-8") as f:
        f.write(text)
    os.makedirs(os.path.join(path, "ddrs"), exist_ok=True)
    for name in without:
        shutil.rmtree(os.path.join(path, name), ignore_errors=True)
    return path


def config_line(path):
    return 'core config path: %s\n' % path


class Core:
    """A running core with its output collected by reader threads."""

    def __init__(self, cwd, args=(), boards=None, stdin=subprocess.PIPE, instance_key=None, port=0):
        env = core_launch.core_environment(instance_key=instance_key, port=port)
        if boards is not None:
            env["KILNAR_TEST_BOARDS"] = boards
        self.proc = subprocess.Popen([CORE, *args], cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.data = {"out": b"", "err": b""}
        self.cond = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True)]
        for r in self.readers:
            r.start()

    def _read(self, stream, key):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            with self.cond:
                if not chunk:
                    self.cond.notify_all()
                    return
                self.data[key] += chunk
                self.cond.notify_all()

    def text(self, key):
        with self.cond:
            return self.data[key].decode("utf-8", errors="replace")

    def wait_for(self, key, what, timeout=30.0):
        """Waits until the output holds `what` (a text, or a compiled regex)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                text = self.data[key].decode("utf-8", errors="replace")
                if (what.search(text) if hasattr(what, "search") else what in text):
                    return True
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(min(left, 0.1))

    def port(self, timeout=30.0):
        """The front-end port this core listens on (None when it does not)."""
        if not self.wait_for("out", core_launch.PORT_LINE, timeout):
            return None
        return core_launch.port_in(self.text("out"))

    def write(self, text):
        self.proc.stdin.write(text.encode("utf-8"))
        self.proc.stdin.flush()

    def end(self, timeout=10.0):
        """Waits for the process to end by itself; returns its exit code."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self._close()
        return code

    def _close(self):
        for r in self.readers:
            r.join(5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        self.proc.wait(10)
        self._close()


class CoreTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_process_")
        self.root = self.tmp.name
        self.cores = []

    def tearDown(self):
        for core in self.cores:
            core.stop(signal.SIGKILL)
        self.tmp.cleanup()

    def core(self, cwd, *args, **kw):
        c = Core(cwd, args, **kw)
        self.cores.append(c)
        return c

    def diagnose(self, core):
        return "\n--- stdout ---\n%s\n--- stderr ---\n%s" % (core.text("out"), core.text("err")[-4000:])


class SingleInstance(CoreTest):
    def test_a_second_core_ends_with_the_warning_and_a_killed_core_blocks_nothing(self):
        work = make_tree(os.path.join(self.root, "work"))
        key = core_launch.new_instance_key()
        first = self.core(work, instance_key=key)
        self.assertTrue(first.wait_for("err", "start kilnar"), self.diagnose(first))

        # The second core ends at once with code 0, before it reads any
        # configuration (its current folder has none).
        empty = os.path.join(self.root, "empty")
        os.makedirs(empty)
        second = self.core(empty, instance_key=key)
        self.assertEqual(second.end(), 0, self.diagnose(second))
        self.assertIn(WARNING, second.text("err"))
        self.assertNotIn("Not found", second.text("err"))
        self.assertIsNone(first.proc.poll())

        # A core killed with -9 leaves its lock file behind, but not its
        # lock: the next start runs.
        first.stop(signal.SIGKILL)
        third = self.core(work, instance_key=key)
        self.assertTrue(third.wait_for("err", "start kilnar"), self.diagnose(third))
        self.assertNotIn(WARNING, third.text("err"))
        third.stop()

    def test_an_unrelated_shared_memory_segment_on_the_keys_numeric_key_keeps_no_core_out(self):
        work = make_tree(os.path.join(self.root, "work"))
        key = core_launch.new_instance_key()
        # A segment on the numeric key the core's own shared-memory segment
        # would have, held by another process until its input closes.
        holder = subprocess.Popen([HELPER, "segment", key], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            core = self.core(work, instance_key=key)
            self.assertTrue(core.wait_for("err", "start kilnar"), self.diagnose(core))
            self.assertNotIn(WARNING, core.text("err"))
            core.stop()
        finally:
            holder.stdin.close()
            holder.wait(30)
            holder.stdout.close()


class WorkDirectory(CoreTest):
    def test_the_work_directory_choice(self):
        # (name, folders of the current directory, .select_path.ini text or
        #  None, ".tmp" as a file, expected work directory: "cwd", "tmp",
        #  "other" or "fails")
        full = ()
        cases = [
            ("a .tmp folder wins over a full tree", full, "other", False, "tmp"),
            ("a full tree ignores .select_path.ini", full, "other", False, "cwd"),
            ("ddrs missing, value empty", ("ddrs",), "", False, "cwd"),
            ("ddrs missing, no .select_path.ini", ("ddrs",), None, False, "cwd"),
            ("configs missing, value names another folder", ("configs",), "other", False, "other"),
            ("an empty folder, value names another folder", ("configs", "ddrs", "firmwares", "log", "security"),
             "other", False, "other"),
            ("a .tmp file is no .tmp folder", full, None, True, "cwd"),
            ("the value names a folder without configuration", ("configs", "ddrs", "firmwares"), "bare", False,
             "fails"),
        ]
        other = make_tree(os.path.join(self.root, "other"))
        bare = os.path.join(self.root, "bare")
        os.makedirs(bare)
        for number, (name, without, select, tmp_file, expected) in enumerate(cases):
            with self.subTest(name):
                cwd = make_tree(os.path.join(self.root, "case%d" % number), without)
                if expected == "tmp":
                    make_tree(os.path.join(cwd, ".tmp"))
                if tmp_file:
                    with open(os.path.join(cwd, ".tmp"), "w") as f:
                        f.write("not a folder\n")
                if select is not None:
                    value = {"other": other, "bare": bare}.get(select, select)
                    with open(os.path.join(cwd, ".select_path.ini"), "w") as f:
                        f.write("[path]\nvalue=%s\n" % value)
                core = self.core(cwd)
                if expected == "fails":
                    self.assertEqual(core.end(), 1, self.diagnose(core))
                    self.assertIn("Not found %s/configs/platforms.cfg" % bare, core.text("err"))
                    continue
                path = {"cwd": cwd, "tmp": cwd + "/.tmp", "other": other}[expected]
                self.assertTrue(core.wait_for("err", "start kilnar"), self.diagnose(core))
                core.stop()
                err = core.text("err")
                self.assertIn(config_line(path), err)
                self.assertEqual(len(re.findall(r"core config path: ", err)),
                                 len(re.findall(re.escape(config_line(path)), err)), self.diagnose(core))


class ConfigurationErrors(CoreTest):
    def test_a_missing_or_wrong_configuration_ends_the_core_cleanly(self):
        # (name, change to the sample tree, what standard error names)
        def remove(*parts):
            return lambda tree: os.remove(os.path.join(tree, *parts))

        def platform(value):
            def change(tree):
                cfg = os.path.join(tree, "configs", "platforms.cfg")
                with open(cfg, encoding="utf-8") as f:
                    text = f.read()
                with open(cfg, "w", encoding="utf-8") as f:
                    f.write(re.sub(r"(?m)^platform=.*$", "platform=%s" % value, text))
            return change

        cases = [
            ("no configuration", None, "Not found %s/configs/platforms.cfg"),
            ("no board file", remove("configs", "R3400", "r3400_evb_v1.cfg"),
             "Not found %s/configs/R3400/r3400_evb_v1.cfg"),
            ("no firmware configuration", remove("firmwares", "R3400", "config.cfg"),
             "Not found %s/firmwares/R3400/config.cfg"),
            ("a platform without its index", platform("R3400"), "Invalid [current] platform"),
        ]
        for number, (name, change, error) in enumerate(cases):
            with self.subTest(name):
                tree = os.path.join(self.root, "broken%d" % number)
                if change is None:
                    os.makedirs(tree)
                else:
                    make_tree(tree)
                    change(tree)
                core = self.core(tree)
                self.assertEqual(core.end(), 1, self.diagnose(core))
                err = core.text("err")
                self.assertIn(error.replace("%s", tree), err)
                # Nothing is left locked when the process ends.
                self.assertNotIn("QMutex", err)


class ConsoleMode(CoreTest):
    PROMPT = re.compile(r"input_policy\(device (\d+)\),enter your value:")

    def test_arrivals_removals_and_prompts_reach_the_console(self):
        work = make_tree(os.path.join(self.root, "work"))
        # Board 3 asks twice (the first answer is overlong), board 5 once;
        # both leave when done.
        core = self.core(work, boards="3:iix,5:ix")
        answers = {"3": ["x" * 600, "next"], "5": ["five"]}
        answered = 0
        while answered < 3:
            deadline = time.monotonic() + 10
            found = None
            while found is None and time.monotonic() < deadline:
                prompts = self.PROMPT.findall(core.text("out"))
                if len(prompts) > answered:
                    found = prompts[answered]
                else:
                    time.sleep(0.02)
            self.assertIsNotNone(found, self.diagnose(core))
            core.write(answers[found].pop(0) + "\n")
            answered += 1
        self.assertTrue(core.wait_for("out", "<device3>del;") and core.wait_for("out", "<device5>del;"),
                        self.diagnose(core))
        core.stop()
        out = core.text("out")
        # The console shows arrivals, removals and prompts only, each prompt
        # on a line of its own (the answers came from a pipe, so the next
        # text starts a new line).
        lines = out.splitlines()
        prompts = [l for l in lines if self.PROMPT.search(l)]
        self.assertEqual(len(prompts), 3, out)
        self.assertTrue(all(self.PROMPT.fullmatch(l) for l in prompts), out)
        others = [l for l in lines if l not in prompts]
        self.assertEqual(others[:2], ["<device3>add;", "<device5>add;"])
        self.assertEqual(sorted(others), ["<device3>add;", "<device3>del;", "<device5>add;", "<device5>del;"])
        # Each board got its own word; an overlong word gives its first 511
        # bytes and its rest answers nothing.
        err = core.text("err")
        self.assertIn('"0:3:1:7:input=%s;"' % ("x" * 511), err)
        self.assertIn('"0:3:2:7:input=next;"', err)
        self.assertIn('"1:5:1:7:input=five;"', err)

    def test_closed_input_gives_no_value_and_the_burn_fails(self):
        work = make_tree(os.path.join(self.root, "work"))
        core = self.core(work, boards="3:ix", stdin=subprocess.DEVNULL)
        self.assertTrue(core.wait_for("out", "<device3>del;"), self.diagnose(core))
        core.stop()
        err = core.text("err")
        self.assertIn('"0:3:1:7:INIT ERR;"', err)
        self.assertIn('"0:3:1:8:-1;"', err)


class FrontEndMode(CoreTest):
    def client(self, core, lines, timeout=60):
        port = core.port()
        self.assertIsNotNone(port, self.diagnose(core))
        cmd = [sys.executable, CLIENT, "--port", str(port), "--timeout", "30"]
        for line in lines:
            cmd += ["-e", line]
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              universal_newlines=True)

    def test_commands_events_and_value_replies_on_the_wire(self):
        work = make_tree(os.path.join(self.root, "work"))
        second = make_tree(os.path.join(self.root, "second"))
        # Board 3: flash name, an input value, then it leaves. Board 5: an
        # input value, a scanned value, then it burns until stopped.
        core = self.core(work, "frontend", boards="3:fix,5:isw")
        self.assertTrue(core.wait_for("out", "socket listen ret=1"), self.diagnose(core))
        result = self.client(core, [
            "sleep 0.5",                      # nothing burns before start
            "batch 2", "input in{slot}", "input in{slot}", "scanner sc{slot}-{arg}",
            "start",
            "expect ^0:3:2:7:input=in3$", "expect ^1:5:1:7:input=in5$",
            "batch 1",
            "expect ^1:5:2:7:scanner=sc5-2$", "expect ^0:3:0:5:3$",
            "start",                          # refused: board 5 burns
            "setpath " + second,              # refused
            "send 0:0:0:7:x;",                # unknown command
            "stop",
            "expect ^0:0:0:2:2$",
            "setpath " + second,
            "input again{slot}", "input again{slot}",
            "start",
            "expect ^2:3:0:5:3$", "expect ^3:5:1:7:input=again5$", "expect ^3:5:2:10:0$",
            "close",                          # board 5 still waits for a scanned value
        ])
        self.assertEqual(result.returncode, 0, result.stderr + self.diagnose(core))
        # The front-end closed: the waiting request is released, the burn
        # threads are joined and the process ends with 0.
        self.assertEqual(core.end(), 0, self.diagnose(core))
        lines = result.stdout.splitlines()

        def board(rid):
            slot = {0: 3, 1: 5, 2: 3, 3: 5}[rid]
            return [l for l in lines if l.startswith("%d:%d:" % (rid, slot))]

        self.assertEqual(lines[0], "0:3:0:4:0")
        self.assertEqual(board(0), ["0:3:0:4:0", "0:3:-1:12:TEST:FLASH", "0:3:0:9:0", "0:3:2:7:input=in3",
                                    "0:3:0:8:0", "0:3:0:5:3"])
        self.assertEqual(board(1), ["1:5:0:4:0", "1:5:0:9:0", "1:5:1:7:input=in5", "1:5:2:10:0",
                                    "1:5:2:7:scanner=sc5-2", "1:5:3:8:-1"])
        self.assertEqual(board(2), ["2:3:0:4:0", "2:3:-1:12:TEST:FLASH", "2:3:0:9:0", "2:3:2:7:input=again3",
                                    "2:3:0:8:0", "2:3:0:5:3"])
        self.assertEqual(board(3)[:4], ["3:5:0:4:0", "3:5:0:9:0", "3:5:1:7:input=again5", "3:5:2:10:0"])
        # Stopped once, after board 5's burn ended and before the refused
        # commands could have let boards in again.
        self.assertEqual(lines.count("0:0:0:2:2"), 1)
        self.assertLess(lines.index("1:5:3:8:-1"), lines.index("0:0:0:2:2"))
        self.assertLess(lines.index("0:0:0:2:2"), lines.index("2:3:0:4:0"))
        err = core.text("err")
        for text in ("start refused", "set path refused", "handle unkown cmd", '"3:5:2:7:INIT ERR;"',
                     '"3:5:2:8:-1;"'):
            self.assertIn(text, err)
        # The refused set path loaded nothing; the accepted one and the
        # start after it loaded the second work directory.
        self.assertEqual(err.count(config_line(second)), 2)

    def test_a_busy_port_ends_the_core_with_a_message(self):
        work = make_tree(os.path.join(self.root, "work"))
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", 0))
        blocker.listen(1)
        try:
            port = blocker.getsockname()[1]
            core = self.core(work, "frontend", boards="3:i", port=port)
            code = core.end(30)
            self.assertNotIn(code, (0, None), self.diagnose(core))
            self.assertEqual(core.text("out").splitlines(), ["socket listen ret=0"], self.diagnose(core))
            self.assertIn("cannot listen on 127.0.0.1 port %d" % port, core.text("err"))
            self.assertIn("the front-end port cannot be listened on", core.text("err"))
        finally:
            blocker.close()
        # The port is free again: a new core takes it.
        again = self.core(work, "frontend", port=port)
        self.assertEqual(again.port(), port, self.diagnose(again))
        again.stop()


class CommandLine(CoreTest):
    def test_help_prints_the_usage_and_only_exactly_help_does(self):
        empty = os.path.join(self.root, "empty")
        os.makedirs(empty)
        # In a folder without configuration and while another core runs:
        # the usage needs neither.
        work = make_tree(os.path.join(self.root, "work"))
        key = core_launch.new_instance_key()
        running = self.core(work, instance_key=key)
        self.assertTrue(running.wait_for("err", "start kilnar"), self.diagnose(running))
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                core = self.core(empty, option, stdin=subprocess.DEVNULL, instance_key=key)
                self.assertEqual(core.end(), 0, self.diagnose(core))
                out = core.text("out")
                # The test build's own usage: its name, its port and the
                # variables it takes (the shipping core's: kilnar_core_usage).
                self.assertTrue(out.startswith("usage: kilnar_core_test ["), out)
                for variable in ("KILNAR_TEST_PORT", "KILNAR_TEST_INSTANCE_KEY", "KILNAR_TEST_BOARDS"):
                    self.assertIn(variable, out)
                self.assertNotIn("port 60100", out)
                self.assertEqual(core.text("err"), "")
        running.stop()
        # Either with another argument, or any other text, is front-end mode
        # as before.
        for args in (("--help", "x"), ("-h", "x"), ("--HELP",)):
            with self.subTest(args=args):
                other = self.core(work, *args)
                self.assertTrue(other.wait_for("out", "socket listen ret=1"), self.diagnose(other))
                self.assertNotIn("usage:", other.text("out"))
                other.stop()


if __name__ == "__main__":
    missing = [n for n, v in (("KILNAR_CORE", CORE), ("KILNAR_CLIENT", CLIENT), ("KILNAR_SOURCE_DIR", SOURCE))
               if not v]
    if missing:
        sys.exit("set " + ", ".join(missing))
    unittest.main()

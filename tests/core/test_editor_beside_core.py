#!/usr/bin/env python3
"""The configuration editor saving beside a burning core: the real core (its
test build) in front-end mode burns emulated USB boards on several ports,
each taking a serial number and a MAC address from the board file's
counters, while the real editor dialog (the editor driver, a process of its
own) opens the station and saves edits of policy labels and of the [debug]
log at seeded random moments; some saves are made to fail on purpose with a
file-size limit. For every interleaving:

- no serial number and no MAC address reached two boards, and the counters
  on disk stand past every value handed out;
- no save was refused: the edits touch no key the core writes;
- a save made to fail reports the failure, every other save succeeds;
- the pages show what the last saves wrote, and the edits a failed save
  left pending while the dialog stays open;
- the board file differs from the original only in the counters, the board
  count of [info] and the edited lines, and those hold the last edits saved.

The seed is printed; KILNAR_TEST_SEED sets it.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_EDITOR_DRIVER (the editor driver), KILNAR_SOURCE_DIR
(the repository, for the sample work directory).
"""

import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testkit"))
sys.path.insert(0, HERE)
import core_launch  # noqa: E402
import test_counter_files as counter_files  # noqa: E402
from test_counter_kills import received, SN_ADD, MAC_ADD  # noqa: E402

CORE = os.environ.get("KILNAR_CORE", "")
CLIENT = os.environ.get("KILNAR_CLIENT", "")
DRIVER = os.environ.get("KILNAR_EDITOR_DRIVER", "")
SOURCE = os.environ.get("KILNAR_SOURCE_DIR", "")

BOARD = counter_files.BOARD
FLASH = counter_files.FLASH
PORTS = 4
BOARDS = 32
SAVES = 200

# A row that is no counter, between the groups of the counter file: it
# burns a small image.
EXTRA_ROW = """
[policy2]
; the boot loader, no counter
enabled=1
label=uboot
type=0
ops="12,6,0"
offset=0x0
attribute=images/uboot.bin
"""

# The policy table's rows (the rows follow the group numbers).
SN_ROW, MAC_ROW, OTHER_ROW = 0, 1, 2


def prepare(work):
    path = counter_files.prepare(work)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert text.count("policy_count=2\n") == 1 and text.count("\n[policy]\n") == 1
    text = text.replace("policy_count=2\n", "policy_count=3\n").replace("\n[policy]\n", EXTRA_ROW + "\n[policy]\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


LINE = re.compile(r"^\s*([^;#=\[\s][^=]*?)\s*=\s*(.*?)\s*$")


def keyed_lines(text):
    """(group, key, value) of every line; group and key are lowercase, None
    for a line that holds no key."""
    out, group = [], None
    for line in text.split("\n"):
        header = re.match(r"^\s*\[([^\]]*)\]", line)
        if header:
            group = header.group(1).strip().lower()
            out.append((group, None, None))
            continue
        m = LINE.match(line)
        if m:
            value = re.sub(r'\s*;.*$', "", m.group(2)) if not m.group(2).startswith('"') else m.group(2)
            out.append((group, m.group(1).lower(), value.strip().strip('"')))
        else:
            out.append((group, None, None))
    return out


def values_of(text):
    return {(g, k): v for g, k, v in keyed_lines(text) if k is not None}


def identity(kind, value):
    if kind == SN_ADD:
        m = re.fullmatch(rb"KL(\d{6})X", value)
        assert m, value
        return int(m.group(1))
    assert re.fullmatch(rb"[0-9a-f]{12}", value), value
    return int(value, 16)


class EditorDriver:
    """The editor driver process: one command, one answer line."""

    def __init__(self, work, log_path):
        env = dict(os.environ)
        env["QT_QPA_PLATFORM"] = "offscreen"
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen([DRIVER, "-C", work], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, env=env, universal_newlines=True, bufsize=1)

    def __call__(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the editor driver ended at %r" % command)
        fields = line.rstrip("\n").split("\t")
        if fields[0].startswith("error"):
            raise AssertionError("%s: %s" % (command, fields[0]))
        return fields[0], fields[1:]

    def close(self):
        try:
            if self.proc.poll() is None:
                self("quit")
            self.proc.wait(30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            self.log.close()


class EditorBesideCore(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_editor_core_")
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def boards(self, rng):
        """Eight boards a port on four ports; a port's next board arrives a
        seeded time after the one before it left."""
        out = []
        for b in range(BOARDS):
            port = "7-%d" % (b % PORTS + 1)
            if b < PORTS:
                when = "at=%d" % rng.randrange(0, 1000)
            else:
                when = "after=%d,at=%d" % (b - PORTS, rng.randrange(0, 600))
            out.append("%s,flash=%s,%s" % (port, FLASH, when))
        return ";".join(out)

    def edit_and_save(self, driver, rng, saves, model):
        """The editor's side: SAVES saves at seeded moments. `model` keeps
        what the board file must hold of the edited keys and the edits a
        failed save left pending."""
        opened = False
        for n in range(saves):
            # Reopen (the pages read the files again) or edit on in the open
            # dialog, whose edits of a failed save are still pending.
            if not opened or rng.random() < 0.5:
                driver("open")
                opened = True
                model["pending"] = {}
                if rng.random() < 0.5:
                    time.sleep(rng.uniform(0, 0.05))  # a burn may land between load and save
            shown = {**model["disk"], **model["pending"]}
            if rng.random() < 0.25:
                row = rng.choice((SN_ROW, MAC_ROW))
            else:
                row = OTHER_ROW
            # The page shows what the last saves wrote and the pending edits.
            key = ("policy%d" % row, "label")
            text = "note%03d" % n
            answer, _ = driver("label %d %s" % (row, text))
            if answer != "label " + shown[key]:
                model["shown wrong"].append("save %d: %s, expected label %s" % (n, answer, shown[key]))
            model["pending"][key] = text
            if rng.random() < 0.7:
                log = "0" if shown[("debug", "log")] == "1" else "1"
                answer, _ = driver("set DEBUG checkBox_debug_log %s" % log)
                if answer != "set " + shown[("debug", "log")]:
                    model["shown wrong"].append("save %d: log %s, expected %s" % (n, answer, shown[("debug", "log")]))
                model["pending"][("debug", "log")] = log
            fail = rng.random() < 0.1
            if fail:
                driver("fail-next-save")
            outcome, prompts = driver("save")
            model["saves"].append((n, fail, outcome, prompts))
            if outcome == "accepted":
                model["disk"].update(model["pending"])
                model["pending"] = {}
            time.sleep(rng.uniform(0, 0.08))

    def test_saves_beside_burns_hand_out_no_value_twice_and_keep_the_file(self):
        seed = int(os.environ.get("KILNAR_TEST_SEED") or random.SystemRandom().randrange(1 << 32))
        sys.stderr.write("seed %d (KILNAR_TEST_SEED)\n" % seed)
        rng = random.Random(seed)
        work = os.path.join(self.root, "work")
        path = prepare(work)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        values = values_of(original)
        model = {"disk": {(g, k): values[(g, k)] for g, k in
                          [("policy%d" % r, "label") for r in (SN_ROW, MAC_ROW, OTHER_ROW)] + [("debug", "log")]},
                 "pending": {}, "saves": [], "shown wrong": []}

        records = os.path.join(self.root, "records")
        env = core_launch.core_environment()
        env["KILNAR_EMULATED_USB_BOARDS"] = self.boards(rng)
        env["KILNAR_EMULATED_USB_RECORD"] = records
        started = time.monotonic()
        out_path = os.path.join(self.root, "core.out")
        with open(out_path, "wb") as out, open(os.path.join(self.root, "core.err"), "wb") as err:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err)
            driver = None
            try:
                port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
                self.assertIsNotNone(port, "the core reported no front-end port")
                cmd = [sys.executable, CLIENT, "--port", str(port), "--timeout", "120"]
                for line in ["start"] + ["expect ^\\d+:\\d+:-?\\d+:8:"] * BOARDS + ["sleep 0.3", "close"]:
                    cmd += ["-e", line]
                client_result = {}

                def run_client():
                    client_result["run"] = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                          universal_newlines=True, timeout=300)
                client = threading.Thread(target=run_client)
                client.start()
                driver = EditorDriver(work, os.path.join(self.root, "driver.err"))
                self.edit_and_save(driver, rng, SAVES, model)
                driver.close()
                driver = None
                client.join()
                code = core.wait(60)
            finally:
                if driver is not None:
                    driver.close()
                if core.poll() is None:
                    core.kill()
                    core.wait()
        elapsed = time.monotonic() - started
        run = client_result["run"]
        with open(os.path.join(self.root, "core.err"), encoding="utf-8", errors="replace") as f:
            diagnosis = "\n--- client ---\n%s\n%s\n--- core stderr ---\n%s" % (run.stdout[-3000:], run.stderr,
                                                                            f.read()[-3000:])
        self.assertEqual(run.returncode, 0, diagnosis)
        self.assertEqual(code, 0, diagnosis)

        problems = []
        # Every board burned.
        finished = [l for l in run.stdout.splitlines() if re.search(r":8:-?\d+$", l)]
        failed = [l for l in finished if not l.endswith(":8:0")]
        if failed:
            statuses = [l for l in run.stdout.splitlines() if re.search(r":7:", l)]
            problems.append("boards failed: %s (statuses %s)" % (failed, statuses))

        # No value reached two boards.
        handed = {SN_ADD: {}, MAC_ADD: {}}
        for name in sorted(os.listdir(records)):
            for kind, got in received(os.path.join(records, name)).items():
                for value in got:
                    handed[kind].setdefault(identity(kind, value), []).append(name)
        for kind, label in ((SN_ADD, "SN"), (MAC_ADD, "MAC")):
            repeated = {("%06d" % v if kind == SN_ADD else "%012x" % v): b
                        for v, b in sorted(handed[kind].items()) if len(b) > 1}
            if repeated:
                problems.append("%d %s values reached two boards: %s" % (len(repeated), label, repeated))

        # The counters on disk stand past every value handed out.
        with open(path, encoding="utf-8") as f:
            final = f.read()
        now = values_of(final)
        next_sn = int(now[("policy0", "attribute")].split(";")[1])
        next_mac = int(now[("policy1", "attribute")].split("|")[0].replace(":", ""), 16)
        for kind, nxt, label, form in ((SN_ADD, next_sn, "SN", "%06d"), (MAC_ADD, next_mac, "MAC", "%012x")):
            if handed[kind] and max(handed[kind]) >= nxt:
                problems.append("the %s counter on disk (%s) is not past %s" % (label, form % nxt,
                                                                                 form % max(handed[kind])))

        # Every save made to fail reported failure; every other save was
        # written; none was refused.
        for n, fail, outcome, prompts in model["saves"]:
            if outcome != ("failed" if fail else "accepted"):
                problems.append("save %d%s: %s %s" % (n, " (made to fail)" if fail else "", outcome, prompts))

        problems += model["shown wrong"]

        # Only the counters, the board count and the edited lines changed,
        # and the edited lines hold what the last saves wrote.
        before, after = original.split("\n"), final.split("\n")
        if len(before) != len(after):
            problems.append("the board file had %d lines and has %d:\n%s" % (len(before), len(after), final))
        else:
            allowed = {("info", "count"), ("info", "complete"), ("policy0", "attribute"),
                       ("policy1", "attribute")} | set(model["disk"])
            old_keys, new_keys = keyed_lines(original), keyed_lines(final)
            for i, (b, a) in enumerate(zip(before, after)):
                if b == a:
                    continue
                if old_keys[i][:2] not in allowed or new_keys[i][:2] != old_keys[i][:2]:
                    problems.append("line %d changed: %r -> %r" % (i + 1, b, a))
            for key, value in model["disk"].items():
                if now.get(key) != value:
                    problems.append("[%s] %s is %r, the last save wrote %r" % (key[0], key[1], now.get(key), value))

        made_to_fail = sum(1 for s in model["saves"] if s[1])
        sys.stderr.write("%d saves (%d made to fail), %d boards, %d SN and %d MAC values, %.1f s\n" % (
            len(model["saves"]), made_to_fail, len(finished), sum(len(b) for b in handed[SN_ADD].values()),
            sum(len(b) for b in handed[MAC_ADD].values()), elapsed))
        self.assertEqual(problems, [], "seed %d:\n%s" % (seed, "\n".join(problems)))
        self.assertEqual(len(finished), BOARDS)


if __name__ == "__main__":
    missing = [n for n, v in (("KILNAR_CORE", CORE), ("KILNAR_CLIENT", CLIENT), ("KILNAR_EDITOR_DRIVER", DRIVER),
                              ("KILNAR_SOURCE_DIR", SOURCE)) if not v]
    if missing:
        sys.exit("set " + ", ".join(missing))
    unittest.main()

#!/usr/bin/env python3
"""Serial numbers and MAC addresses survive a killed core: the real core
(its test build) in console mode burns many emulated USB boards, is killed
with SIGKILL at seeded random points, and is started again on the same work
directory, again and again. Every value any board received is then checked:
no serial number, MAC address, OTP record or list entry reached two burns,
and the counters on disk stand past every value handed out.

Some boards answer a counter's write with an I/O error: they received the
value and their burn fails, so without a kill a value may also go out
twice if a failed burn gave it back.

Environment: KILNAR_CORE (the test build of the core), KILNAR_SOURCE_DIR
(the repository, for the sample work directory).
"""

import configparser
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402

CORE = os.environ.get("KILNAR_CORE", "")
SOURCE = os.environ.get("KILNAR_SOURCE_DIR", "")

BOARD = "configs/R3400/r3400_evb_v1.cfg"
FLASH = "5a4018"  # the sample NOR chip
SEED = 20261214
RUNS = 24
BOARDS = 32
LIST_SIZE = 4000

SN_ADD, MAC_ADD, OTP, SN_DEVICE, MAC_DEVICE = range(5)
# The counter items, one chunk each, told apart by their offset.
OFFSETS = {0x7F9000: SN_ADD, 0x7FA000: MAC_ADD, 0x7FB000: OTP, 0x7FC000: SN_DEVICE, 0x7FD000: MAC_DEVICE}
POLICIES = [
    (6, 0x7F9000, '"KL;000001;X|100000"'),
    (7, 0x7FA000, "02:1a:3b:00:10:00|100000"),
    (2, 0x7FB000, "500000|0e:00:00:00:00:00|100000"),
    (5, 0x7FC000, ""),
    (8, 0x7FD000, ""),
]

CHUNK = re.compile(r"^chunk (\d+) offset=(\d+) done=(\d+) length=(\d+) ops=([0-9a-f]+) crc=([0-9a-f]+) "
                   r"status=(-?\d+) at=(-?\d+)$")


def prepare(work):
    """The sample work directory with a board file that burns the five
    counter kinds, and device lists long enough for every run."""
    shutil.copytree(os.path.join(SOURCE, "examples", "workdir"), work)
    path = os.path.join(work, BOARD)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Drop the sample's policy groups; the counter items take their place.
    text = re.sub(r"^\[policy\d*\]\n(?:[^\[\n][^\n]*\n|\n)*", "", text, flags=re.M)
    text += "\n[policy]\npolicy_count=%d\n" % len(POLICIES)
    for n, (kind, offset, attribute) in enumerate(POLICIES):
        text += "\n[policy%d]\nenabled=1\nlabel=counter%d\ntype=%d\nops=\"12,6,0\"\noffset=0x%x\n" % (
            n, n, kind, offset)
        if attribute:
            text += "attribute=%s\n" % attribute
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(work, "configs", "sn_device.cfg"), "w", encoding="utf-8") as f:
        f.write("[device]\nindex=0\n")
        for i in range(LIST_SIZE):
            f.write("[device%d]\nvalue=LIST%05d\n" % (i, i))
    with open(os.path.join(work, "configs", "mac_device.cfg"), "w", encoding="utf-8") as f:
        f.write("[device]\nindex=0\n")
        for i in range(LIST_SIZE):
            f.write("[device%d]\nvalue=0a:00:00:00:%02x:%02x\n" % (i, i >> 8, i & 0xFF))


def received(folder):
    """The counter values one emulated board accepted, by kind: complete
    chunk lines whose data reached chunks.bin (a killed core may leave the
    last line or chunk cut short)."""
    values = {}
    try:
        with open(os.path.join(folder, "log.txt"), "rb") as f:
            log = f.read()
        with open(os.path.join(folder, "chunks.bin"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return values
    for line in log.decode(errors="replace").split("\n")[:-1]:
        m = CHUNK.match(line)
        if not m:
            continue
        offset, done, length, at = int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(8))
        if at < 0 or at + length > len(data) or offset not in OFFSETS:
            continue
        assert done == 0, line  # every counter value goes in one chunk
        values.setdefault(OFFSETS[offset], set()).add(data[at:at + length])
    return values


def identities(kind, value):
    """What a burned value hands out: (counter, number) pairs."""
    if kind == SN_ADD:
        m = re.fullmatch(rb"KL(\d{6})X", value)
        assert m, value
        return [("sn", int(m.group(1)))]
    if kind in (MAC_ADD, MAC_DEVICE):
        assert re.fullmatch(rb"[0-9a-f]{12}", value), value
        return [("mac" if kind == MAC_ADD else "mac list", int(value, 16))]
    if kind == OTP:
        assert len(value) == 16 and value[8:10] == b"YJ", value
        return [("otp serial", int.from_bytes(value[0:4], "little")), ("otp mac", int.from_bytes(value[10:16], "big"))]
    m = re.fullmatch(rb"LIST(\d{5})", value)
    assert m, value
    return [("sn list", int(m.group(1)))]


def disk_counters(work):
    """The next value of every counter as the work directory holds it."""
    board = configparser.ConfigParser(interpolation=None, strict=False)
    board.read(os.path.join(work, BOARD))
    attr = lambda n: board.get("policy%d" % n, "attribute").strip().strip('"')
    mac = lambda text: int(text.replace(":", ""), 16)
    nxt = {"sn": int(attr(0).split(";")[1]), "mac": mac(attr(1).split("|")[0])}
    serial, otp_mac, _ = attr(2).split("|")
    nxt["otp serial"], nxt["otp mac"] = int(serial), mac(otp_mac)
    for name, key in (("sn_device.cfg", "sn list"), ("mac_device.cfg", "mac list")):
        lst = configparser.ConfigParser(interpolation=None, strict=False)
        lst.read(os.path.join(work, "configs", name))
        index = int(lst.get("device", "index"))
        nxt[key] = index if key == "sn list" else 0x0A0000000000 + index
    return nxt


class KilledCore(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_kills_")
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def boards(self, rng):
        """This run's boards: seeded arrival times, and a few that answer one
        counter write with an I/O error on every attempt."""
        failing = set(rng.sample(range(BOARDS), 3))
        out = []
        for b in range(BOARDS):
            options = ["at=%d" % rng.randrange(0, 400), "flash=" + FLASH]
            if b in failing:
                options.append("status=chunk%d:-5" % rng.randrange(1, len(POLICIES) + 1))
            out.append(",".join(["7-%d" % (b + 1)] + options))
        return ";".join(out)

    def run_core(self, work, run, rng, instance_key):
        """One run: the core burns until it is killed, most runs once a
        seeded number of counter values reached the boards (then after a
        seeded pause of up to 50 ms), the others at a seeded time while the
        boards boot. Returns the records folder and whether the run waited
        for values."""
        records = os.path.join(self.root, "records", "run%02d" % run)
        env = core_launch.core_environment(instance_key=instance_key)
        env["KILNAR_EMULATED_USB_BOARDS"] = self.boards(rng)
        env["KILNAR_EMULATED_USB_RECORD"] = records
        target = rng.randrange(1, 40) if run % 4 != 3 else None
        kill_at = rng.uniform(0.1, 1.5)
        pause = rng.uniform(0.0, 0.05)
        with open(os.path.join(self.root, "core%02d.out" % run), "wb") as out, \
                open(os.path.join(self.root, "core%02d.err" % run), "wb") as err:
            core = subprocess.Popen([CORE], cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                start = time.monotonic()
                while core.poll() is None:
                    elapsed = time.monotonic() - start
                    if target is None and elapsed >= kill_at:
                        break
                    # A bound for a machine so loaded that the target never comes.
                    if target is not None and (elapsed >= 8.0 or self.count(records) >= target):
                        time.sleep(pause)
                        break
                    time.sleep(0.01)
                self.assertIsNone(core.poll(), "the core ended by itself (run %d)" % run)
                core.send_signal(signal.SIGKILL)
            finally:
                if core.poll() is None:
                    core.kill()
                core.wait()
        self.assertEqual(core.returncode, -signal.SIGKILL)
        sys.stderr.write("run %d: killed %s, after %.2f s, %d values\n" % (
            run, "at %d values" % target if target is not None else "at %.2f s" % kill_at,
            time.monotonic() - start, self.count(records)))
        return records, target is not None

    def release_instance(self, work, key):
        """A last core on the same key, in front-end mode, that ends cleanly
        when its front-end leaves: the single-instance lock file the killed
        cores left goes with it."""
        out_path = os.path.join(self.root, "last.out")
        with open(out_path, "wb") as out:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=core_launch.core_environment(instance_key=key),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            try:
                port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
                if port is not None:
                    socket.create_connection(("127.0.0.1", port), timeout=10).close()
                    core.wait(30)
            finally:
                if core.poll() is None:
                    core.kill()
                core.wait()

    @staticmethod
    def count(records):
        if not os.path.isdir(records):
            return 0
        return sum(len(v) for b in os.listdir(records) for v in received(os.path.join(records, b)).values())

    def test_no_value_reaches_two_burns_across_kills_and_restarts(self):
        work = os.path.join(self.root, "work")
        prepare(work)
        rng = random.Random(SEED)
        # One key for every run: each start finds the segment a killed core left.
        key = core_launch.new_instance_key()
        owners = {}  # (counter, number) -> the burn that received it
        repeats = []
        total = 0
        waited = 0
        try:
            for run in range(RUNS):
                records, waited_for_values = self.run_core(work, run, rng, key)
                waited += waited_for_values
                for board in sorted(os.listdir(records)) if os.path.isdir(records) else []:
                    burn = "run %d %s" % (run, board)
                    for kind, values in received(os.path.join(records, board)).items():
                        for value in values:
                            total += 1
                            for ident in identities(kind, value):
                                if ident in owners and owners[ident] != burn:
                                    repeats.append((ident, owners[ident], burn))
                                owners.setdefault(ident, burn)
        finally:
            self.release_instance(work, key)
        self.assertEqual(repeats, [], "%d values reached two burns, for example %s" % (len(repeats), repeats[:5]))
        # Enough values went out to mean something.
        self.assertGreaterEqual(total, waited)
        # The counters stand past every value handed out: a value in flight
        # when the core was killed is skipped, never offered again.
        nxt = disk_counters(work)
        for (counter, number) in owners:
            self.assertLess(number, nxt[counter], counter)


if __name__ == "__main__":
    missing = [n for n, v in (("KILNAR_CORE", CORE), ("KILNAR_SOURCE_DIR", SOURCE)) if not v]
    if missing:
        sys.exit("set " + ", ".join(missing))
    unittest.main()

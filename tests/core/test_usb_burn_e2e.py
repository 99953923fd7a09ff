#!/usr/bin/env python3
"""End-to-end burns of emulated USB boards: the real core process in
front-end mode with emulated boards behind its USB listener
(KILNAR_EMULATED_USB_BOARDS), each board recording what it received
(KILNAR_EMULATED_USB_RECORD), and the front-end test client.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository, for the sample work
directory), KILNAR_DUMP_BLOCKS (the helper that writes the blocks a
configuration gives). Each core gets a private single-instance key and
front-end port.
"""

import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import struct
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402

CORE = os.environ.get("KILNAR_CORE", "")
CLIENT = os.environ.get("KILNAR_CLIENT", "")
SOURCE = os.environ.get("KILNAR_SOURCE_DIR", "")
DUMP = os.environ.get("KILNAR_DUMP_BLOCKS", "")
# The station the burns start from: the sample, or a copy of it that the
# configuration editor saved (KILNAR_SAMPLE_WORKDIR).
SAMPLE = os.environ.get("KILNAR_SAMPLE_WORKDIR") or os.path.join(SOURCE, "examples", "workdir")

BOARD = "configs/R3400/r3400_evb_v1.cfg"
FLASH = "5a4018"  # the sample NOR chip of the SFC medium
BOOT_REPORTS = ["6:10", "6:20", "6:40", "6:50", "6:60", "6:70", "6:75", "6:80", "12:KL25Q128", "6:90", "6:100"]


def jamcrc(data):
    """CRC-32, register preset to all ones, no final inversion."""
    return zlib.crc32(data) ^ 0xFFFFFFFF


def ini(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str.lower
    parser.read(path)
    return parser


def value(parser, group, key):
    return parser.get(group, key).strip().strip('"')


def edit_board(work, changes, board=BOARD):
    """Sets keys of the board file: {(group, key): value}."""
    path = os.path.join(work, board)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for (group, key), val in changes.items():
        pattern = re.compile(r"(\[%s\][^\[]*?^)%s=[^\n]*$" % (re.escape(group), re.escape(key)), re.M | re.S)
        text, n = pattern.subn(lambda m: m.group(1) + "%s=%s" % (key, val), text)
        if n == 0:
            text = re.sub(r"(\[%s\]\n)" % re.escape(group), r"\g<1>%s=%s\n" % (key, val), text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Record:
    """What one emulated board received (its folder of the record)."""

    CHUNK = re.compile(r"^chunk (\d+) offset=(\d+) done=(\d+) length=(\d+) ops=([0-9a-f]+) crc=([0-9a-f]+) "
                       r"status=(-?\d+) at=(-?\d+)$")

    def __init__(self, folder):
        self.folder = folder
        self.lines = self.read("log.txt").decode().splitlines()
        self.data = self.read("chunks.bin")

    def read(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def starting(self, word):
        return [l for l in self.lines if l.startswith(word + " ") or l == word]

    def chunks(self):
        out = []
        for line in self.starting("chunk"):
            m = self.CHUNK.match(line)
            assert m, line
            n, offset, done, length, ops, crc, status, at = m.groups()
            out.append(dict(n=int(n), offset=int(offset), done=int(done), length=int(length), ops=int(ops, 16),
                            crc=int(crc, 16), status=int(status), at=int(at)))
        return out


class Configuration:
    """What the work directory's files say a board must receive."""

    def __init__(self, work, blocks, board=BOARD):
        self.work = work
        self.board = ini(os.path.join(work, board))
        self.firmware = ini(os.path.join(work, "firmwares/R3400/config.cfg"))
        self.blocks = blocks
        self.transfer_size = int(value(self.board, "debug", "transfer_size"))
        self.policies = []
        for i in range(int(value(self.board, "policy", "policy_count"))):
            group = "policy%d" % i
            if value(self.board, group, "enabled") != "1":
                continue
            fields = value(self.board, group, "ops").split(",")
            self.policies.append(dict(type=int(value(self.board, group, "type")),
                                      offset=int(value(self.board, group, "offset"), 0),
                                      ops=int(fields[1]) << 16 | int(fields[2]),
                                      attribute=value(self.board, group, "attribute"),
                                      zip=self.board.get(group, "zip", fallback="0").strip('"') == "1"))

    def file(self, relative):
        with open(os.path.join(self.work, relative), "rb") as f:
            return f.read()

    def item_file(self, policy):
        """The bytes of a file item: a file, or an entry of a package."""
        if not policy["zip"]:
            return self.file(policy["attribute"])
        package, _, entry = policy["attribute"].partition("|")
        with zipfile.ZipFile(os.path.join(self.work, package)) as z:
            return z.read("images/" + entry)  # entries live in the package's images folder

    def address(self, key):
        return "%x" % int(value(self.firmware, "config", key), 16)

    def stage1_file(self):
        ddr_type = value(self.board, "ddr", "current_type").split(",")[1]
        for key in self.firmware["spl"]:
            name, _, file = value(self.firmware, "spl", key).partition(",")
            if name == ddr_type:
                return "firmwares/R3400/" + file
        raise AssertionError("no first stage for " + ddr_type)

    def counter_values(self, count):
        """The first `count` serial numbers and MAC addresses the counters give."""
        sn = mac = []
        for p in self.policies:
            if p["type"] == 6:
                prefix, start, rest = p["attribute"].split(";")
                suffix = rest.split("|")[0]
                sn = [(prefix + str(int(start) + k).zfill(len(start)) + suffix).encode() for k in range(count)]
            if p["type"] == 7:
                first = int(p["attribute"].split("|")[0].replace(":", ""), 16)
                mac = [("%012x" % (first + k)).encode() for k in range(count)]
        return sn, mac


class UsbBurnTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_usb_e2e_")
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def work(self, name, changes=None, board=BOARD, debug=False):
        """A copy of the sample work directory with `board` (a board file of
        the sample platform) selected, `changes` made to it and, with
        `debug`, debugging on."""
        work = os.path.join(self.root, name)
        shutil.copytree(SAMPLE, work)
        path = os.path.join(work, "configs", "platforms.cfg")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if board != BOARD:
            text, n = re.subn(r"^board=[^\n]*$", "board=" + os.path.basename(board), text, count=1, flags=re.M)
            self.assertEqual(n, 1)
        if debug:
            text, n = re.subn(r"(\[debug\][^\[]*?)^value=[^\n]*$", r"\1value=1", text, count=1, flags=re.M)
            self.assertEqual(n, 1)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        if changes:
            edit_board(work, changes, board)
        blocks = os.path.join(self.root, name + "-blocks")
        subprocess.run([DUMP, work, blocks, FLASH], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        return work, Configuration(work, blocks, board)

    def burn(self, work, boards, script, timeout=120):
        """Runs the core with `boards` and the client with `script` (the
        start command first, "close" last); returns the client's lines and
        the core's standard output."""
        records = os.path.join(work, "emulated")
        env = core_launch.core_environment()
        env["KILNAR_EMULATED_USB_BOARDS"] = boards
        env["KILNAR_EMULATED_USB_RECORD"] = records
        with open(os.path.join(work, "core.out"), "wb") as out, open(os.path.join(work, "core.err"), "wb") as err:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err)
            try:
                port = core_launch.wait_for_port_file(os.path.join(work, "core.out"), lambda: core.poll() is None)
                self.assertIsNotNone(port, "the core reported no front-end port")
                cmd = [sys.executable, CLIENT, "--port", str(port), "--timeout", "60"]
                for line in ["start"] + script + ["sleep 0.3", "close"]:
                    cmd += ["-e", line]
                client = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        universal_newlines=True, timeout=timeout)
                code = core.wait(30)
            finally:
                if core.poll() is None:
                    core.kill()
                    core.wait()
        with open(os.path.join(work, "core.out"), encoding="utf-8", errors="replace") as f:
            stdout = f.read()
        diagnosis = "\n--- client ---\n%s\n%s\n--- core stdout ---\n%s" % (client.stdout, client.stderr, stdout[-3000:])
        self.assertEqual(client.returncode, 0, diagnosis)
        self.assertEqual(code, 0, diagnosis)
        return client.stdout.splitlines(), stdout

    @staticmethod
    def of(lines, rid, slot):
        prefix = "%d:%d:" % (rid, slot)
        return [l[len(prefix):] for l in lines if l.startswith(prefix)]

    def check_board(self, record, config, sn_values, mac_values, typed=(), scanned=()):
        """The bytes a board received equal what the configuration says.
        Operator values the board may get: `typed` and `scanned`."""
        self.assertEqual(record.read("global_info.bin"), config.file(config.blocks + "/ginfo.bin"))
        self.assertEqual(record.read("config0.bin"), config.file(config.blocks + "/policy.bin"))
        self.assertEqual(record.read("config1.bin"), config.file(config.blocks + "/stage2.bin"))
        self.assertEqual(record.read("stage1.bin"), config.file(config.stage1_file()))
        self.assertEqual(record.read("stage2.bin"), config.file("firmwares/R3400/uboot.bin"))
        self.assertIn("download ginfo %s %d" % (config.address("ginfo"), len(record.read("global_info.bin"))),
                      record.lines)
        self.assertEqual(record.starting("run_stage1"),
                         ["run_stage1 %s d2i=%d" % (config.address("spl"), int(value(config.firmware, "config",
                                                                                       "d2i_len"), 16))])
        self.assertEqual(record.starting("run_stage2"), ["run_stage2 %s" % config.address("uboot")])

        # Every chunk: its CRC, its size, its offset and place in its item.
        chunks = record.chunks()
        items = []
        for c in chunks:
            data = record.data[c["at"]:c["at"] + c["length"]]
            self.assertEqual(c["status"], 0, c)
            self.assertEqual(c["crc"], jamcrc(data), c)
            self.assertLessEqual(c["length"], config.transfer_size, c)
            if c["done"] == 0:
                items.append(dict(offset=c["offset"], ops=c["ops"], data=b""))
            item = items[-1]
            self.assertEqual((c["offset"], c["ops"], c["done"]), (item["offset"], item["ops"], len(item["data"])), c)
            item["data"] += data
        # The firmware selection (4) announces no bytes; a read-back (11)
        # reads from the board at its offset instead.
        writers = [p for p in config.policies if p["type"] not in (4, 11)]
        self.assertEqual(len(items), len(writers))
        lengths = []
        pending = iter(items)
        for policy in config.policies:
            if policy["type"] == 11:
                continue
            if policy["type"] == 4:
                lengths.append("file_length 0")
                continue
            item = next(pending)
            self.assertEqual((item["offset"], item["ops"]), (policy["offset"], policy["ops"]))
            lengths.append("file_length %d" % len(item["data"]))
            if policy["type"] == 0:
                self.assertEqual(item["data"], config.item_file(policy), policy)
            elif policy["type"] == 1:
                self.assertIn(item["data"], typed)
            elif policy["type"] == 2:
                self.assertEqual(len(item["data"]), 16)  # one OTP record
            elif policy["type"] == 3:  # a 16-byte head and 4 bytes per register pair
                pairs = [p for p in policy["attribute"].split("|")[3].split(";") if p]
                self.assertEqual(len(item["data"]), 16 + 4 * len(pairs))
            elif policy["type"] == 6:
                self.assertIn(item["data"], sn_values)
            elif policy["type"] == 7:
                self.assertIn(item["data"], mac_values)
            elif policy["type"] == 8:
                self.assertRegex(item["data"].decode(), r"^[0-9a-f]{12}$")
            elif policy["type"] == 9:
                self.assertIn(item["data"], scanned)
            elif policy["type"] == 13:
                self.assertEqual(item["data"], struct.pack("<I", int(policy["attribute"], 16)))
        self.assertEqual(record.starting("file_length"), lengths)
        reads = [p for p in config.policies if p["type"] == 11]
        self.assertEqual([l.split(" sent=")[0] for l in record.starting("read")],
                         ["read first=0 second=%d length=%d ops=%x" % (p["offset"], config.transfer_size, p["ops"])
                          for p in reads])
        # The clock, then the reboot, last; the board may have logged its
        # leaving after that.
        self.assertEqual(len(record.starting("time")), 1)
        after = record.lines[record.lines.index(record.starting("time")[0]) + 1:]
        self.assertEqual(after[:1], ["reboot"])
        self.assertEqual([l for l in after[1:] if not l.startswith("removed")], [])
        return [i["data"] for i in items]


class SampleBoard(UsbBurnTest):
    def test_two_boards_are_burned_with_the_sample_board_file(self):
        work, config = self.work("sample")
        lines, _ = self.burn(work, "1-1,flash=%s;1-2,at=500,flash=%s" % (FLASH, FLASH),
                             ["expect ^0:0:0:8:0$", "expect ^1:1:0:8:0$", "expect ^0:0:0:5:0$", "expect ^1:1:0:5:1$"])
        sn, mac = config.counter_values(2)
        for rid in (0, 1):
            events = self.of(lines, rid, rid)
            self.assertEqual(events[0], "0:4:0")
            self.assertEqual([e[3:] for e in events if e.startswith("-1:")], BOOT_REPORTS)
            self.assertEqual(events[-2:], ["0:8:0", "0:5:%d" % rid])
            self.check_board(Record(os.path.join(work, "emulated", "board%d" % rid)), config, sn, mac)
        board = ini(os.path.join(work, BOARD))
        self.assertEqual((value(board, "info", "count"), value(board, "info", "complete")), ("2", "2"))


class EverySample(UsbBurnTest):
    def test_every_sample_board_file_burns(self):
        folder = os.path.join(SAMPLE, "configs", "R3400")
        boards = sorted(n for n in os.listdir(folder) if n.endswith(".cfg"))
        self.assertGreaterEqual(len(boards), 6)
        for name in boards:
            with self.subTest(board=name):
                board = "configs/R3400/" + name
                work, config = self.work(name[:-4], None, board)
                lines, _ = self.burn(work, "5-1,flash=%s" % FLASH,
                                     ["input TYPED1", "scanner SCANNED1", "expect ^0:0:-?\\d+:8:"])
                events = self.of(lines, 0, 0)
                self.assertEqual([e for e in events if ":8:" in e], ["0:8:0"], "\n".join(events))
                sn, mac = config.counter_values(1)
                self.check_board(Record(os.path.join(work, "emulated", "board0")), config, sn, mac,
                                 [b"TYPED1"], [b"SCANNED1"])
                # A read-back leaves what the board sent in the default file.
                if any(p["type"] == 11 for p in config.policies):
                    self.assertEqual(os.path.getsize(os.path.join(work, "read_from_flash.bin")), config.transfer_size)


class StoredForms(UsbBurnTest):
    """Stored texts the burn has always read with one meaning: an efuse pin
    with a sign and the DDR mode keys left empty (read as 0)."""

    def test_signed_pins_and_empty_ddr_modes_burn_as_they_always_did(self):
        empty = {("ddr", key): "" for key in ("bank8", "dw32", "cs0", "cs1")}
        for pin, word in (("+5", 5), ("-0", 0)):
            with self.subTest(pin=pin):
                changes = dict(empty)
                changes[("efuse", "efuse_gpio")] = pin
                work, config = self.work("signed%d" % word, changes)
                # The same board with the plain forms.
                plain = {("ddr", key): "0" for key in ("bank8", "dw32", "cs0", "cs1")}
                plain[("efuse", "efuse_gpio")] = str(word)
                plain_work, plain_config = self.work("plain%d" % word, plain)
                lines, _ = self.burn(work, "1-1,flash=%s" % FLASH, ["expect ^0:0:-?\\d+:8:"])
                events = self.of(lines, 0, 0)
                self.assertEqual([e for e in events if ":8:" in e], ["0:8:0"], "\n".join(events))
                record = Record(os.path.join(work, "emulated", "board0"))
                sn, mac = config.counter_values(1)
                self.check_board(record, config, sn, mac)
                self.assertEqual(record.read("global_info.bin"), plain_config.file(plain_config.blocks + "/ginfo.bin"))
                # efuse_param_block: "SUFE", 8, the pin, the level (High).
                self.assertIn(b"SUFE" + struct.pack("<III", 8, word, 1), record.read("config1.bin"))


class FourBoards(UsbBurnTest):
    def test_four_boards_at_once_take_their_own_numbers(self):
        # Small chunks: every item but the counters goes in several.
        work, config = self.work("four", {("debug", "transfer_size"): "4096"})
        boards = ";".join("1-%d,flash=%s" % (port, FLASH) for port in range(1, 5))
        lines, _ = self.burn(work, boards, ["expect ^%d:%d:0:8:0$" % (i, i) for i in range(4)])
        sn, mac = config.counter_values(4)
        taken_sn, taken_mac = [], []
        for rid in range(4):
            self.assertEqual(self.of(lines, rid, rid)[0], "0:4:0")
            items = self.check_board(Record(os.path.join(work, "emulated", "board%d" % rid)), config, sn, mac)
            types = [p["type"] for p in config.policies]
            taken_sn.append(items[types.index(6)])
            taken_mac.append(items[types.index(7)])
            # The status of a counter item is the value written.
            self.assertIn("%d:7:%s" % (types.index(6), taken_sn[-1].decode()), self.of(lines, rid, rid))
        self.assertEqual(sorted(taken_sn), sn)
        self.assertEqual(sorted(taken_mac), mac)
        board = ini(os.path.join(work, BOARD))
        self.assertEqual((value(board, "info", "count"), value(board, "info", "complete")), ("4", "4"))
        for p, group in zip(config.policies, ("policy0", "policy1", "policy2", "policy3")):
            if p["type"] == 6:
                self.assertEqual(value(board, group, "attribute"), "R34;000005;A|99996")
            if p["type"] == 7:
                self.assertEqual(value(board, group, "attribute"), "02:1a:3b:00:10:04|9996")


class Faults(UsbBurnTest):
    # (board options, status text or None for a burn that finishes, the
    #  finish's arg: -1 before the policies, else the policy's seq)
    CASES = [
        ("short=detect:0", "DETECTED ERR", -1),
        ("boot", "NEED RESET", -1),
        ("short=ginfo", "GINFO SEND ERR", -1),
        ("short=stage1", "STAGE1 RUN ERR", -1),
        ("short=stage1info:0", "STAGE1 NOT READY", -1),
        ("short=stage2", "STAGE2 RUN ERR", -1),
        ("short=stage2info:0", "STAGE2 NOT READY", -1),
        ("status=policy:-1", "STAGE2 POLICY ERR", -1),
        ("short=flash:0", "STAGE2 FLASH INFO", -1),
        ("flash=123456", "FLASH NO SUPPORT", -1),
        ("short=config", "STAGE2 CONFIG ERR", -1),
        ("noack=init", "STAGE2 INIT ERR", -1),
        ("remove=length", "TIMEOUT", 0),
        ("crc=1", "CRC ERR", 0),
        ("status=chunk3:-5", "EIO ERR", 1),
        ("status=chunk1:-1", "PERM ERR", 0),
        ("noack=chunk1", "DISCONNECT", 0),
        # Faults that the retries of the protocol and the burn get over.
        ("crc=2*2", None, 0),
        ("short=stage2info:0*3", None, 0),
        ("status=config:-5*3", None, 0),
        ("late=chunk2:1500,ackdelay=50", None, 0),
    ]

    def test_each_fault_gives_its_status_and_a_failed_finish(self):
        work, config = self.work("faults", {("debug", "transfer_size"): "4096", ("debug", "stage2_init_timeout"): "1"})
        # A board's own flash= comes after the sample's and wins.
        boards = ";".join("2-%d,flash=%s,%s" % (i + 1, FLASH, o) for i, (o, _, _) in enumerate(self.CASES))
        script = []
        for rid, (_, status, arg) in enumerate(self.CASES):
            if status is None:
                script.append("expect ^%d:%d:0:8:0$" % (rid, rid))
            else:
                script.append("expect ^%d:%d:%d:7:%s$" % (rid, rid, arg, status))
                script.append("expect ^%d:%d:%d:8:-1$" % (rid, rid, arg))
        lines, stdout = self.burn(work, boards, script)
        for rid, (options, status, arg) in enumerate(self.CASES):
            events = self.of(lines, rid, rid)
            finishes = [e for e in events if ":8:" in e]
            with self.subTest(options):
                # One result per board, after its status.
                self.assertEqual(finishes, ["0:8:0"] if status is None else ["%d:8:-1" % arg])
                if status is not None:
                    self.assertEqual([e for e in events if e.endswith(":7:" + status)], ["%d:7:%s" % (arg, status)])
        # A write is tried four times, 500 ms apart; two corrupted attempts
        # leave two retry lines and the third goes through.
        retries = lambda rid, code: stdout.count("(%d)stage2_write error(%d), we will retry in 500 ms" % (rid, code))
        self.assertEqual(retries(13, -22), 4)
        self.assertEqual(retries(17, -22), 2)
        self.assertEqual(retries(14, -5), 4)
        crc_board = Record(os.path.join(work, "emulated", "board17"))
        self.assertEqual([c["status"] for c in crc_board.chunks() if c["n"] == 2], [-22, -22, 0])
        board = ini(os.path.join(work, BOARD))
        self.assertEqual(value(board, "info", "complete"), str(sum(1 for c in self.CASES if c[1] is None)))


class TransferSize(UsbBurnTest):
    def test_a_transfer_size_above_64_mib_fails_the_board_after_the_status_that_says_why(self):
        work, _ = self.work("transfer_size", {("debug", "transfer_size"): "67108865"})
        lines, _ = self.burn(work, "3-1,flash=%s" % FLASH, ["expect ^0:0:-?\\d+:8:"])
        events = self.of(lines, 0, 0)
        self.assertEqual(events[-2:], ["-1:7:STAGE2 INIT ERR", "-1:8:-1"], "\n".join(events))
        self.assertEqual([e for e in events if ":8:" in e], ["-1:8:-1"])
        # No item was begun: the board got no length and no chunk.
        record = Record(os.path.join(work, "emulated", "board0"))
        self.assertEqual(record.chunks(), [])
        self.assertEqual(record.starting("file_length"), [])
        with open(os.path.join(work, "core.err"), encoding="utf-8", errors="replace") as f:
            self.assertIn("[debug] transfer_size = 67108865 is above 67108864 bytes", f.read())


class Security(UsbBurnTest):
    def test_secure_boot_steps_and_the_efuse_bit(self):
        work, config = self.work("keys", {("efuse", "security_burnkey"): "1"})
        lines, _ = self.burn(work, "3-1,flash=%s;3-2,secure,flash=%s;3-3,status=rckey:-1,flash=%s" % (FLASH, FLASH, FLASH),
                             ["expect ^0:0:0:8:0$", "expect ^1:1:0:8:0$", "expect ^2:2:-1:7:SEC RC ERR$"])
        plain, secure = (Record(os.path.join(work, "emulated", "board%d" % i)) for i in (0, 1))
        # Without the efuse bit: enable with the burn-key flag, init, rckey,
        # then both key records, before the initialisation for writing.
        self.assertEqual([l for l in plain.lines if l.startswith(("security", "key", "init"))],
                         ["security_en 1", "security_start", "security_rckey", "key 1 %d" % len(plain.read("key1.bin")),
                          "key 2 %d" % len(plain.read("key2.bin")), "init"])
        self.assertEqual(plain.read("key1.bin"), config.file(config.blocks + "/nku.bin"))
        self.assertEqual(plain.read("key2.bin"), config.file(config.blocks + "/uk.bin"))
        self.assertGreater(len(plain.read("key1.bin")), 0)
        # Keys burned, secure boot left off: the policies follow, and the
        # burn reports its finish once, at its end.
        self.assertEqual(self.of(lines, 0, 0).count("0:8:0"), 1)
        board0 = self.of(lines, 0, 0)
        policy_progress = [i for i, l in enumerate(board0) if l.split(":")[1] == "6" and not l.startswith("-1:")]
        self.assertTrue(policy_progress and policy_progress[-1] < board0.index("0:8:0"), board0)
        # The efuse status word says secure boot: no step, one result.
        self.assertIn("memory_read efuse b3540008 4", secure.lines)
        self.assertEqual([l for l in secure.lines if l.startswith(("security", "key"))], [])
        self.assertEqual(self.of(lines, 1, 1).count("0:8:0"), 1)
        self.assertIn("-1:8:-1", self.of(lines, 2, 2))

        # Enabling secure boot ends the burn after the reboot, without policies.
        work, config = self.work("enable", {("efuse", "security_burnkey"): "1", ("efuse", "security_enable"): "1"})
        lines, _ = self.burn(work, "3-1,flash=%s" % FLASH, ["expect ^0:0:0:8:0$", "expect ^0:0:0:5:0$"])
        record = Record(os.path.join(work, "emulated", "board0"))
        self.assertEqual(record.starting("security_burn_en"), ["security_burn_en"])
        self.assertEqual(record.chunks(), [])
        self.assertEqual(record.lines[-2], "reboot")
        self.assertEqual(self.of(lines, 0, 0)[-3:], ["-1:6:100", "0:8:0", "0:5:0"])


class Removal(UsbBurnTest):
    def test_a_removed_board_frees_its_slot_for_the_next_board_on_the_port(self):
        work, config = self.work("removal", {("debug", "transfer_size"): "4096"})
        # Board 0 leaves during its third chunk (kernel); a board arrives on
        # the same port 300 ms after. Board 1 leaves while its second stage
        # comes.
        boards = "4-1,remove=chunk3,flash={0};4-2,remove=stage2,flash={0};4-1,after=0,at=300,flash={0}".format(FLASH)
        lines, _ = self.burn(work, boards, ["expect ^0:0:1:8:-1$", "expect ^0:0:0:5:0$", "expect ^1:1:-1:7:STAGE2 RUN ERR$",
                                            "expect ^1:1:0:5:1$", "expect ^2:0:0:4:0$", "expect ^2:0:0:8:0$"])
        self.assertLess(lines.index("0:0:0:5:0"), lines.index("2:0:0:4:0"))
        sn, mac = config.counter_values(1)
        self.check_board(Record(os.path.join(work, "emulated", "board2")), config, sn, mac)
        board = ini(os.path.join(work, BOARD))
        self.assertEqual(value(board, "info", "complete"), "1")


class Console(UsbBurnTest):
    PROMPT = re.compile(r"input_policy\(device (\d+)\),enter your value:")
    STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "

    def test_reports_and_traces_stay_out_of_the_prompts(self):
        # Board 0 asks the operator for a value; board 1 fails its stage-2
        # configuration while the prompt waits, which prints an error report.
        # Debugging is on for the transfer traces.
        work, _ = self.work("console", debug=True)
        path = os.path.join(work, BOARD)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text = text.replace("policy_count=4", "policy_count=5")
        text += '\n[policy4]\nenabled=1\nlabel=note\ntype=1\nops="12,6,0"\noffset=0x7f0000\nattribute=\n'
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        env = core_launch.core_environment()
        env["KILNAR_EMULATED_USB_BOARDS"] = "1-1,flash=%s;1-2,at=1500,flash=%s,short=config" % (FLASH, FLASH)
        env["KILNAR_EMULATED_USB_RECORD"] = os.path.join(work, "emulated")
        out_path, err_path = os.path.join(work, "core.out"), os.path.join(work, "core.err")

        def out():
            with open(out_path, encoding="utf-8", errors="replace") as f:
                return f.read()

        def wait_out(what, timeout=60):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if re.search(what, out()):
                    return True
                time.sleep(0.05)
            return False

        with open(out_path, "wb") as o, open(err_path, "wb") as e:
            core = subprocess.Popen([CORE], cwd=work, env=env, stdin=subprocess.PIPE, stdout=o, stderr=e)
            try:
                self.assertTrue(wait_out(self.PROMPT) and wait_out(r"bulk write error!"), out())
                core.stdin.write(b"note-1\n")
                core.stdin.flush()
                self.assertTrue(wait_out(r"<device0>del;"), out())
            finally:
                core.kill()
                core.wait()
        stdout = out()
        with open(err_path, encoding="utf-8", errors="replace") as f:
            stderr = f.read()
        # Each prompt starts a line, and nothing follows it on its line: a
        # report printed while it waited went to a line of its own.
        for m in self.PROMPT.finditer(stdout):
            self.assertTrue(m.start() == 0 or stdout[m.start() - 1] == "\n", stdout)
            self.assertTrue(m.end() == len(stdout) or stdout[m.end()] == "\n", stdout)
        self.assertEqual(len(self.PROMPT.findall(stdout)), 1, stdout)
        self.assertRegex(stdout, r"(?m)^\(1\)libusb_legacy_protocol::stage2_send_cmd_config:\d+ bulk write error! ")
        self.assertIn("<device0>add;\n", stdout)
        # Standard output holds the lines the README lists for it and no
        # other: here the console link, the burn threads' and the listener's
        # lines, the DDR digest comparison and the transfer error reports.
        listed = re.compile("|".join([
            r"<device\d+>(add|del);", self.PROMPT.pattern, r"Device\d+ (add|del)",
            r"\\\\\?\\usb#vid_a108&pid_3400#1-\d#\{a5dcbf10-6530-11d2-901f-00c04fb951ed\} (add|del)\(\d+-[0-9a-f]{8}\)",
            r"size = 32", r"[0-9a-f]{2} [0-9a-f]{2}", r"\(\d+\)libusb_legacy_protocol::\w+:\d+ .*"]))
        self.assertEqual([l for l in stdout.splitlines() if not listed.fullmatch(l)], [], stdout)
        for line in ("Device0 add", "Device1 add"):
            self.assertIn(line + "\n", stdout)
        self.assertRegex(stdout, r"(?m)^\\\\\?\\usb#vid_a108&pid_3400#1-1#\{[0-9a-f-]+\} add\(0-[0-9a-f]{8}\)$")
        # The transfer traces went to the diagnostics, each with a time stamp.
        for trace in ("timeout=", "sec_en="):
            self.assertNotIn(trace, stdout)
        self.assertRegex(stderr, r"(?m)^%s.*timeout=\d+, wait=\d+, ack=-?\d+, ret=-?\d+$" % self.STAMP)
        self.assertRegex(stderr, r"(?m)^%s.*run_stage1_firmware:\d+ data=[0-9a-f]{8} len=" % self.STAMP)


if __name__ == "__main__":
    missing = [n for n, v in (("KILNAR_CORE", CORE), ("KILNAR_CLIENT", CLIENT), ("KILNAR_SOURCE_DIR", SOURCE),
                              ("KILNAR_DUMP_BLOCKS", DUMP)) if not v]
    if missing:
        sys.exit("set " + ", ".join(missing))
    unittest.main()

#!/usr/bin/env python3
"""The sample station packed, checked with Python's zipfile against the
package layout worked out here, imported into a fresh station, and burned
from there by the core with an emulated USB board.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
front-end test client), KILNAR_SOURCE_DIR, KILNAR_PACKAGE_TOOL.
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE = os.environ.get("KILNAR_SOURCE_DIR", "")
CORE = os.environ.get("KILNAR_CORE", "")
CLIENT = os.environ.get("KILNAR_CLIENT", "")
TOOL = os.environ.get("KILNAR_PACKAGE_TOOL", "")
sys.path.insert(0, os.path.join(SOURCE, "tests", "testkit"))
import core_launch  # noqa: E402

BOARD = "configs/R3400/r3400_evb_v1.cfg"
FLASH = "5a4018"


def ini(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str.lower
    parser.read(path)
    return parser


def listing(folder):
    """Subfolders, then files, each by name; hidden entries left out."""
    if not os.path.isdir(folder):
        return []
    names = [n for n in os.listdir(folder) if not n.startswith(".")]
    dirs = sorted(n for n in names if os.path.isdir(os.path.join(folder, n)))
    files = sorted(n for n in names if os.path.isfile(os.path.join(folder, n)))
    return dirs + files


def expected_entries(work, images):
    """(entry name, source path) in the package's order."""
    out = []

    def tree(name):
        root = os.path.join(work, name)
        for item in listing(root):
            path = os.path.join(root, item)
            if os.path.isdir(path):
                for inner in listing(path):
                    out.append(("%s/%s/%s" % (name, item, inner), os.path.join(path, inner)))
            else:
                out.append(("%s/%s" % (name, item), path))

    for name in ("configs", "ddrs", "firmwares"):
        tree(name)
    for image in images:
        path = os.path.join(work, image)
        if os.path.isfile(path):
            out.append(("images/" + os.path.basename(image), path))
    tree("security")
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PackageEndToEnd(unittest.TestCase):
    def test_sample_is_packed_imported_and_burned_from_the_package(self):
        with tempfile.TemporaryDirectory(prefix="kilnar_package_e2e_") as root:
            station_a = os.path.join(root, "a")
            shutil.copytree(os.path.join(SOURCE, "examples", "workdir"), station_a)
            board = ini(os.path.join(station_a, BOARD))
            count = int(board.get("policy", "policy_count"))
            rows = ["policy%d" % i for i in range(count)]
            images = [board.get(r, "attribute").strip('"') for r in rows if board.get(r, "enabled") == "1"]
            package = os.path.join(root, "sample.talvori")
            subprocess.run([TOOL, "pack", station_a, package] + images, cwd=station_a, check=True, timeout=120)

            expected = expected_entries(station_a, images)
            with zipfile.ZipFile(package) as z:
                self.assertIsNone(z.testzip())
                infos = z.infolist()
                self.assertEqual([i.filename for i in infos], [name for name, _ in expected])
                for info, (name, source) in zip(infos, expected):
                    self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, name)
                    self.assertTrue(info.flag_bits & 0x800, name)  # UTF-8 names
                    self.assertEqual(z.read(info), read(source), name)

            # A fresh station: nothing but the imported package.
            station_b = os.path.join(root, "b")
            os.mkdir(station_b)
            out = subprocess.run([TOOL, "import", package, station_b], check=True, timeout=120,
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout.splitlines()
            self.assertEqual(out[0], os.path.join(station_b, ".tmp") + "/")
            self.assertEqual(out[1], "uboot,kernel,sn,mac")
            self.assertFalse(os.path.exists(os.path.join(station_b, ".tmp", "images")))
            imported = ini(os.path.join(station_b, ".tmp", BOARD))
            self.assertEqual(imported.get("policy0", "attribute").strip('"'), package + "|uboot.bin")
            self.assertEqual(imported.get("policy1", "attribute").strip('"'), package + "|kernel.bin")
            self.assertEqual(imported.get("policy1", "zip"), "1")
            self.assertEqual(imported.get("policy2", "attribute").strip('"'), "R34;000001;A|100000")

            # The core in the fresh station works in ".tmp" and burns the
            # images straight from the package.
            records = os.path.join(root, "emulated")
            env = core_launch.core_environment()
            env["KILNAR_EMULATED_USB_BOARDS"] = "1-1,flash=%s" % FLASH
            env["KILNAR_EMULATED_USB_RECORD"] = records
            core_out = os.path.join(root, "core.out")
            with open(core_out, "wb") as o, open(os.path.join(root, "core.err"), "wb") as e:
                core = subprocess.Popen([CORE, "frontend"], cwd=station_b, env=env, stdout=o, stderr=e)
                try:
                    port = core_launch.wait_for_port_file(core_out, lambda: core.poll() is None)
                    self.assertIsNotNone(port, "the core reported no front-end port")
                    cmd = [sys.executable, CLIENT, "--port", str(port), "--timeout", "60"]
                    for line in ["start", "expect ^0:0:-?\\d+:8:", "sleep 0.3", "close"]:
                        cmd += ["-e", line]
                    client = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            universal_newlines=True, timeout=120)
                    core.wait(30)
                finally:
                    if core.poll() is None:
                        core.kill()
                        core.wait()
            self.assertEqual(client.returncode, 0, client.stdout + client.stderr)
            finishes = [l for l in client.stdout.splitlines() if l.startswith("0:0:") and ":8:" in l]
            self.assertEqual(finishes, ["0:0:0:8:0"], client.stdout)

            # The bytes of each item, put together from the recorded chunks.
            log = read(os.path.join(records, "board0", "log.txt")).decode().splitlines()
            data = read(os.path.join(records, "board0", "chunks.bin"))
            items = []
            for line in log:
                if not line.startswith("chunk "):
                    continue
                fields = dict(f.split("=") for f in line.split()[2:])
                at, length = int(fields["at"]), int(fields["length"])
                if int(fields["done"]) == 0:
                    items.append(b"")
                items[-1] += data[at:at + length]
            self.assertEqual(items[0], read(os.path.join(station_a, "images", "uboot.bin")))
            self.assertEqual(items[1], read(os.path.join(station_a, "images", "kernel.bin")))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The files a station writes for itself, with the real core (its test
build) burning emulated USB boards and the configuration editor (the editor
driver):

- An image path of the board file that holds a control character (a line
  end the board file wrote as an escape) is written escaped in the burn
  log, so the entry keeps one line per item.
- A burn log file that is a symbolic link, dangling or not, is refused with
  a warning and the burn goes on without its entry; nothing is made or
  changed where the link points. The log folder itself may be a link.
- A station lock file that is a symbolic link is refused: the counter items
  fail, the editor saves nothing, both name the lock file, and nothing is
  made where the link points.
- A read-back file behind a folder of the work directory that is a link is
  refused: the item fails and nothing is made where the link points.
- A read-back file that is a file the station reads (the image an item
  sends, the selection, the station lock, a firmware image) is refused: the item fails with
  INIT ERR naming it, and the file keeps its bytes.
- So is one that only a board of the other kind reads (a firmware image of
  secure boards, or of the others, before such a board came), and an image
  whose name holds a "|"; the burn fails on the read-back item before any
  item runs, so the items before it use up no value.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository, for the sample work
directory), KILNAR_EDITOR_DRIVER (the editor driver).
"""

import datetime
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_programs import (BOARD, FLASH, board_without_policies, edit, exit_unless_set,  # noqa: E402
                              policy_groups, record_items, sample_workdir)
from test_shared_files import Stations, shared_board_text  # noqa: E402

TIME_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d-\d\d-\d\d$")


def board_with(policies):
    """The sample board file with `policies` (INI text) as its items."""
    text = board_without_policies(os.path.join(sample_workdir(), BOARD))
    return text.rstrip("\n") + "\n" + policies


def one_item(type_, attribute, offset="0x0"):
    return ('\n[policy]\npolicy_count=1\n\n[policy0]\nenabled=1\nlabel=item\ntype=%d\nops="12,6,0"\n'
            'offset=%s\nattribute=%s\n' % (type_, offset, attribute))


def log_names():
    """The burn log's possible names for a run that starts now: the core
    names it by the date the first board arrived, which may be tomorrow."""
    today = datetime.date.today()
    base = os.path.splitext(os.path.basename(BOARD))[0]
    return ["%s-%s.log" % (base, d.isoformat()) for d in (today, today + datetime.timedelta(days=1))]


class OwnFiles(Stations):
    def test_control_characters_of_an_image_path_are_escaped_in_the_burn_log(self):
        # "\n" and "\t" are escapes of the settings library: the file's name
        # holds a line end and a tab.
        work = self.station("a", board=board_with(one_item(0, '"images/line\\nend\\tname.bin"')))
        image = os.path.join(work, "images", "line\nend\tname.bin")
        with open(image, "wb") as f:
            f.write(b"\x5a" * 4096)
        self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:0:8:0$"], "a")
        logs = [n for n in os.listdir(os.path.join(work, "log")) if n != ".gitkeep"]
        self.assertEqual(len(logs), 1, logs)
        self.assertIn(logs[0], log_names())
        with open(os.path.join(work, "log", logs[0]), encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.assertRegex(lines[0], TIME_LINE)
        self.assertRegex(lines[1], r"^port:\d+$")
        self.assertEqual(lines[2:], ["policy0 image: %s/images/line\\nend\\tname.bin" % work,
                                     "policy0 write ret: ok", "all policy completed", "", ""])

    def test_a_burn_log_that_is_a_link_is_refused_and_the_burn_goes_on(self):
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere)
        for case in ("dangling link", "link to a file", "linked log folder"):
            with self.subTest(case=case):
                name = case.replace(" ", "-")
                work = self.station(name)
                folder = os.path.join(work, "log")
                target = os.path.join(elsewhere, name)
                if case == "linked log folder":
                    os.mkdir(target)
                    shutil.rmtree(folder)
                    os.symlink(target, folder)
                else:
                    if case == "link to a file":
                        with open(target, "w", encoding="utf-8") as f:
                            f.write("kept\n")
                    for log in log_names():
                        os.symlink(target, os.path.join(folder, log))
                lines = self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:0:8:0$"], name)
                self.assertIn("0:0:0:8:0", lines)
                err = self.stderr(name)
                refused = ['burn log "%s/%s" is a symbolic link; burns are not logged' % (folder, log)
                           for log in log_names()]
                if case == "linked log folder":
                    self.assertFalse(any(r in err for r in refused), err)
                    entries = [n for n in os.listdir(target) if n in log_names()]
                    self.assertEqual(len(entries), 1, os.listdir(target))
                    with open(os.path.join(target, entries[0]), encoding="utf-8") as f:
                        self.assertTrue(f.read().endswith("all policy completed\n\n"))
                else:
                    self.assertTrue(any(r in err for r in refused), err[-3000:])
                    if case == "dangling link":
                        self.assertFalse(os.path.lexists(target))
                    else:
                        with open(target, encoding="utf-8") as f:
                            self.assertEqual(f.read(), "kept\n")
                    for log in log_names():
                        self.assertTrue(os.path.islink(os.path.join(folder, log)))

    def test_a_station_lock_that_is_a_link_is_refused(self):
        work = self.station("a", board=shared_board_text())
        lock = os.path.join(work, ".station.lock")
        target = os.path.join(self.root, "elsewhere.lock")
        os.symlink(target, lock)
        with open(os.path.join(work, BOARD), "rb") as f:
            before = f.read()
        lines = self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:-?\\d+:8:-1$"], "a")
        self.assertIn("0:0:0:7:READ ERR", lines)
        refused = "Could not open the station lock %s: it is a symbolic link" % lock
        self.assertIn(refused, self.stderr("a"))
        answers = edit(self, work, ["open", "set DEBUG checkBox_debug_log 0", "save"])
        self.assertEqual(answers[-1].split("\t")[0], "failed", answers)
        self.assertIn("critical|Save|The station cannot be written: %s. Nothing was saved." % refused, answers[-1])
        with open(os.path.join(work, BOARD), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.lexists(target))
        self.assertTrue(os.path.islink(lock))

    def test_a_read_back_file_behind_a_linked_folder_is_refused(self):
        work = self.station("a", board=board_with(one_item(11, "readback/board.bin")))
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere)
        os.symlink(elsewhere, os.path.join(work, "readback"))
        lines = self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:-?\\d+:8:-1$"], "a")
        self.assertIn("0:0:0:7:INIT ERR", lines)
        self.assertIn('"readback/board.bin": its folder "%s/readback" is a symbolic link' % os.path.realpath(work),
                      self.stderr("a"))
        self.assertEqual(os.listdir(elsewhere), [])

    def test_a_read_back_file_the_station_reads_is_refused(self):
        for target in ("images/read_back_image.bin", "configs/platforms.cfg", ".station.lock",
                       "firmwares/%s/uboot.bin" % os.path.basename(os.path.dirname(BOARD))):
            with self.subTest(target=target):
                name = target.replace("/", "_")
                work = self.station(name, board=board_with(
                    '\n[policy]\npolicy_count=2\n\n[policy0]\nenabled=1\nlabel=image\ntype=0\nops="12,6,0"\n'
                    'offset=0x0\nattribute=images/read_back_image.bin\n\n[policy1]\nenabled=1\nlabel=back\n'
                    'type=11\nops="12,6,0"\noffset=0x0\nattribute=%s\n' % target))
                with open(os.path.join(work, "images", "read_back_image.bin"), "wb") as f:
                    f.write(b"\x5a" * 4096)
                path = os.path.join(work, target)
                open(path, "ab").close()
                with open(path, "rb") as f:
                    before = f.read()
                lines = self.burn(work, "7-1,flash=%s" % FLASH, ["expect ^0:0:-?\\d+:8:-?\\d+$"], name)
                self.assertIn("0:0:1:7:INIT ERR", lines)
                self.assertEqual([line for line in lines if ":8:" in line][-1].rsplit(":", 1)[1], "-1")
                self.assertIn('"%s" is a file the station reads' % target, self.stderr(name))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_a_read_back_item_that_will_be_refused_fails_the_burn_before_any_item(self):
        # Every row: the sample board file with secure boot enabled (so a
        # board may boot securely or not), one board, and a read-back item
        # into a file a board of this board file reads. The board fails on
        # the read-back item before any item runs: it is sent no item's
        # bytes, and the station's files keep theirs, save the count of
        # burns started.
        firmware = "firmwares/%s/" % os.path.basename(os.path.dirname(BOARD))
        image = "images/k|1.bin"

        def back(target):
            return ("back", 11, "0x0", target)

        counters = [("serial", 6, "0x7F9000", '"KL;000001;X|100000"'),
                    ("mac", 7, "0x7FA000", "02:1a:3b:00:10:00|100000")]
        rows = [
            # (row, board options, items, target, refused item)
            ("uboot.bin, a secure board first", ",secure", [back(firmware + "uboot.bin")],
             firmware + "uboot.bin", 0),
            ("spl_ddr3.bin, a secure board first", ",secure", [back(firmware + "spl_ddr3.bin")],
             firmware + "spl_ddr3.bin", 0),
            ("uboot_sec.bin, a board that is not secure first", "", [back(firmware + "uboot_sec.bin")],
             firmware + "uboot_sec.bin", 0),
            ("a file item's image with a | in its name", "",
             [back(image), ("image", 0, "0x40000", image)], image, 0),
            ("a serial-number item's file with a | in its name", "",
             [back(image), ("sn file", 5, "0x40000", image)], image, 0),
            ("counters before the refused item", "", counters + [back("configs/platforms.cfg")],
             "configs/platforms.cfg", 2),
        ]
        for row, options, items, target, refused in rows:
            with self.subTest(row=row):
                name = re.sub(r"\W+", "-", row)
                text = board_without_policies(os.path.join(sample_workdir(), BOARD))
                self.assertEqual(text.count("\nsecurity_enable=0\n"), 1)
                text = text.replace("\nsecurity_enable=0\n", "\nsecurity_enable=1\n")
                work = self.station(name, board=text.rstrip("\n") + "\n" + policy_groups(items))
                with open(os.path.join(work, image), "wb") as f:
                    f.write(b"\x5a" * 4096)
                before = station_bytes(work)
                lines = self.burn(work, "7-1,flash=%s%s" % (FLASH, options), ["expect ^0:0:-?\\d+:8:-?\\d+$"],
                                  name)
                self.assertEqual([l for l in lines if re.match(r"^0:0:-?\d+:(7:.*ERR|8:-?\d+)$", l)],
                                 ["0:0:%d:7:INIT ERR" % refused, "0:0:%d:8:-1" % refused], lines)
                self.assertIn('"%s" is a file the station reads' % target, self.stderr(name))
                records = os.path.join(self.root, name + "-records")
                self.assertEqual([record_items(os.path.join(records, b)) for b in os.listdir(records)], [{}])
                self.assertEqual(before[BOARD].count(b"\ncount=0\n"), 1)
                before[BOARD] = before[BOARD].replace(b"\ncount=0\n", b"\ncount=1\n")
                self.assertEqual(station_bytes(work), before)


def station_bytes(work):
    """Every file of the work directory's configuration, firmware, DDR,
    key and image folders, with its bytes."""
    out = {}
    for folder in ("configs", "firmwares", "ddrs", "security", "images"):
        for base, _, files in os.walk(os.path.join(work, folder)):
            for name in files:
                path = os.path.join(base, name)
                with open(path, "rb") as f:
                    out[os.path.relpath(path, work)] = f.read()
    return out


if __name__ == "__main__":
    exit_unless_set("KILNAR_CORE", "KILNAR_CLIENT", "KILNAR_SOURCE_DIR", "KILNAR_EDITOR_DRIVER")
    unittest.main()

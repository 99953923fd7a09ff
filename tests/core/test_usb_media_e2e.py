#!/usr/bin/env python3
"""End-to-end burns of the sample board of each medium (SFC NOR, SFC NAND,
eMMC, raw NAND) with one emulated USB board each.

Beside the checks every burn gets (blocks, stages, every chunk's offset, ops
and data against the board file's policies and images), the medium's block
inside the stage-2 configuration the board received is compared with bytes
laid out here from the board file, the chip databases and the block formats,
field by field; the media-use flags of the policy block say which medium the
board was burned as.

Environment: as test_usb_burn_e2e.py.
"""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_usb_burn_e2e as e2e  # noqa: E402

R3400 = "configs/R3400/"

SFC_MAGIC = 0x53464300
MMC_MAGIC = 0x4D4D4300
NAND_MAGIC = 0x4E414E44
POLICY_MAGIC = 0x504F4C49
MEDIA_MAGICS = (SFC_MAGIC, MMC_MAGIC, NAND_MAGIC)

# The media-use flags of the policy block, in their order: nand_mgr,
# nand_mtd, mmc0, mmc1, mmc2, sfc_nor, sfc_nand, spi_nand, spi_nor.
FLAGS_SFC_NOR = (0, 0, 0, 0, 0, 1, 0, 0, 0)
FLAGS_SFC_NAND = (0, 0, 0, 0, 0, 0, 1, 0, 0)
FLAGS_MMC0 = (0, 0, 1, 0, 0, 0, 0, 0, 0)
FLAGS_NAND_MGR = (1, 0, 0, 0, 0, 0, 0, 0, 0)


def u32(v):
    return v & 0xFFFFFFFF


def hex32(text):
    """A signed 32-bit hexadecimal field (with or without 0x) as its word."""
    try:
        v = int(text, 16)
    except ValueError:
        return 0
    return u32(v) if -0x80000000 <= v <= 0x7FFFFFFF else 0


def text_field(text, width=32):
    return text.encode("latin-1")[:width].ljust(width, b"\0")


def blocks_of(data):
    """The blocks of a stage-2 configuration: {magic: whole block}; every
    block is a magic and a size word and size bytes, with no gap."""
    out, at = {}, 0
    while at < len(data):
        assert at + 8 <= len(data), "a block head runs past the end at %d" % at
        magic, size = struct.unpack_from("<II", data, at)
        assert magic not in out, "two blocks with magic %08x" % magic
        assert at + 8 + size <= len(data), "block %08x runs past the end" % magic
        out[magic] = data[at:at + 8 + size]
        at += 8 + size
    return out


# --- serial flash ----------------------------------------------------------

MANAGER_MODES = {"MTD_MODE": 0, "UBI_MANAGER": 1, "MTD_D_MODE": 2}


def sfc_partition_lines(board):
    count = int(e2e.value(board, "spiPartition", "count"))
    return [e2e.value(board, "spiPartition", "Partition%d" % i).split(",") for i in range(count)]


def sfc_partition(fields):
    """One 48-byte partition entry: name, size, offset, mask flags, manager mode."""
    flags = hex32(fields[3])
    if len(fields) == 6 and fields[5] == "True":
        flags |= 0x30000000
    return text_field(fields[0]) + struct.pack("<IIII", hex32(fields[2]), hex32(fields[1]), flags,
                                               MANAGER_MODES.get(fields[4], 0))


def sfc_head(board, erase_code, sub_block):
    def word(key):
        return int(e2e.value(board, "sfc", key))
    return struct.pack("<IIiiiiii", SFC_MAGIC, 24 + len(sub_block), word("download_params"), word("burn_quad"),
                       word("blocksize"), erase_code, word("sfc_frequency"), word("reserve_space")) + sub_block


def nor_chip_record(work, flash_id):
    chips = e2e.ini(os.path.join(work, "configs/spiflashinfo.cfg"))
    for i in range(int(e2e.value(chips, "spinor", "count"))):
        fields = e2e.value(chips, "norkey%d" % i, "value").split(",")
        if len(fields) == 59 and int(fields[1], 16) == flash_id:
            return fields
    raise AssertionError("no chip record for %x" % flash_id)


def nor_block(work, board, flash_id):
    """The 740-byte NOR sub-block (version 1) of the chip with that id."""
    r = nor_chip_record(work, flash_id)

    def command(first):  # cmd, dummy byte, address bytes, transfer mode
        return struct.pack("<HBBBx", int(r[first], 16), int(r[first + 1]), int(r[first + 2]), int(r[first + 3]))

    def status(first):  # cmd, bit shift, mask, value, length, dummy
        return struct.pack("<HBBBBBx", int(r[first], 16), *(int(x) for x in r[first + 1:first + 6]))

    name, chip_id = text_field(r[0]), int(r[1], 16)
    read_std, read_quad, write_std, write_quad, sector_erase, wr_en, en4byte = (command(f) for f in range(13, 41, 4))
    quad_set, quad_get, busy = status(41), status(47), status(53)
    sizes = struct.pack("<III", int(r[2]), int(r[3]), int(r[4]))
    modes = struct.pack("<HH", int(r[6], 16), int(r[7], 16))
    info = (name + struct.pack("<I", chip_id) + read_std + read_quad + write_std + write_quad + sector_erase + wr_en +
            en4byte + quad_set + quad_get + busy + modes + b"\0\0" + struct.pack("<IIII", *(int(x) for x in r[9:13])) +
            sizes + struct.pack("<B3x", int(r[5], 16)))
    lines = sfc_partition_lines(board)
    partitions = b"".join(sfc_partition(f) for f in lines).ljust(480, b"\0") + struct.pack("<I", len(lines))
    private = struct.pack("<IB3x", u32(int(e2e.value(board, "sfc", "blocksize"))),
                          int(e2e.value(board, "sfc", "boot_quad")) & 0xFF)
    compact = name + struct.pack("<I", chip_id) + read_std + read_quad + wr_en + en4byte + quad_set + quad_get + busy + \
        modes + sizes
    return struct.pack("<II", 0x00726F6E, 1) + info + partitions + private + compact


def sfc_nand_block(board):
    lines = sfc_partition_lines(board)
    return struct.pack("<II", 0x646E616E, len(lines)) + b"".join(sfc_partition(f) for f in lines)


# --- eMMC ------------------------------------------------------------------

def mmc_block(board):
    def word(key):
        return u32(int(e2e.value(board, "mmc", key)))
    erase = word("force_erase")
    ranges = []
    if erase not in (0, 1):
        for item in e2e.value(board, "mmc", "erase_list").split(";")[:-1]:
            start, end = item.split(",")
            ranges.append(struct.pack("<QQ", int(start, 16), int(end, 16)))
    enhanced = word("uda_enh_area")
    assert enhanced == 0 and word("create_gpp_area") == 0, "the sample sets no enhanced area or partitions"
    return (struct.pack("<IIIIII", MMC_MAGIC, 248, word("open_card"), erase, len(ranges), 0) +
            b"".join(ranges).ljust(160, b"\0") + struct.pack("<IIIII", enhanced, 0, 0, 0, 0) + bytes(48) + bytes(4))


# --- raw NAND --------------------------------------------------------------

NAND_MANAGERS = {"SPL_MANAGER": 0, "DIRECT_MANAGER": 1, "ZONE_MANAGER": 2}
DRIVE_CODES = {"HH": 0, "H": 1, "L": 2, "LL": 3}


def nand_chip(fields):
    """A 168-byte chip record from the 41 fields of a nandinfo.cfg entry; the
    one- and two-byte fields keep the low bytes of their numbers."""
    f = [hex32(x) if i in (0, 1) else (x if i == 36 else int(x)) for i, x in enumerate(fields)]
    return (text_field(f[36][:31]) +
            struct.pack("<11I", f[0], f[1], f[29], f[30], f[31], f[34], 0, f[33], f[7], f[9], f[10]) +
            bytes(f[i] & 0xFF for i in (3, 4, 12, 11, 5, 2)) + struct.pack("<H", f[8] & 0xFFFF) +
            bytes(f[i] & 0xFF for i in (28, 6, 32, 13)) + struct.pack("<IB3x", f[14], f[35] & 0xFF) +
            struct.pack("<13I", *f[15:28]) + struct.pack("<4I", *f[37:41]) + bytes(4))


def sub_partitions(text):
    pieces = [p.split("/") for p in text.split("|")[:-1]] if text else []
    return b"".join(text_field(n) + struct.pack("<II", int(o), int(s)) for n, o, s in pieces).ljust(160, b"\0")


def nand_manager_part(board):
    """The 3428-byte partition part of the NAND-manager path."""
    def text(key):
        return e2e.value(board, "nand", key)
    rows = [r.split(",") for r in text("partition").split(";")[:-1]]
    erase = text("erase_partition").split(";")[:-1]
    assert len(rows) == len(erase), "one erase flag per partition"
    table = b"".join(text_field(name) + struct.pack("<IIIII", int(offset), int(size), NAND_MANAGERS[mode],
                                                    {"UnCached": 0, "Cached": 1}[cache], 1 if int(flag) == 0 else 0) +
                     sub_partitions(subs) for (name, offset, size, mode, cache, subs), flag in zip(rows, erase))
    pins = [p.split(",") for p in text("pin").split(";")[:-1]]
    ready_busy = pins[2:]
    return (table.ljust(16 * 212, b"\0") +
            struct.pack("<II", int(text("partNum")), int(text("pinNum"))) +
            struct.pack("<4I", *[int(p[1]) for p in ready_busy] + [0] * (4 - len(ready_busy))) +
            struct.pack("<I", int(pins[1][1])) +
            bytes([DRIVE_CODES[p[2]] for p in ready_busy] + [0] * (4 - len(ready_busy))) +
            bytes([DRIVE_CODES[pins[0][2]]]) + bytes(3))


def nand_block(work, board, image_count):
    chips = e2e.ini(os.path.join(work, "configs/nandinfo.cfg"))
    count = int(e2e.value(chips, "nand", "count"))
    records = b"".join(nand_chip(e2e.value(chips, "key%d" % i, "value").split(",")) for i in range(count))
    info = (struct.pack("<iii", image_count, int(e2e.value(board, "nand", "force_erase")), count) +
            nand_manager_part(board) + bytes(3300) + records)
    return struct.pack("<II", NAND_MAGIC, len(info)) + info


# --- the burns -------------------------------------------------------------

class MediaBurnTest(e2e.UsbBurnTest):
    def burn_one(self, name, board, flash, changes=None, debug=False):
        """Burns one emulated board reporting `flash` with `board` selected
        (with `debug`, debugging on); checks the finish and every item; gives
        the board's stage-2 blocks and the policy block's media flags."""
        work, config = self.work(name, changes, board, debug)
        lines, _ = self.burn(work, "5-1,flash=%s" % flash, ["expect ^0:0:-?\\d+:8:"])
        events = self.of(lines, 0, 0)
        self.assertEqual([e for e in events if ":8:" in e], ["0:8:0"], "\n".join(events))
        record = e2e.Record(os.path.join(work, "emulated", "board0"))
        self.check_board(record, config, [], [])
        policy = record.read("config0.bin")
        self.assertEqual(struct.unpack_from("<II", policy), (POLICY_MAGIC, 164))
        flags = struct.unpack_from("<9I", policy, 8)
        stage2 = blocks_of(record.read("config1.bin"))
        self.assertEqual(stage2[POLICY_MAGIC], policy)
        return work, config.board, record, events, flags, stage2

    def assert_only_medium(self, stage2, magic):
        self.assertEqual([m for m in MEDIA_MAGICS if m in stage2], [magic])

    def assert_block(self, got, want):
        """Equal bytes; a difference is shown by its first offset."""
        if got != want:
            at = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
            self.fail("blocks differ at offset %d (lengths %d and %d): got %s, want %s" % (
                at, len(got), len(want), got[at:at + 8].hex(), want[at:at + 8].hex()))


class SfcNor(MediaBurnTest):
    def test_the_sfc_nor_board_gets_the_chip_and_partitions_it_reported(self):
        board_file = R3400 + "r3400_sfc_nor.cfg"
        # As the sample sets it (no reserved part, erase index 0: partition
        # by partition), and with the whole chip erased (index 1: code 1).
        for changes, erase_code in ((None, 0), ({("sfc", "force_erase"): "1"}, 1)):
            with self.subTest(changes=changes):
                work, board, record, events, flags, stage2 = self.burn_one(
                    "nor%d" % erase_code, board_file, e2e.FLASH, changes)
                self.assertIn("flash_info %s" % e2e.FLASH, record.lines)
                self.assertIn("-1:12:KL25Q128", events)
                self.assertEqual(flags, FLAGS_SFC_NOR)
                self.assert_only_medium(stage2, SFC_MAGIC)
                sfc = stage2[SFC_MAGIC]
                self.assertEqual(len(sfc), 772)
                self.assertEqual(struct.unpack_from("<i", sfc, 20)[0], erase_code)
                # The chip part carries the reported chip.
                self.assertEqual(sfc[40:72], b"KL25Q128".ljust(32, b"\0"))
                self.assertEqual(struct.unpack_from("<I", sfc, 72)[0], int(e2e.FLASH, 16))
                self.assert_block(sfc, sfc_head(board, erase_code, nor_block(work, board, int(e2e.FLASH, 16))))


class SfcNand(MediaBurnTest):
    def test_the_sfc_nand_board_gets_its_partitions_and_reserved_part(self):
        board_file = R3400 + "r3400_sfc_nand.cfg"
        # The sample: a reserved part, erase index 0 (code 0). Without the
        # reserved part and with debugging on, index 2 is the bad-block
        # erase, code 3.
        for changes, erase_code in ((None, 0), ({("sfc", "reserve_partition"): "0", ("sfc", "force_erase"): "2"}, 3)):
            with self.subTest(changes=changes):
                work, board, record, events, flags, stage2 = self.burn_one(
                    "sfcnand%d" % erase_code, board_file, "0", changes, debug=erase_code == 3)
                self.assertEqual(flags, FLAGS_SFC_NAND)
                self.assert_only_medium(stage2, SFC_MAGIC)
                sfc = stage2[SFC_MAGIC]
                self.assertEqual(len(sfc), 40 + 48 * 4)
                self.assertEqual(struct.unpack_from("<i", sfc, 20)[0], erase_code)
                # The factory partition is the reserved one.
                self.assertEqual(sfc[40 + 48:40 + 48 + 7], b"factory")
                self.assertEqual(struct.unpack_from("<I", sfc, 40 + 48 + 40)[0], 0x30000000)
                self.assert_block(sfc, sfc_head(board, erase_code, sfc_nand_block(board)))


class Emmc(MediaBurnTest):
    def test_the_emmc_board_gets_its_erase_ranges(self):
        work, board, record, events, flags, stage2 = self.burn_one("emmc", R3400 + "r3400_emmc.cfg", "0")
        self.assertEqual(flags, FLAGS_MMC0)
        self.assert_only_medium(stage2, MMC_MAGIC)
        mmc = stage2[MMC_MAGIC]
        # Erase the listed ranges: two of them.
        self.assertEqual(struct.unpack_from("<II", mmc, 12), (2, 2))
        self.assertEqual(struct.unpack_from("<4Q", mmc, 24), (0, 0x100000, 0x100000, 0x900000))
        self.assert_block(mmc, mmc_block(board))


class Nand(MediaBurnTest):
    def test_the_nand_board_gets_its_manager_partitions_pins_and_chips(self):
        work, board, record, events, flags, stage2 = self.burn_one("nand", R3400 + "r3400_nand.cfg", "0")
        # Two NAND images, at 0 and 8 MiB (the MTD policy is disabled).
        self.assertEqual(flags, FLAGS_NAND_MGR)
        self.assertEqual(struct.unpack_from("<3I", record.read("config0.bin"), 8 + 36), (0, 0x800000, 0))
        self.assert_only_medium(stage2, NAND_MAGIC)
        nand = stage2[NAND_MAGIC]
        self.assertEqual(len(nand), 6748 + 168 * 3)
        # Image count, erase mode (Normal Erase), chips.
        self.assertEqual(struct.unpack_from("<3i", nand, 8), (2, 1, 3))
        # The zone-manager partition keeps its two sub-partitions.
        third = 8 + 12 + 2 * 212
        self.assertEqual(nand[third:third + 9], b"ndextern\0")
        self.assertEqual(nand[third + 52:third + 60], b"ndcache\0")
        self.assertEqual(nand[third + 92:third + 99], b"nddata\0")
        self.assert_block(nand, nand_block(work, board, 2))


class RefusedLayouts(MediaBurnTest):
    """Partition tables whose block the board must not get: the board fails
    with STAGE2 CONFIG ERR before any policy and the core's log names the
    partition."""

    def burn_refused(self, name, board_file, flash, changes):
        work, _ = self.work(name, changes, board_file)
        lines, _ = self.burn(work, "5-1,flash=%s" % flash, ["expect ^0:0:-?\\d+:8:"])
        events = self.of(lines, 0, 0)
        self.assertEqual([e for e in events if ":8:" in e], ["-1:8:-1"], "\n".join(events))
        self.assertEqual([e for e in events if ":7:" in e], ["-1:7:STAGE2 CONFIG ERR"], "\n".join(events))
        record = e2e.Record(os.path.join(work, "emulated", "board0"))
        # Nothing was written: no chunk reached the board.
        self.assertEqual(record.chunks(), [])
        with open(os.path.join(work, "core.err"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_an_sfc_partition_of_negative_size(self):
        # Only -1 (to the end of the flash) may be negative; -0x300000 would
        # reach the board as the size 0xFFD00000.
        log = self.burn_refused("sfc_negative", R3400 + "r3400_sfc_nor.cfg", e2e.FLASH,
                                {("spiPartition", "Partition1"): '"kernel,0x40000,-0x300000,0,MTD_MODE"'})
        self.assertIn('[spiPartition] Partition1: "kernel,0x40000,-0x300000,0,MTD_MODE" has the negative size '
                      "-0x300000", log)

    def test_sfc_partition_offsets_and_sizes_that_are_not_numbers(self):
        # Read as 0 they would put a partition over the boot loader or give
        # it no room, and the burn would write outside every partition.
        cases = [(R3400 + "r3400_sfc_nor.cfg", e2e.FLASH, "kernel,zz,0x300000,0,MTD_MODE", "offset", "zz"),
                 (R3400 + "r3400_sfc_nor.cfg", e2e.FLASH, "kernel,0x40000,-1x,0,MTD_MODE", "size", "-1x"),
                 (R3400 + "r3400_sfc_nand.cfg", "0", "kernel,0x-1,0x300000,0,MTD_MODE", "offset", "0x-1")]
        for n, (board_file, flash, line, field, text) in enumerate(cases):
            with self.subTest(line=line, board=board_file):
                log = self.burn_refused("sfc_not_a_number%d" % n, board_file, flash,
                                        {("spiPartition", "Partition1"): '"%s"' % line})
                self.assertIn('[spiPartition] Partition1: "%s" has the %s "%s", which is not a signed 32-bit '
                              'hexadecimal number' % (line, field, text), log)

    def test_a_nand_partition_past_the_chips_end(self):
        # The sample's NAND has 512 MB (NandTotalSize); a partition from 500
        # MB on for 64 MB does not fit on it.
        log = self.burn_refused("nand_past_end", R3400 + "r3400_nand.cfg", "0", {
            ("nand", "partition"): '"ndxboot,0,8,SPL_MANAGER,UnCached,;ndsystem,8,120,DIRECT_MANAGER,UnCached,;'
                                   'ndnew,500,64,ZONE_MANAGER,Cached,;"',
            ("nand", "partNum"): "3"})
        self.assertIn("[nand] partition: partition ndnew (500 to 564 MB of the chip) runs past the end of the "
                      "512 MB NAND", log)

    def test_a_nand_sub_partition_past_its_partition_inside_the_chip(self):
        # ndextern shrunk to 256 MB: its sub-partition nddata (64 to 384 MB
        # inside it) still ends within the 512 MB chip, but past ndextern.
        log = self.burn_refused("nand_sub_outside", R3400 + "r3400_nand.cfg", "0", {
            ("nand", "partition"): '"ndxboot,0,8,SPL_MANAGER,UnCached,;ndsystem,8,120,DIRECT_MANAGER,UnCached,;'
                                   'ndextern,128,256,ZONE_MANAGER,Cached,ndcache/0/64|nddata/64/320|;"'})
        self.assertIn("[nand] partition: sub-partition nddata of ndextern (64 to 384 MB inside it) does not fit its "
                      "256 MB partition", log)


if __name__ == "__main__":
    missing = [n for n, v in (("KILNAR_CORE", e2e.CORE), ("KILNAR_CLIENT", e2e.CLIENT),
                              ("KILNAR_SOURCE_DIR", e2e.SOURCE), ("KILNAR_DUMP_BLOCKS", e2e.DUMP)) if not v]
    if missing:
        sys.exit("set " + ", ".join(missing))
    unittest.main()

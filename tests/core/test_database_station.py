#!/usr/bin/env python3
"""Identities from an SQLite database through ODBC (the SQLite ODBC driver,
with an ODBC configuration of the test's own) on the real core (its test
build) in front-end mode, burning emulated USB boards of the sample work
directory:

- Ends: SIGTERM, the front-end closing the connection or the operator's
  stop, before the claim of the scanned row is committed (while its first
  statement waits for the database's write lock, which another connection
  holds) or after the row's value went out (the board acknowledges the
  value late). Before the commit, the claim is rolled back and the row
  stays unused; SIGTERM or the front-end's end ends the core within a few
  seconds although the lock stays held for minutes. After the value went
  out, the row stays used and the log says so. A board pulled as the
  value's chunk begins leaves the row used, and the log says that no byte
  of its value went out; one that took part of it, that it was handed.
- MacRecord: an item that burns the MAC address of the scanned row beside
  the sample's MAC counter (or an OTP record), which counts over the same
  addresses, before or after it: boards burned one at a time never get one
  address twice, on two boards or on two items of one board; a row that
  would give the address the counter gave another board, or the same
  board, fails before any byte of it goes out, names the address and stays
  unused; the counter that reaches an address a row gave another board, or
  the same board, steps past it. A row the operator freed burns again in
  the same core; a row of another label with its address stays refused.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository), KILNAR_SQLITE_ODBC_DRIVER
(the SQLite ODBC driver).
"""

import os
import re
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
from core_case import CoreCase, wait_until  # noqa: E402
from station_programs import (FLASH, SOURCE, board_without_policies, copy_sample_workdir,  # noqa: E402
                              exit_unless_set, record_items)

SQLITE_DRIVER = os.environ.get("KILNAR_SQLITE_ODBC_DRIVER", "")
DSN = "kilnar_station_test"
SQL_OFFSET = 0x7FB000
MAC_OFFSET = 0x7FA000
# The sample's MAC counter, and the rows' addresses: the text it writes.
MAC_COUNTER = "02:1a:3b:00:10:00|10000"
STAYS_USED = re.compile(r"sql: the row of the key (\S+) stays used: (.*)$", re.M)


def item(n, label, kind, ops, offset, attribute):
    return "\n[policy%d]\nenabled=1\nlabel=%s\ntype=%d\nops=\"%s\"\noffset=0x%x\nattribute=%s\n" % (
        n, label, kind, ops, offset, attribute)


class DatabaseStation(CoreCase):
    prefix = "kilnar_db_station_"

    def setUp(self):
        super().setUp()
        self.database = os.path.join(self.root, "identities.db")
        self.odbc = os.path.join(self.root, "odbc")
        os.mkdir(self.odbc)
        with open(os.path.join(self.odbc, "odbcinst.ini"), "w", encoding="utf-8") as f:
            f.write("[SQLite3]\nDriver=%s\n" % SQLITE_DRIVER)
        with open(os.path.join(self.odbc, "odbc.ini"), "w", encoding="utf-8") as f:
            f.write("[%s]\nDriver=SQLite3\nDatabase=%s\n" % (DSN, self.database))
        with open(os.path.join(SOURCE, "examples", "sql", "identities.sql"), encoding="utf-8") as f:
            table = f.read()
        db = sqlite3.connect(self.database)
        db.executescript(table)
        db.execute("DELETE FROM board_identity")
        # Label L<i>: serial SN<i>, MAC address 02:1a:3b:00:10:0<i>.
        db.executemany("INSERT INTO board_identity (scan_key, serial, mac) VALUES (?, ?, ?)",
                       [("L%d" % i, "SN%04d" % i, "021a3b%06x" % (0x1000 + i)) for i in range(4)])
        db.commit()
        db.close()
        self.holders = []

    def tearDown(self):
        for holder in self.holders:
            holder.close()
        super().tearDown()

    def used(self):
        db = sqlite3.connect(self.database)
        try:
            return sorted(k for (k,) in db.execute("SELECT scan_key FROM board_identity WHERE used <> 0"))
        finally:
            db.close()

    def hold_write_lock(self):
        """Another connection that holds the database's write lock until
        closed."""
        holder = sqlite3.connect(self.database, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        self.holders.append(holder)
        return holder

    def station(self, name, items):
        """A copy of the sample work directory whose board file burns
        `items` (texts of item groups) with the [sql] group of the SQLite
        example on this test's data source."""
        work = os.path.join(self.root, name)
        path = copy_sample_workdir(work)
        with open(os.path.join(SOURCE, "examples", "sql", "sqlite", "board_sql.cfg"), encoding="utf-8") as f:
            sql = re.search(r"(?ms)^\[sql\]\n.*?(?=^\[)", f.read()).group(0)
        sql = re.sub(r"(?m)^dsn=.*$", "dsn=" + DSN, sql)
        text = board_without_policies(path).rstrip("\n") + "\n\n" + sql
        text += "\n[policy]\npolicy_count=%d\n" % len(items) + "".join(items)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return work

    def start_core(self, work, name, boards):
        """The core on this test's data source with the emulated `boards`
        (one text each), burning: answers (core, client)."""
        env = dict(os.environ, ODBCSYSINI=self.odbc, ODBCINI=os.path.join(self.odbc, "odbc.ini"))
        core, client = super().start_core(work, name, ";".join(boards), env)
        client.send("0:0:0:0:;")
        return core, client

    def records(self, name):
        """What each board received, by board folder and offset."""
        folder = os.path.join(self.root, name + "-records")
        return {b: record_items(os.path.join(folder, b)) for b in sorted(os.listdir(folder))} \
            if os.path.isdir(folder) else {}

    def request(self, client, name, event):
        """Waits for a value request (9 typed, 10 scanned) of a board."""
        self.assertTrue(client.expect(r"^\d+:\d+:-?\d+:%d:" % event), self.stderr(name)[-3000:])


class Ends(DatabaseStation):
    def test_a_stop_or_sigterm_before_the_commit_leaves_the_row_unused_and_after_it_says_what_went_out(self):
        cases = [
            # (how the burn ends, when, the row used afterwards, what the log says of it)
            ("SIGTERM", "before the commit", [], None),
            ("the front-end closes", "before the commit", [], None),
            ("stop", "before the commit", [], None),
            ("SIGTERM", "after the value went out", ["L1"], "its value was handed to the board"),
            ("stop", "after the value went out", ["L1"], "its value was handed to the board"),
        ]
        for end, when, used, says in cases:
            with self.subTest(end=end, when=when):
                name = "%s-%s" % (end.replace(" ", "-"), when.replace(" ", "-"))
                before = when == "before the commit"
                work = self.station(name, [item(0, "sn", 10, "14,6,2", SQL_OFFSET, "")])
                db = sqlite3.connect(self.database)
                db.execute("UPDATE board_identity SET used = 0")
                db.commit()
                db.close()
                # Late: the board acknowledges the value's chunk only after
                # the test ended.
                board = "1-1,flash=%s" % FLASH + ("" if before else ",late=chunk1:600000")
                holder = self.hold_write_lock() if before else None
                core, client = self.start_core(work, name, [board])
                self.request(client, name, 10)
                client.send("0:0:0:10:L1;")
                if before:
                    # The claim's first statement waits for the lock.
                    self.assertTrue(wait_until(lambda: "sql command: BEGIN IMMEDIATE" in self.stderr(name)),
                                    self.stderr(name)[-3000:])
                else:
                    self.assertTrue(wait_until(lambda: any(SQL_OFFSET in r for r in self.records(name).values())),
                                    self.stderr(name)[-3000:])
                if end != "stop":
                    began = time.monotonic()
                    if end == "SIGTERM":
                        core.send_signal(signal.SIGTERM)
                    else:
                        client.sock.close()
                    try:
                        code = core.wait(30)
                    except subprocess.TimeoutExpired:
                        code = None
                    took = time.monotonic() - began
                    if holder is not None:
                        holder.close()
                    self.assertEqual(code, -signal.SIGTERM if end == "SIGTERM" else 0, "the core took %.1f s: %s" %
                                     (took, self.stderr(name)[-3000:]))
                else:
                    client.send("0:0:0:1:;")
                    if holder is not None:
                        # The stop reached the burn (it stops the listener
                        # first); the lock is let go only then.
                        self.assertTrue(wait_until(lambda: "usb thread stop" in self.stderr(name)),
                                        self.stderr(name)[-3000:])
                        holder.close()
                    self.assertTrue(client.expect(r"^0:0:0:2:2$"), self.stderr(name)[-3000:])
                    client.sock.close()
                    self.assertEqual(core.wait(60), 0, self.stderr(name)[-3000:])
                err = self.stderr(name)
                self.assertEqual(self.used(), used, err[-3000:])
                sent = [r[SQL_OFFSET] for r in self.records(name).values() if SQL_OFFSET in r]
                self.assertEqual(sent, [] if before else [b"SN0001"], err[-3000:])
                lines = STAYS_USED.findall(err)
                self.assertEqual(lines, [] if says is None else [("L1", says)], err[-3000:])
                self.assertNotIn("SQL ERR", "\n".join(client.lines))

    def test_a_row_whose_board_went_before_its_value_stays_used_and_the_log_says_none_of_it_went_out(self):
        cases = [
            # (the board at the value's chunk, what the log says of the row)
            ("pulled as the chunk begins", "remove=chunk1",
             "it was committed for this board, and the burn ended before any byte of its value was sent"),
            # Part of the value went out, and every try of the chunk failed.
            ("takes 3 bytes of it", "short=chunk1:3", "its value was handed to the board"),
        ]
        for what, fault, says in cases:
            with self.subTest(board=what):
                name = fault.replace("=", "-").replace(":", "-")
                work = self.station(name, [item(0, "sn", 10, "14,6,2", SQL_OFFSET, "")])
                db = sqlite3.connect(self.database)
                db.execute("UPDATE board_identity SET used = 0")
                db.commit()
                db.close()
                core, client = self.start_core(work, name, ["1-1,flash=%s,%s" % (FLASH, fault)])
                self.request(client, name, 10)
                client.send("0:0:0:10:L1;")
                self.assertTrue(wait_until(lambda: STAYS_USED.search(self.stderr(name))), self.stderr(name)[-3000:])
                client.sock.close()
                self.assertEqual(core.wait(60), 0, self.stderr(name)[-3000:])
                err = self.stderr(name)
                self.assertEqual(self.used(), ["L1"], err[-3000:])
                self.assertEqual(STAYS_USED.findall(err), [("L1", says)], err[-3000:])
                self.assertEqual([r for r in self.records(name).values() if SQL_OFFSET in r], [], err[-3000:])


class MacRecord(DatabaseStation):
    def next_line(self, client, name, events):
        """Receives until a line of one of `events` arrives that no earlier
        call took; answers its event."""
        deadline = time.monotonic() + 120
        while True:
            for i, line in enumerate(client.lines):
                event = line.split(":")[3:4]
                if i not in client.taken and event and event[0] in events:
                    client.taken.add(i)
                    return event[0]
            self.assertLess(time.monotonic(), deadline, self.stderr(name)[-3000:])
            client.pump(0.05)

    def burn_one_at_a_time(self, name, items, labels, before=None):
        """Burns one board per label; a typed value (the first item) that
        the test gives only once the board before has ended keeps the boards
        apart. before[k] (when given and not None) runs before the k-th
        board's typed value is answered. Answers the client."""
        work = self.station(name, items)
        core, client = self.start_core(work, name, ["1-%d,flash=%s" % (p + 1, FLASH) for p in range(len(labels))])
        for turn, label in enumerate(labels):
            self.next_line(client, name, ["9"])
            if before and before[turn]:
                before[turn]()
            client.send("0:0:0:9:gate%d;" % turn)
            # The board asks for its label unless an item before the
            # database item failed.
            if self.next_line(client, name, ["10", "8"]) == "10":
                client.send("0:0:0:10:%s;" % label)
                self.next_line(client, name, ["8"])
        client.sock.close()
        self.assertEqual(core.wait(60), 0, self.stderr(name)[-3000:])
        return client

    def mac_holders(self, name):
        """Per MAC address the boards received: the (board, offset) pairs
        that carry it, an OTP record's address worked out from its layout
        (u32 serial, u32 date, "YJ", six address bytes)."""
        holders = {}
        for board, got in self.records(name).items():
            for offset in (MAC_OFFSET, SQL_OFFSET):
                if offset in got:
                    data = got[offset]
                    mac = data[10:16].hex() if len(data) == 16 and data[8:10] == b"YJ" else \
                        data.rstrip(b"\0").decode()
                    holders.setdefault(mac, []).append((board, offset))
        return holders

    def test_no_mac_address_goes_to_two_boards_from_a_row_and_a_counter(self):
        gate = item(0, "gate", 1, "12,6,0", 0x7F8000, "")
        counter = lambda n: item(n, "mac", 7, "12,6,0", MAC_OFFSET, MAC_COUNTER)  # noqa: E731
        otp = lambda n: item(n, "otp", 2, "12,6,0", MAC_OFFSET, "1|" + MAC_COUNTER)  # noqa: E731
        row = lambda n: item(n, "mac_from_db", 10, "15,6,3", SQL_OFFSET, "")  # noqa: E731
        cases = [
            # (items, the labels scanned in turn, how the two boards ended,
            # the second board's failure, the log's line, the rows used).
            # The counter reaches the address the first board's row gave:
            # it steps past it, and the second board gets the next one.
            ("counter first", [gate, counter(1), row(2)], ["L1", "L3"], ["0", "0"], None,
             "database rows gave MAC addresses it gives: 02:1a:3b:00:10:01 (the database row of the key L1, to "
             "another board). It skipped them and now holds \"02:1a:3b:00:10:03|9997\"", ["L1", "L3"]),
            # The row would give the board the address its counter gave it:
            # the row is refused and stays unused.
            ("counter first, the same address", [gate, counter(1), row(2)], ["L0"], ["-1"], "SQL ERR",
             "MAC address 02:1a:3b:00:10:00 went to this board from ", []),
            # The row's address went out from the counter: the row is refused.
            ("database first", [gate, row(1), counter(2)], ["L1", "L0"], ["-1", "0"], "SQL ERR",
             "MAC address 02:1a:3b:00:10:00 went to another board from ", ["L1"]),
            # The counter reaches the address the board's own row gave: it
            # steps past it as past another board's.
            ("database first, the same address", [gate, row(1), counter(2)], ["L0", "L2"], ["0", "0"], None,
             "database rows gave MAC addresses it gives: 02:1a:3b:00:10:00 (the database row of the key L0, to this "
             "board). It skipped them and now holds \"02:1a:3b:00:10:02|9998\"", ["L0", "L2"]),
            ("database first, the same address, an OTP record", [gate, row(1), otp(2)], ["L0", "L2"], ["0", "0"],
             None, "database rows gave MAC addresses it gives: 02:1a:3b:00:10:02 (the database row of the key L2, to "
             "this board). It skipped them and now holds \"5|02:1a:3b:00:10:04|9996\"", ["L0", "L2"]),
        ]
        for order, items, labels, ends, failure, line, used in cases:
            with self.subTest(order=order):
                name = re.sub(r"\W+", "-", order)
                db = sqlite3.connect(self.database)
                db.execute("UPDATE board_identity SET used = 0")
                db.commit()
                db.close()
                client = self.burn_one_at_a_time(name, items, labels)
                err = self.stderr(name)
                # No address on two boards, nor on two items of one board.
                twice = {mac: where for mac, where in self.mac_holders(name).items() if len(where) > 1}
                self.assertEqual(twice, {}, err[-3000:])
                finished = [l.split(":")[4] for l in client.lines if re.match(r"^\d+:\d+:-?\d+:8:", l)]
                self.assertEqual(sorted(finished), ends, "\n".join(client.lines))
                if failure:
                    self.assertIn(failure, [l.split(":", 4)[4] for l in client.lines if l.split(":")[3:4] == ["7"]],
                                  "\n".join(client.lines))
                self.assertIn(line, err)
                self.assertEqual(self.used(), used, err[-3000:])

    def test_a_row_given_again_burns_again_and_an_address_from_another_row_stays_refused(self):
        # L1 burns; the operator frees its row (as after a board that failed
        # and does not keep the identity): the database gives it again and
        # it burns again in the same core. A row of another key with that
        # address stays refused and unused.
        db = sqlite3.connect(self.database)
        db.execute("INSERT INTO board_identity (scan_key, serial, mac) VALUES ('L9', 'SN0009', '021a3b001001')")
        db.commit()
        db.close()

        def free_l1():
            db = sqlite3.connect(self.database)
            db.execute("UPDATE board_identity SET used = 0 WHERE scan_key = 'L1'")
            db.commit()
            db.close()

        name = "given-again"
        items = [item(0, "gate", 1, "12,6,0", 0x7F8000, ""), item(1, "mac_from_db", 10, "15,6,3", SQL_OFFSET, "")]
        client = self.burn_one_at_a_time(name, items, ["L1", "L1", "L9"], [None, free_l1, None])
        err = self.stderr(name)
        # The boards in the order of their typed values.
        ends = {}
        for line in client.lines:
            slot, _, seq, event = line.split(":")[:4]
            if event in ("7", "8") and ("ERR" in line or event == "8"):
                ends.setdefault(slot, []).append(line.split(":", 2)[2])
        gates = [l.split(":")[0] for l in client.lines if l.split(":")[3:4] == ["9"]]
        self.assertEqual([ends.get(slot) for slot in gates], [["0:8:0"], ["0:8:0"], ["1:7:SQL ERR", "1:8:-1"]],
                         "\n".join(client.lines) + err[-3000:])
        # The row's address went to the two boards of L1, from the row.
        where = self.mac_holders(name).get("021a3b001001", [])
        self.assertEqual((len(where), len({board for board, _ in where}), {offset for _, offset in where}),
                         (2, 2, {SQL_OFFSET}), err[-3000:])
        self.assertIn("MAC address 02:1a:3b:00:10:01 went to another board from the database row of the key L1 first; "
                      "the database row of the key L9 holds", err)
        self.assertEqual(self.used(), ["L1"], err[-3000:])


if __name__ == "__main__":
    exit_unless_set("KILNAR_CORE", "KILNAR_CLIENT", "KILNAR_SOURCE_DIR", "KILNAR_SQLITE_ODBC_DRIVER")
    unittest.main()

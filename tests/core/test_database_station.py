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
- StopWhileWaiting: the operator's stop or the board's removal while the
  claim's first statement waits for the write lock, on a data source with
  no lock time-out in practice, the lock let go only once the test saw what
  it waits for: the stop or the removal is answered while the statement
  still waits, the link keeps serving (a second stop, the front-end's
  close, SIGTERM, a new board in the removed board's slot), the counts owed
  are written, and once the lock is let go the waiting burn ends as stopped
  with the row unused.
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

import fcntl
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
from station_programs import (BOARD, FLASH, SOURCE, board_without_policies, copy_sample_workdir,  # noqa: E402
                              exit_unless_set, record_items)

SQLITE_DRIVER = os.environ.get("KILNAR_SQLITE_ODBC_DRIVER", "")
DSN = "kilnar_station_test"
# The same database with a lock time-out of about 24 days: no time-out in
# practice.
DSN_UNBOUNDED = "kilnar_station_test_unbounded"
SQL_OFFSET = 0x7FB000
MAC_OFFSET = 0x7FA000
# The sample's MAC counter, and the rows' addresses: the text it writes.
MAC_COUNTER = "02:1a:3b:00:10:00|10000"
STAYS_USED = re.compile(r"sql: the row of the key (\S+) stays used: (.*)$", re.M)


def counts(path):
    """The [info] count and complete of the board file at `path`."""
    with open(path, encoding="utf-8") as f:
        info = re.search(r"(?ms)^\[info\]\n(.*?)(?=^\[|\Z)", f.read()).group(1)
    return tuple(int(re.search(r"(?m)^%s=(-?\d+)$" % key, info).group(1)) for key in ("count", "complete"))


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
            f.write("[%s]\nDriver=SQLite3\nDatabase=%s\nTimeout=2147483647\n" % (DSN_UNBOUNDED, self.database))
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

    def station(self, name, items, dsn=DSN):
        """A copy of the sample work directory whose board file burns
        `items` (texts of item groups) with the [sql] group of the SQLite
        example on this test's data source `dsn`."""
        work = os.path.join(self.root, name)
        path = copy_sample_workdir(work)
        with open(os.path.join(SOURCE, "examples", "sql", "sqlite", "board_sql.cfg"), encoding="utf-8") as f:
            sql = re.search(r"(?ms)^\[sql\]\n.*?(?=^\[)", f.read()).group(0)
        sql = re.sub(r"(?m)^dsn=.*$", "dsn=" + dsn, sql)
        text = board_without_policies(path).rstrip("\n") + "\n\n" + sql
        text += "\n[policy]\npolicy_count=%d\n" % len(items) + "".join(items)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return work

    def start_core(self, work, name, boards, env=None):
        """The core on this test's data source with the emulated `boards`
        (one text each), burning: answers (core, client)."""
        env = dict(env or os.environ, ODBCSYSINI=self.odbc, ODBCINI=os.path.join(self.odbc, "odbc.ini"))
        core, client = super().start_core(work, name, ";".join(boards), env)
        client.send("0:0:0:0:;")
        return core, client

    def records(self, name):
        """What each board received, by board folder and offset."""
        folder = os.path.join(self.root, name + "-records")
        return {b: record_items(os.path.join(folder, b)) for b in sorted(os.listdir(folder))} \
            if os.path.isdir(folder) else {}

    @staticmethod
    def end_by(how, core, client):
        """Ends the core by SIGTERM or by the front-end's close; its exit
        code, or None when it did not end within 30 s."""
        if how == "SIGTERM":
            core.send_signal(signal.SIGTERM)
        else:
            client.sock.close()
        try:
            return core.wait(30)
        except subprocess.TimeoutExpired:
            return None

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
                    code = self.end_by(end, core, client)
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


class StopWhileWaiting(DatabaseStation):
    """One SQL item on the data source without a lock time-out; another
    connection holds the database's write lock until the test lets it go,
    which it does only once it saw what it waits for: before the change a
    stop or a removal that waited for the statement was never answered."""

    def setUp(self):
        super().setUp()
        self.locks = []

    def tearDown(self):
        self.let_go()
        super().tearDown()

    def let_go(self):
        """Ends what a case left: its core, its lock holder, the station
        lock."""
        for core in self.cores:
            if core.poll() is None:
                core.kill()
                core.wait()
        for holder in self.holders:
            holder.close()
        self.holders = []
        for fd in self.locks:
            os.close(fd)
        self.locks = []

    def waiting_burn(self, name, boards):
        """A core whose first board's claim waits for the write lock, with
        the station lock held while the board was counted (so its count is
        owed): answers (core, client, holder, board file, station lock)."""
        work = self.station(name, [item(0, "sn", 10, "14,6,2", SQL_OFFSET, "")], DSN_UNBOUNDED)
        lock = os.open(os.path.join(work, ".station.lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        self.locks.append(lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        holder = self.hold_write_lock()
        env = dict(os.environ, KILNAR_TEST_COUNTER_WAIT_MS="3000",
                   KILNAR_EMULATED_USB_UNPLUG=os.path.join(self.root, name + ".unplug"))
        core, client = self.start_core(work, name, boards, env)
        # What waits for the lock is answered in far less; a core that waits
        # for the statement is not answered at all.
        client.timeout = 60
        self.request(client, name, 10)
        client.send("0:0:0:10:L1;")
        self.assertTrue(wait_until(lambda: "sql command: BEGIN IMMEDIATE" in self.stderr(name)),
                        self.stderr(name)[-3000:])
        # The board's count gave up its wait for the station lock, which is
        # still held: it is owed.
        board_file = os.path.join(work, BOARD)
        self.assertEqual(counts(board_file), (0, 0))
        return core, client, holder, board_file, lock

    def burn_ended(self, name):
        return "the burn that was left waiting in a database statement has ended" in self.stderr(name)

    def test_a_stop_is_answered_while_the_statement_waits_and_the_link_keeps_serving(self):
        for then in ("stop", "the front-end closes", "SIGTERM"):
            with self.subTest(then=then):
                self.let_go()
                name = "stop-then-" + then.replace(" ", "-")
                db = sqlite3.connect(self.database)
                db.execute("UPDATE board_identity SET used = 0")
                db.commit()
                db.close()
                core, client, holder, board_file, lock = self.waiting_burn(name, ["1-1,flash=%s" % FLASH])
                client.send("0:0:0:1:;")
                self.assertTrue(client.expect(r"^0:0:0:2:2$"), "no answer to the stop: " + self.stderr(name)[-3000:])
                # The burn ended as stopped for the front-end; its thread
                # still waits in the statement.
                self.assertTrue([l for l in client.lines if re.match(r"^\d+:\d+:0:8:-1$", l)], "\n".join(client.lines))
                self.assertFalse(self.burn_ended(name))
                # The counts owed may be written from now on.
                os.close(lock)
                self.locks.remove(lock)
                if then == "stop":
                    client.send("0:0:0:1:;")
                    self.assertTrue(client.expect(r"^0:0:0:2:2$"), self.stderr(name)[-3000:])
                    self.assertFalse(self.burn_ended(name))
                    holder.close()
                    self.assertTrue(wait_until(lambda: self.burn_ended(name)), self.stderr(name)[-3000:])
                    client.sock.close()
                    self.assertEqual(self.ended(core, name, 60), 0, self.stderr(name)[-3000:])
                else:
                    code = self.end_by(then, core, client)
                    holder.close()
                    self.assertEqual(code, -signal.SIGTERM if then == "SIGTERM" else 0, self.stderr(name)[-3000:])
                    self.assertIn("the core ends without it", self.stderr(name))
                err = self.stderr(name)
                self.assertEqual(self.used(), [], err[-3000:])
                self.assertEqual([r for r in self.records(name).values() if SQL_OFFSET in r], [], err[-3000:])
                self.assertEqual(counts(board_file)[0], 1, err[-3000:])
                self.assertNotIn("were not written", err)

    def test_a_board_removed_while_its_statement_waits_frees_its_slot_for_the_next_board(self):
        name = "removed"
        # The second board sits on the same port: it arrives once the first
        # one left, in its slot.
        core, client, holder, board_file, lock = self.waiting_burn(
            name, ["1-1,flash=%s" % FLASH, "1-1,flash=%s,after=0" % FLASH])
        with open(os.path.join(self.root, name + ".unplug"), "w", encoding="utf-8") as f:
            f.write("0\n")
        self.assertTrue(client.expect(r"^0:\d+:0:5:"), "no answer to the removal: " + self.stderr(name)[-3000:])
        self.assertTrue(client.expect(r"^1:\d+:0:4:"), self.stderr(name)[-3000:])
        first = [l for l in client.lines if l.split(":")[:1] == ["0"] and l.split(":")[3:4] == ["8"]]
        self.assertEqual([l.split(":")[4] for l in first], ["-1"], "\n".join(client.lines))
        (removal,) = [l for l in client.lines if re.match(r"^0:\d+:0:5:", l)]
        (arrival,) = [l for l in client.lines if re.match(r"^1:\d+:0:4:", l)]
        self.assertEqual(arrival.split(":")[1], removal.split(":")[1], "not the removed board's slot")
        self.assertFalse(self.burn_ended(name))
        os.close(lock)
        self.locks.remove(lock)
        # The new board waits for the database item, which the removed
        # board's burn holds until its statement returned.
        holder.close()
        self.assertTrue(client.expect(r"^1:\d+:-?\d+:10:"), self.stderr(name)[-3000:])
        self.assertTrue(wait_until(lambda: self.burn_ended(name)), self.stderr(name)[-3000:])
        self.assertEqual(self.used(), [], self.stderr(name)[-3000:])
        client.send("0:0:0:10:L2;")
        self.assertTrue(client.expect(r"^1:\d+:0:8:0$"), self.stderr(name)[-3000:])
        client.sock.close()
        self.assertEqual(self.ended(core, name, 60), 0, self.stderr(name)[-3000:])
        err = self.stderr(name)
        self.assertEqual(self.used(), ["L2"], err[-3000:])
        self.assertEqual({b: r.get(SQL_OFFSET) for b, r in self.records(name).items()},
                         {"board0": None, "board1": b"SN0002"}, err[-3000:])
        self.assertEqual(counts(board_file), (2, 1), err[-3000:])
        self.assertNotIn("were not written", err)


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

#!/usr/bin/env python3
"""Identities from a database on a station that is killed during the item:
two stations (the test build of the core, in front-end mode, each with its
own work directory and emulated USB boards) take serial numbers from one
PostgreSQL table through the PostgreSQL example's data source and board
groups, and scan the same labels (the label of a board is "L<slot>", and
both stations' boards sit on the same ports).

Station A's boards acknowledge the serial number's chunk late. Once one of
them recorded the serial, station B burns its boards; A is killed with
SIGKILL once B's boards all ended or one of them waits for a row A holds
(what an A that held its claim until the end of the item made B do). Then:
no serial number is on two boards, every used row's serial is on a board,
and every serial on a board has its row used. A row whose commit the
database refuses fails its board with "SQL ERR" before any of its bytes
went out.

A station ended by SIGTERM while its update waits for a row that another
session holds (SELECT ... FOR UPDATE, held for minutes) ends within a few
seconds, and the row stays unused.

The PostgreSQL server is the test cluster that tools/start-test-postgres.sh
starts (CTest's fixture); each run makes a database of its own.

Environment: KILNAR_CORE (the test build of the core), KILNAR_CLIENT (the
test client), KILNAR_SOURCE_DIR (the repository), KILNAR_TEST_PG_ENV_FILE
(the server's pg.env), KILNAR_PSQL_ODBC_DRIVER (the PostgreSQL ODBC
driver).
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testkit"))
import core_launch  # noqa: E402
from station_programs import (BOARD, CORE, FLASH, SOURCE, board_without_policies, client_command,  # noqa: E402
                              copy_sample_workdir, exit_unless_set, record_items, run_diagnosis, sample_workdir)

PG_ENV_FILE = os.environ.get("KILNAR_TEST_PG_ENV_FILE", "")
PSQL_DRIVER = os.environ.get("KILNAR_PSQL_ODBC_DRIVER", "")

LABELS = 8
# The label whose row the database refuses to commit as used.
WITHHELD = "L2"
# Station A's boards acknowledge the serial's chunk this late (ms): far
# longer than the test takes, so A is killed while it waits.
LATE_MS = 600000
SN_OFFSET = 0  # the example item's offset


def serial(label):
    return "SNK%04d" % int(label[1:])


def read_env(path):
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, eq, value = line.rstrip("\n").partition("=")
            if eq and not key.startswith("#"):
                env[key] = value
    return env


def ini_line(text, key, value):
    """`text` with every line "key=..." set to "key=value"."""
    return re.sub(r"(?m)^%s=.*$" % re.escape(key), lambda m: "%s=%s" % (key, value), text)


class KilledStation(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kilnar_sql_kills_")
        self.root = self.tmp.name
        self.pg = read_env(PG_ENV_FILE)
        self.database = "kilnar_k%d" % os.getpid()
        self.psql("postgres", "DROP DATABASE IF EXISTS %s" % self.database, "CREATE DATABASE %s" % self.database)
        with open(os.path.join(SOURCE, "examples", "sql", "identities.sql"), encoding="utf-8") as f:
            table = f.read()
        rows = ";".join("INSERT INTO board_identity (scan_key, serial, mac) VALUES ('L%d', '%s', '0c0c0b%06d')" %
                        (n, serial("L%d" % n), n) for n in range(LABELS))
        # A deferred check: the update of the withheld row passes, its
        # commit fails.
        refuse = ("CREATE FUNCTION refuse_commit() RETURNS trigger LANGUAGE plpgsql AS "
                  "$$ BEGIN RAISE EXCEPTION 'row %% withheld', NEW.scan_key; END $$;"
                  "CREATE CONSTRAINT TRIGGER withheld AFTER UPDATE ON board_identity "
                  "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.scan_key = '%s') "
                  "EXECUTE FUNCTION refuse_commit()" % WITHHELD)
        self.psql(self.database, table + rows + ";" + refuse)
        self.odbc = self.odbc_config()

    def tearDown(self):
        self.psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.database)
        self.tmp.cleanup()

    def psql(self, database, *commands):
        """Runs each command on the test server; answers the last one's rows
        (fields separated by "|")."""
        env = dict(os.environ, **self.pg)
        cmd = ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", database]
        for c in commands:
            cmd += ["-c", c]
        run = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return [line.split("|") for line in run.stdout.splitlines() if line]

    def odbc_config(self):
        """The PostgreSQL example's data source, pointed at the test server
        and this run's database, in an ODBC configuration of the test's own."""
        folder = os.path.join(self.root, "odbc")
        os.mkdir(folder)
        with open(os.path.join(SOURCE, "examples", "sql", "postgres", "odbc.ini"), encoding="utf-8") as f:
            source = f.read()
        for key, value in (("Servername", self.pg["PGHOST"]), ("Port", self.pg["PGPORT"]),
                           ("Database", self.database)):
            source = ini_line(source, key, value)
        with open(os.path.join(folder, "odbc.ini"), "w", encoding="utf-8") as f:
            f.write(source)
        with open(os.path.join(folder, "odbcinst.ini"), "w", encoding="utf-8") as f:
            f.write("[PostgreSQL Unicode]\nDriver=%s\n" % PSQL_DRIVER)
        return {"ODBCSYSINI": folder, "ODBCINI": os.path.join(folder, "odbc.ini")}

    def station(self, name):
        """A copy of the sample work directory whose board file burns only
        the PostgreSQL example's database item, as the station user
        (password from PGPASSWORD)."""
        work = os.path.join(self.root, name)
        path = copy_sample_workdir(work)
        with open(os.path.join(SOURCE, "examples", "sql", "postgres", "board_sql.cfg"), encoding="utf-8") as f:
            groups = ini_line(f.read(), "username", self.pg["PGUSER"])
        text = board_without_policies(os.path.join(sample_workdir(), BOARD)).rstrip("\n")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text + "\n\n[policy]\npolicy_count=1\n\n" + groups)
        return work

    def start(self, work, name, boards, scans):
        """Starts a core on `work` with emulated `boards` and a client that
        answers `scans` scanner requests with the board's label and waits
        for every board's finish line. Returns (core, client, client output
        path)."""
        env = core_launch.core_environment()
        env.update(self.odbc)
        env["PGPASSWORD"] = self.pg["PGPASSWORD"]
        env["KILNAR_EMULATED_USB_BOARDS"] = ";".join(boards)
        env["KILNAR_EMULATED_USB_RECORD"] = os.path.join(self.root, name + "-records")
        out_path = os.path.join(self.root, name + ".out")
        with open(out_path, "wb") as out, open(os.path.join(self.root, name + ".err"), "wb") as err:
            core = subprocess.Popen([CORE, "frontend"], cwd=work, env=env, stdout=out, stderr=err)
        port = core_launch.wait_for_port_file(out_path, lambda: core.poll() is None)
        self.assertIsNotNone(port, "the core reported no front-end port")
        script = ["scanner L{slot}"] * scans + [r"expect ^\d+:\d+:-?\d+:8:"] * len(boards)
        client_out = os.path.join(self.root, name + "-client.out")
        with open(client_out, "w", encoding="utf-8") as out, \
                open(os.path.join(self.root, name + "-client.err"), "w", encoding="utf-8") as err:
            client = subprocess.Popen(client_command(port, script), stdout=out, stderr=err)
        return core, client, client_out

    def text(self, name):
        with open(os.path.join(self.root, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def serials(self, name):
        """The serial number each board of a station received, by board."""
        folder = os.path.join(self.root, name + "-records")
        out = {}
        for board in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            value = record_items(os.path.join(folder, board)).get(SN_OFFSET)
            if value is not None:
                out[name + "/" + board] = value.decode()
        return out

    def lock_waits(self):
        return int(self.psql(self.database, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '%s' "
                                            "AND wait_event_type = 'Lock'" % self.database)[0][0])

    @staticmethod
    def stop(*processes):
        for p in processes:
            if p.poll() is None:
                p.kill()
            p.wait()

    def test_no_identity_on_two_boards_when_a_station_is_killed_during_the_item(self):
        a_work, b_work = self.station("a"), self.station("b")
        ports = ["1-1", "1-2", "1-3"]
        late = "late=chunk1:%d" % LATE_MS
        # A: two boards, one scanned label; the other board waits for the
        # kind, then for its label, while the first one waits for the
        # acknowledgement of its serial.
        a_core, a_client, _ = self.start(a_work, "a", ["%s,flash=%s,%s" % (p, FLASH, late) for p in ports[:2]], 1)
        b_core = b_client = None
        try:
            for _ in range(6000):
                if self.serials("a") or a_core.poll() is not None:
                    break
                time.sleep(0.02)
            a_held = self.serials("a")
            self.assertEqual(len(a_held), 1, "station A's board received no serial" +
                             run_diagnosis(self.text("a-client.out"), "", self.text("a.err")))
            self.assertIsNone(a_core.poll(), "station A ended by itself")

            # B scans the same labels (and the withheld one).
            b_core, b_client, b_out = self.start(b_work, "b", ["%s,flash=%s" % (p, FLASH) for p in ports], 3)
            for _ in range(6000):
                finished = len(re.findall(r"(?m)^\d+:\d+:-?\d+:8:", self.text("b-client.out")))
                if finished == len(ports) or b_client.poll() is not None or self.lock_waits() > 0:
                    break
                time.sleep(0.02)
            a_core.send_signal(signal.SIGKILL)
            a_core.wait()
            self.assertEqual(a_core.returncode, -signal.SIGKILL)

            b_client.wait(300)
            b_core.wait(60)
        finally:
            self.stop(*[p for p in (a_client, a_core, b_client, b_core) if p is not None])
        b_lines = self.text("b-client.out")
        diagnosis = run_diagnosis(b_lines, self.text("b-client.err"), self.text("b.err"))
        self.assertEqual(b_client.returncode, 0, diagnosis)

        boards = dict(self.serials("a"), **self.serials("b"))
        self.assertEqual(self.serials("a"), a_held, "station A's boards changed after the kill")
        on_boards = sorted(boards.values())
        self.assertEqual(len(on_boards), len(set(on_boards)), "one identity on two boards: %s" % boards)
        used = sorted(s for (s,) in self.psql(self.database, "SELECT serial FROM board_identity WHERE used <> 0"))
        self.assertEqual(used, on_boards, "every used row's serial on a board, every board's serial used")
        # B burned the labels A did not take; the withheld row failed its
        # board before any byte went out.
        self.assertEqual(len(self.serials("b")), len(ports) - 2, diagnosis)
        self.assertEqual(len(re.findall(r"(?m)^\d+:\d+:-?\d+:8:0$", b_lines)), len(ports) - 2, diagnosis)
        self.assertEqual(len(re.findall(r"(?m)^\d+:\d+:-?\d+:7:SQL ERR$", b_lines)), 2, diagnosis)
        self.assertNotIn(serial(WITHHELD), on_boards)


    def test_sigterm_while_the_update_waits_for_another_sessions_row_lock(self):
        work = self.station("waiting")
        # Another session holds every row until it is ended.
        env = dict(os.environ, **self.pg)
        holder = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", self.database],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=env, universal_newlines=True)
        core = client = None
        try:
            holder.stdin.write("BEGIN;\nSELECT * FROM board_identity FOR UPDATE;\n"
                               "SELECT pg_sleep(600);\n")
            holder.stdin.flush()
            core, client, _ = self.start(work, "waiting", ["1-1,flash=%s" % FLASH], 1)
            for _ in range(6000):
                if self.lock_waits() > 0 or core.poll() is not None:
                    break
                time.sleep(0.02)
            self.assertGreater(self.lock_waits(), 0, "the station's update never waited for the row: " +
                               self.text("waiting.err")[-3000:])
            began = time.monotonic()
            core.send_signal(signal.SIGTERM)
            try:
                code = core.wait(30)
            except subprocess.TimeoutExpired:
                code = None
            took = time.monotonic() - began
        finally:
            self.stop(*[p for p in (client, core, holder) if p is not None])
        self.assertEqual(code, -signal.SIGTERM, "the station took %.1f s: %s" % (took, self.text("waiting.err")[-3000:]))
        used = self.psql(self.database, "SELECT scan_key FROM board_identity WHERE used <> 0")
        self.assertEqual(used, [])


if __name__ == "__main__":
    exit_unless_set("KILNAR_CORE", "KILNAR_CLIENT", "KILNAR_SOURCE_DIR", "KILNAR_TEST_PG_ENV_FILE",
                    "KILNAR_PSQL_ODBC_DRIVER")
    unittest.main()

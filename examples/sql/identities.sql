-- One row per board identity: the key printed on the board's label, the
-- serial number and MAC address to burn, and whether a burn used it.
-- The same statements work on SQLite and on PostgreSQL.
CREATE TABLE board_identity (
  scan_key TEXT PRIMARY KEY,
  serial   TEXT NOT NULL,
  mac      TEXT NOT NULL,
  used     INTEGER NOT NULL DEFAULT 0
);
INSERT INTO board_identity (scan_key, serial, mac) VALUES ('LBL0001', 'R3400SN000001', '0c0c0a000001');
INSERT INTO board_identity (scan_key, serial, mac) VALUES ('LBL0002', 'R3400SN000002', '0c0c0a000002');
INSERT INTO board_identity (scan_key, serial, mac) VALUES ('LBL0003', 'R3400SN000003', '0c0c0a000003');

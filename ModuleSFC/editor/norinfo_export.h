#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

class INIArgument;

// The NOR parameters of one chip as the board receives them, read back from
// a 740-byte nor_param_block: the chip description, the partition table and
// the private data. The export writes them as a C header and as JSON.
struct norinfo_data {
  struct command {
    quint32 cmd = 0, dummy_byte = 0, addr_nbyte = 0, transfer_mode = 0;
  };
  struct status_access {
    quint32 cmd = 0, bit_shift = 0, mask = 0, val = 0, len = 0, dummy = 0;
  };
  struct partition {
    QByteArray name;
    quint32 size = 0, offset = 0, mask_flags = 0, manager_mode = 0;
  };

  QByteArray name;  // the bytes up to the first zero, at most 32
  quint32 id = 0;
  // read_standard, read_quad, write_standard, write_quad, sector_erase,
  // wr_en, en4byte
  command commands[7];
  // quad_set, quad_get, busy
  status_access status[3];
  quint32 quad_ops_mode = 0, addr_ops_mode = 0;
  quint32 tCHSH = 0, tSLCH = 0, tSHSL_RD = 0, tSHSL_WR = 0;
  quint32 chip_size = 0, page_size = 0, erase_size = 0;
  quint32 chip_erase_cmd = 0;
  QVector<partition> partitions;
  quint32 fs_erase_size = 0, uk_quad = 0;

  // Reads a nor_param_block; false when it is not one (size, magic, or a
  // partition count above the table's ten entries).
  static bool from_block(const QByteArray &block, norinfo_data *out);
};

// The text of "norinfo.h": the three structures as initialised C variables.
QByteArray norinfo_header_text(const norinfo_data &data);
// The text of "norinfo.json": objects indented by four spaces, keys sorted.
QByteArray norinfo_json_text(const norinfo_data &data);

enum class norinfo_export_result {
  done,
  no_chip,       // no 59-field record in the database has that id
  bad_chip,      // the chip's record is one the burn refuses
  bad_board,     // the board's partition table does not build
  header_error,  // norinfo.h could not be written; nothing was changed
  json_error,    // norinfo.json could not be written; nothing was changed
};

// Writes "norinfo.h" and "norinfo.json" into `dir`: both files or neither.
// Each is written durably (in full beside its target, on disk, then moved
// into place), the header first; when the JSON file cannot be written the
// former header is put back.
norinfo_export_result write_norinfo_files(const QString &dir, const norinfo_data &data);

// Builds the NOR block of the chip `id` from the chip database and the board
// file exactly as a board receives it (whatever medium the policies use)
// and exports it into `dir`. A chip id without a record is refused; so is a
// record the burn refuses, and then *record names its section ("[norkey1]")
// and *reason says why.
norinfo_export_result export_norinfo(INIArgument &chips, INIArgument &board, quint32 id, const QString &dir,
                                     QString *record = nullptr, QString *reason = nullptr);

#pragma once

#include <QByteArray>

// The creator of one DDR chip family: turns the selected chip file and the
// board file's DDR settings into the family's stage-1 struct, and lets an
// editor walk and change the chip file's parameters. Seven operations, no
// data.
class DDRCreatorBase {
 public:
  virtual ~DDRCreatorBase() = default;

  // Walks the parameter map in name order: a null handle starts at the first
  // entry, a handle given back moves on by one. Writes "name,value,unit"
  // (cut to `size`) and answers the handle; after the last entry it releases
  // the handle, leaves an empty text and answers null. Null without a
  // parameter object.
  virtual void *get_param_line(void *handle, char *buffer, int size) = 0;
  // The same over the range-check reports, as "name,report".
  virtual void *get_error_line(void *handle, char *buffer, int size) = 0;
  // Appends the family's stage-1 struct to `out` and answers its size;
  // recomputes only when the settings or the chip file changed. -1 (and
  // nothing appended) without a parameter object or when the settings
  // cannot be expressed.
  virtual int get_stage1_param(QByteArray &out) = 0;
  // Rewrites a chip file with the base parameters only; afterwards the
  // creator has no parameter object.
  virtual void rewrite_param_file(const QByteArray &path) = 0;
  // Makes (or keeps) the typed parameter object for a type code. 0.
  virtual int select_ddr_type(int type) = 0;
  // select_ddr_type, then reads the chip file. -1 when no object could be
  // made or the file could not be opened.
  virtual int load_param_file(int type, const QByteArray &path) = 0;
  // Length 0 or less: saves the parameters to the chip file. Otherwise the
  // text holds "name,value[,unit]" and changes that parameter in memory.
  // 0, or -1 for a text without name or value, without a parameter object,
  // or when the chip file could not be written.
  virtual int set_param_line(char *text, int length) = 0;
};

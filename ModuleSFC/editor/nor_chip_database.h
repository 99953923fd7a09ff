#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class INIArgument;

// The 59 column titles of a NOR chip record, in field order.
const QStringList &nor_record_titles();

// Why the editor refuses to write this chip record (its fields in order),
// or an empty text when it is sound: 59 non-empty fields without ",", a
// name of at most 31 bytes (so that the board always gets it terminated), a
// hexadecimal id, every number readable in its base and within its width,
// and the rules the burn applies when it loads the record.
QString nor_record_problem(const QStringList &fields);

// One chip of the database as the editor saves it.
struct nor_chip_row {
  QString value;   // the record text, written as it is; null: no record
  bool edited;     // added or changed in the editor: checked before writing
};

// Rewrites the NOR chip database that `database` is open on with exactly
// `rows`: [norkey<i>] value and [spinor] count; groups beyond the new count
// are gone. Nothing is touched unless every edited row is sound; the new
// file replaces the old one in one step. False with *error otherwise.
bool rewrite_nor_chip_database(INIArgument &database, const QList<nor_chip_row> &rows, QString *error);

#pragma once

#include <QString>
#include <QStringList>

// The 59 column titles of a NOR chip record, in field order.
const QStringList &nor_record_titles();

// Why the editor refuses to write this chip record (its fields in order),
// or an empty text when it is sound: 59 non-empty fields without ",", a
// name of at most 31 bytes (so that the board always gets it terminated), a
// hexadecimal id, every number readable in its base and within its width,
// and the rules the burn applies when it loads the record.
QString nor_record_problem(const QStringList &fields);

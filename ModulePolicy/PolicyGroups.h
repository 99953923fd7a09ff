#pragma once

#include <QList>

class INIArgument;

// The numbers N of the groups "policy%1" that the board file holds (N in
// plain decimal, the group name matched ignoring case), ascending. The
// file's groups are listed once, so a stored policy_count far beyond the
// groups present costs nothing.
QList<int> present_policy_groups(INIArgument *board);

// How many rows a policy_count of `count` gives when only the groups up to
// the last one present are walked: the rows up to that group (a missing
// group among them still is a row), never more than `count`.
int policy_rows_present(const QList<int> &present, int count);

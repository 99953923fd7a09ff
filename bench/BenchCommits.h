#pragma once

#include <QString>

// Counter commits as the core makes them, beside the durable write that
// ends each.
namespace bench {

// `rounds` counter commits of group/key on the file `path` through one
// INIArgument opened as the core opens the files it writes counters into
// (one key read, set and synced in its turn, as the core does after a
// board; the value counts up from `first`), each beside platform::write_file_durably
// of the bytes that commit left, to a file in the same folder; the medians
// in seconds, and (when asked) the first commit, made right after the file
// was opened, and the durable write beside it. False when a commit or a
// write failed.
bool commits_beside_durable_writes(const QString &path, const QString &group, const QString &key, int first,
                                   int rounds, double *commit_s, double *durable_s, double *first_commit_s = nullptr,
                                   double *first_durable_s = nullptr);

}  // namespace bench

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// An enabled row of the policy table as the package sees it.
struct PackageRow {
  int number = 0;  // the row's number as shown, from 1
  int type = -1;   // the row's PolicyType; -1 when not known
  QString label;
  QString attribute;
};

// The policy form's "Do Image": checks the configuration, refuses a row
// whose attribute names a FIFO, a device or a socket, asks whether to go on
// without the enabled FILE rows whose image cannot be packed (a file in a
// package, a missing file), saves the configuration (stopping when the save
// fails), asks for the package file, writes the package with a progress
// window, then closes the configuration dialog. `rows` are the enabled rows
// in row order. True when the package was written.
bool start_package_creation_for_rows(QWidget *form, const QList<PackageRow> &rows);
// The same with the attribute texts of the enabled rows only (their types
// unknown).
bool start_package_creation(QWidget *form, const QStringList &images);

// The policy module's import request: asks for a package, unpacks it into
// ".tmp" of the current directory and makes that the work directory. Points
// *out (a QStringList**) at the labels of the package board's enabled rows
// and returns their number; -1 when nothing was imported (after a cancelled
// choice the list holds the one text "NULL"). Refused while a burning core
// holds `instance_key` on this machine; the module's request passes
// platform::core_instance_key().
int package_import_request(void *out, const QString &instance_key);

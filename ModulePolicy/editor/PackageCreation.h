#pragma once

#include <QString>
#include <QStringList>

#include "SingleInstance.h"

class QWidget;

// The policy form's "Do Image": checks and saves the configuration (stopping
// when the save fails), asks for the package file, writes the package with a
// progress window, then closes the configuration dialog. `images` are the
// attribute texts of the enabled rows in row order. True when the package
// was written.
bool start_package_creation(QWidget *form, const QStringList &images);

// The policy module's import request: asks for a package, unpacks it into
// ".tmp" of the current directory and makes that the work directory. Points
// *out (a QStringList**) at the labels of the package board's enabled rows
// and returns their number; -1 when nothing was imported (after a cancelled
// choice the list holds the one text "NULL"). Refused while a burning core
// holds `instance_key` on this station.
int package_import_request(void *out, const QString &instance_key = QString::fromLatin1(platform::kCoreInstanceKey));

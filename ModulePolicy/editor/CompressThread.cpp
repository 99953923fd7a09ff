/*
 * Runs the package build on the worker thread: it lists the work directory's trees and the images
 * as entries, then writes them to the package path. It records the outcome in m_ok, m_cancelled or
 * m_error, and emits failed for every run that ends without a package.
 */
#include "CompressThread.h"

#include <QLoggingCategory>

#include "INIArgument.h"
#include "ModuleInterface.h"
#include "PackageArchive.h"

// Defined in PackageArchive.cpp, so this file's warnings share the package category.
Q_DECLARE_LOGGING_CATEGORY(lcPackage)

CompressThread::CompressThread(const QStringList &images, const QString &package_path, QObject *parent)
    : QThread(parent), m_package_path(package_path), m_images(images), m_work_dir(get_config_path()) {}

void CompressThread::run() {
  QList<package::Entry> entries;
  QString error;
  if (!package::list_entries(m_work_dir, m_images, &entries, &error)) {
    m_error = error;
    emit failed(m_error);
    return;
  }
  // Value 0 marks the start of each file, so each file name is logged once.
  const auto report = [this](int value, const QString &file) {
    if (value == 0) gmi_debug(QStringLiteral("Now compress the file named: %1").arg(file));
    emit progress(value, file);
  };
  // write_package checks m_stop before each entry and between chunks, so requestStop takes effect
  // mid-file.
  switch (package::write_package(m_package_path, entries, m_stop, report, &error)) {
    case package::WriteResult::Written:
      m_ok = true;
      return;
    // write_package sets the error text to "cancelled" here.
    case package::WriteResult::Cancelled:
      m_cancelled = true;
      m_error = error;
      emit failed(m_error);
      return;
    case package::WriteResult::Failed:
      m_error = error;
      qCWarning(lcPackage).noquote() << QStringLiteral("Compress zip file work is not complete: %1").arg(error);
      emit failed(m_error);
      return;
  }
}

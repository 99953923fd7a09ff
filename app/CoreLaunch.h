#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

#include "KilnarFactory.h"

class kilnar;

// What a build of the core process decides at start-up. main() presets the
// station's values (the single-instance key, front-end port 60100, the real
// listeners and burn threads) and hands them to configure_launch(), which
// each executable defines once: the shipping core keeps every value; the
// test build of the core changes them so that test runs never meet a
// station's core, nor each other.
struct CoreLaunch {
  QString instance_key;
  quint16 frontend_port = 0;
  // Null: the real board listeners and burn threads.
  std::unique_ptr<KilnarFactory> factory;
  // Called on the main thread once the controller is built and its link is
  // ready; may be empty.
  std::function<void(kilnar &)> link_ready;
};

void configure_launch(CoreLaunch &launch);

// The parts of the usage text (-h, --help) that differ between the builds,
// defined once by each executable beside configure_launch().
struct LaunchUsage {
  const char *program;        // the program's name
  const char *frontend_port;  // where the front-end mode listens
  const char *more;           // further lines at the end, or ""
};
LaunchUsage launch_usage();

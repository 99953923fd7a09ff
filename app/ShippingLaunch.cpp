#include "CoreLaunch.h"

// The shipping core: one instance per station, the front-end on its fixed
// port, real boards.
void configure_launch(CoreLaunch &) {}

LaunchUsage launch_usage() { return {"kilnar_core", "127.0.0.1 port 60100", ""}; }

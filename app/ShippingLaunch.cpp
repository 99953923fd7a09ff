#include "CoreLaunch.h"

// The shipping core: one instance per station, the front-end on its fixed
// port, real boards.
void configure_launch(CoreLaunch &) {}

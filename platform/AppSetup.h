#pragma once

namespace platform {

// Chooses the toolkit platform before the widget application is built: the
// "offscreen" platform when no display is set and no platform was asked for,
// so the core runs headless on a server or in CI.
void prepare_headless_platform();

}  // namespace platform

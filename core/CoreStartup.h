#pragma once

class ModuleInterface;

// Obtains the module interface, stores it in GMI and loads the configuration
// of the work directory. A configuration error ends the process inside.
// Returns the interface, or null when it could not be created.
ModuleInterface *core_startup();

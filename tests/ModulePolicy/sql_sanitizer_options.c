/* Sanitizer build of the programs that load the SQLite ODBC driver.
 *
 * The driver is built without frame pointers, so only the slow unwinder finds
 * the driver's own frames in the stack of an allocation, which the leak
 * report needs to tell the driver's allocations from ours.
 *
 * The driver loads the installer library (libodbcinst, which keeps what it
 * read of odbcinst.ini in its own variables until the process ends) and
 * unloads it again before the leak check runs at exit: those blocks then look
 * leaked, and the report can no longer name their module, so no suppression
 * of cmake/sanitizer_defaults.c matches them. The driver and that library
 * are loaded here first and marked to stay: later loads take the same copy,
 * and unloading it leaves it in place, its variables and what they hold
 * included. A library that is not there is left to the test that needs it. */

#include <dlfcn.h>

const char *__asan_default_options(void);

const char *__asan_default_options(void) { return "fast_unwind_on_malloc=0"; }

static void keep_loaded(const char *library) { (void)dlopen(library, RTLD_LAZY | RTLD_NODELETE); }

__attribute__((constructor)) static void keep_the_odbc_driver_chain_loaded(void) {
  keep_loaded(KILNAR_SQLITE_ODBC_DRIVER);
  keep_loaded("libodbcinst.so.2");
}

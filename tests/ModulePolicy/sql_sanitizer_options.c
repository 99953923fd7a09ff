/* Sanitizer build of the programs that load the SQLite ODBC driver: the
 * driver is built without frame pointers, so only the slow unwinder finds
 * the driver's own frames in the stack of an allocation, which the leak
 * report needs to tell the driver's allocations from ours. */

const char *__asan_default_options(void);

const char *__asan_default_options(void) { return "fast_unwind_on_malloc=0"; }

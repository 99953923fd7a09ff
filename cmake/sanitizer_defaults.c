/* Built into every program of a sanitizer build (KILNAR_SANITIZE=ON).
 *
 * Leaks reported in third-party code that the programs load but do not
 * own, and cannot free, are suppressed; every leak in this project's code
 * is still reported and fails the program. */

const char *__lsan_default_suppressions(void);
const char *__lsan_default_options(void);

const char *__lsan_default_options(void) { return "print_suppressions=0"; }

const char *__lsan_default_suppressions(void) {
  return
      /* The toolkit's offscreen platform plugin keeps its allocations until
         the process ends. */
      "leak:libqoffscreen.so\n"
      /* Fontconfig's font caches, which the toolkit lets go only when its
         application object ends: a test's child process that shows widgets
         ends through exit() with that object still alive. */
      "leak:libfontconfig.so\n"
      /* The SQLite ODBC driver's connection and statement handles. */
      "leak:libsqlite3odbc\n";
}

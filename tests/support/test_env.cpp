// Linked into every test binary: the headless environment, the quit
// timeout and the sanitizer options, set inside the process so that they hold however the binary is
// started (ctest, by hand, a debugger) and reach the engine processes that
// the end-to-end cases start. Values already in the environment win.

#include <stdlib.h>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("ALSOFT_DRIVERS", "null", 0);
        // A game a case stops (a signal, its own quit) gets a quit timeout
        // no loaded or sanitized run reaches; the run's own time limit
        // still catches a quit that hangs. Cases about the timeout set
        // theirs with --set, or clear this.
        setenv("FWH_QUIT_TIMEOUT", "600", 0);
#ifdef FWH_LSAN_SUPPRESSIONS
        // Child processes read theirs from the environment.
        setenv("LSAN_OPTIONS", "suppressions=" FWH_LSAN_SUPPRESSIONS, 0);
        setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
#endif
#ifdef FWH_TSAN_SUPPRESSIONS
        // A race makes the engine processes of end-to-end cases exit with
        // 66 at the end, which fails the case's exit-status check.
        setenv("TSAN_OPTIONS", "suppressions=" FWH_TSAN_SUPPRESSIONS ":second_deadlock_stack=1:exitcode=66", 0);
#endif
    }
} test_environment;

} // namespace

#ifdef FWH_LSAN_SUPPRESSIONS
// The sanitizers read these before any constructor runs.
extern "C" const char *__asan_default_options(void)
{
    return "detect_leaks=1:abort_on_error=0";
}
extern "C" const char *__lsan_default_options(void)
{
    return "suppressions=" FWH_LSAN_SUPPRESSIONS;
}
extern "C" const char *__ubsan_default_options(void)
{
    return "print_stacktrace=1:halt_on_error=1";
}
#endif

#ifdef FWH_TSAN_SUPPRESSIONS
extern "C" const char *__tsan_default_options(void)
{
    return "suppressions=" FWH_TSAN_SUPPRESSIONS ":second_deadlock_stack=1";
}
#endif

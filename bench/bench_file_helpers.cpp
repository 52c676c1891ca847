// split_key_value_string over a cvars-style text against the baseline of
// strlen over the same lines.

#include "base/file_helpers.h"
#include "bench_common.h"

#include <stdio.h>
#include <string.h>

int main()
{
    const int lines = 100000;
    const char *sample = "  renderer.background_sleep = 50  ";
    size_t len = strlen(sample);
    // Lines lie back to back, each with its terminator: 34 characters plus one give a stride of 35
    // bytes. The splitter takes a writable char *, so it gets these copies and not the literal.
    char *buf = (char *)SDL_malloc((len + 1) * lines);
    for (int i = 0; i < lines; i++) {
        memcpy(buf + i * (len + 1), sample, len + 1);
    }
    // Volatile, so the compiler must keep the results of both loops.
    volatile size_t sink = 0;
    double t0 = bench_seconds();
    for (int i = 0; i < lines; i++) {
        sink = sink + strlen(buf + i * (len + 1));
    }
    double base = bench_seconds() - t0;
    t0 = bench_seconds();
    for (int i = 0; i < lines; i++) {
        char *k, *v;
        split_key_value_string(buf + i * (len + 1), &k, &v);
        sink = sink + (k ? 1 : 0);
    }
    double split = bench_seconds() - t0;
    // Seconds over 100,000 lines: 1 ms in total prints as 10.0 ns.
    printf("split_key_value_string: %.1f ns per line, %.2fx strlen of the same lines\n", split / lines * 1e9,
           split / base);
    SDL_free(buf);
    return 0;
}

// Entity accessors: 1,000,000 property reads and 1,000,000 writes on an
// open entity (the kind args.state is), through the shared accessors its
// first use defines, against `h[:k]` and `h[:k] =` on a Hash in the same
// VM; strict-entity reads and writes are printed beside them. Each figure is
// the best of a few rounds.

#include "bench_ruby.h"

#include <stdio.h>

// Runs once when the VM opens and leaves its objects in globals, which the bench methods find
// later when main calls them by name. Each method copies its global into a local first, so the
// million passes time the accessor and the loop but no global lookup. The write methods end by
// reading the property back, and that value is what main can check.
static const char setup_rb[] =
    "$state = FWX::OpenEntity.new\n"
    "$state.score = 1\n"
    "$hash = { score: 1 }\n"
    "$strict = FWX::Entity.new_entity_strict(:bench_box, { score: 1 })\n"
    "def bench_state_read\n"
    "  s = $state; i = 0; r = nil\n"
    "  while i < 1_000_000; r = s.score; i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_state_write\n"
    "  s = $state; i = 0\n"
    "  while i < 1_000_000; s.score = i; i += 1; end\n"
    "  s.score\n"
    "end\n"
    "def bench_hash_read\n"
    "  h = $hash; i = 0; r = nil\n"
    "  while i < 1_000_000; r = h[:score]; i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_hash_write\n"
    "  h = $hash; i = 0\n"
    "  while i < 1_000_000; h[:score] = i; i += 1; end\n"
    "  h[:score]\n"
    "end\n"
    "def bench_strict_read\n"
    "  s = $strict; i = 0; r = nil\n"
    "  while i < 1_000_000; r = s.score; i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_strict_write\n"
    "  s = $strict; i = 0\n"
    "  while i < 1_000_000; s.score = i; i += 1; end\n"
    "  s.score\n"
    "end\n";

int main()
{
    mrb_state *mrb = bench_open_vm({}, setup_rb);
    if (!mrb) {
        return 1;
    }
    // One flag serves all six calls and is tested once, after the last of them.
    bool raised = false;
    mrb_int last = 0;
    double hash_read = bench_best_call(mrb, "bench_hash_read", nullptr, 5, nullptr, &raised);
    double hash_write = bench_best_call(mrb, "bench_hash_write", nullptr, 5, nullptr, &raised);
    double state_read = bench_best_call(mrb, "bench_state_read", nullptr, 5, nullptr, &raised);
    // The one call whose result is kept: the loop writes 0 up to 999,999 and then reads score
    // back, so `last` must come out as 999,999.
    double state_write = bench_best_call(mrb, "bench_state_write", nullptr, 5, &last, &raised);
    double strict_read = bench_best_call(mrb, "bench_strict_read", nullptr, 5, nullptr, &raised);
    double strict_write = bench_best_call(mrb, "bench_strict_write", nullptr, 5, nullptr, &raised);
    mrb_close(mrb);
    // Had the writes been lost, score would still be the 1 from the set-up. Stopping here keeps
    // timings of accessors that do not work from being printed.
    if (raised || last != 999999) {
        fprintf(stderr, "The open entity did not keep its writes\n");
        return 1;
    }
    printf("entity accessors, 1,000,000 each:\n");
    // The times are in seconds, hence the factor 1e3. With 1,000,000 operations per call, the
    // milliseconds printed also read as nanoseconds per operation: 50 ms is 50 ns each, loop
    // included.
    printf("  h[:k]:                   %8.2f ms\n", hash_read * 1e3);
    printf("  h[:k] =:                 %8.2f ms\n", hash_write * 1e3);
    printf("  args.state.k:            %8.2f ms  (%.2fx h[:k])\n", state_read * 1e3, state_read / hash_read);
    printf("  args.state.k =:          %8.2f ms  (%.2fx h[:k] =)\n", state_write * 1e3, state_write / hash_write);
    printf("  strict entity k:         %8.2f ms  (%.2fx h[:k])\n", strict_read * 1e3, strict_read / hash_read);
    printf("  strict entity k =:       %8.2f ms  (%.2fx h[:k] =)\n", strict_write * 1e3,
           strict_write / hash_write);
    return 0;
}

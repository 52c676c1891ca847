// Queueing log entries from one thread (what the simulation thread pays per
// log call, including the hand-over to the janitor every 1,000 entries, as a
// busy tick would) against the baseline of a plain memcpy of the same bytes
// (subsystem and message texts) into a buffer.

#include "base/janitor.h"
#include "base/log.h"
#include "base/metadata.h"
#include "bench_common.h"

#include <stdio.h>
#include <string.h>

static const int ENTRIES = 100000;
static const int PER_TICK = 1000;

int main()
{
    SDL_Init(0);
    janitor_init();
    register_metadata_cvars();
    // Measure the queue, not the terminal: the writer runs but prints nothing.
    cvar_set("log.stdout", "false");
    cvar_set("log.filename", "");
    log_init();
    log_ready();
    log_free_entries(log_take_entries());

    // The same texts each entry carries: the subsystem and a formatted line.
    char sample[128];
    int message_length = snprintf(sample, sizeof sample, "Sprite %d moved to %d,%d", ENTRIES - 1, 640, 360);
    const char *subsystem = "Engine";
    size_t bytes = strlen(subsystem) + 1 + (size_t)message_length + 1;

    static char target[1 << 20];
    size_t offset = 0;
    double t0 = bench_seconds();
    for (int i = 0; i < ENTRIES; i++) {
        if (offset + bytes > sizeof target) {
            offset = 0;
        }
        memcpy(target + offset, subsystem, strlen(subsystem) + 1);
        memcpy(target + offset + strlen(subsystem) + 1, sample, (size_t)message_length + 1);
        offset += bytes;
    }
    double base = bench_seconds() - t0;
    unsigned checksum = 0;
    for (size_t i = 0; i < sizeof target; i += 4096) {
        checksum += (unsigned char)target[i];
    }

    int failures = 0;
    t0 = bench_seconds();
    for (int i = 0; i < ENTRIES; i++) {
        log_info(subsystem, "Sprite %d moved to %d,%d", i, 640, 360);
        if ((i + 1) % PER_TICK == 0) {
            log_publish_in_background(log_take_entries(), &failures);
        }
    }
    double queued = bench_seconds() - t0;
    log_publish_in_background(log_take_entries(), &failures);
    janitor_quit();
    log_quit();
    cvar_quit();

    printf("log_info: %.1f ns per entry, %.1fx a memcpy of its %zu bytes (%.2f ns; checksum %u)\n",
           queued / ENTRIES * 1e9, queued / base, bytes, base / ENTRIES * 1e9, checksum);
    SDL_Quit();
    return 0;
}

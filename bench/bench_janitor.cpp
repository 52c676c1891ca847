// Queueing a janitor job (what the log does on every tick) against the
// baseline of one SDL_malloc and free of the same size under a mutex.

#include "base/janitor.h"
#include "bench_common.h"

#include <stdio.h>

static SDL_atomic_t ran;

static void count_job(void *) { SDL_AtomicAdd(&ran, 1); }

int main()
{
    SDL_Init(0);
    const int n = 200000;
    SDL_mutex *m = SDL_CreateMutex();
    double t0 = bench_seconds();
    for (int i = 0; i < n; i++) {
        SDL_LockMutex(m);
        void *p = SDL_malloc(24);
        SDL_UnlockMutex(m);
        SDL_free(p);
    }
    double base = bench_seconds() - t0;
    SDL_DestroyMutex(m);

    janitor_init();
    t0 = bench_seconds();
    for (int i = 0; i < n; i++) {
        janitor_queue_job(count_job, nullptr, JANITOR_LAST_WORKER, 0);
    }
    double queued = bench_seconds() - t0;
    janitor_quit();
    printf("janitor_queue_job: %.1f ns per job, %.2fx the malloc-under-lock baseline (%d jobs run)\n",
           queued / n * 1e9, queued / base, SDL_AtomicGet(&ran));
    SDL_Quit();
    return 0;
}

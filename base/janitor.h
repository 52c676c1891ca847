// Janitor: a small pool of background threads ("janitor1".."janitor4") that
// run fire-and-forget jobs (a function and one data pointer), plus a queue of
// jobs for the main thread, drained once per render-loop iteration.
#pragma once

typedef void (*janitor_fn)(void *data);

// Queue indexes with a meaning of their own; 1..janitor_worker_count() name
// one worker, and 0 or any other value names the shared queue.
enum {
    JANITOR_MAIN_THREAD = -3,
    JANITOR_LAST_WORKER = -1,
    JANITOR_SHARED = 0,
};

// Lifecycle
// Creates the queues and the workers (CPU count clamped to 4..7, minus 3),
// recording the calling thread as the main thread. Returns 0 with SDL's error
// text set when a queue lock cannot be made; missing workers are not an error.
int janitor_init(void);
// Same as janitor_init with `workers` worker threads (clamped to 0..4); with
// none, janitor_tick runs the shared queue on the main thread.
int janitor_init_with_workers(int workers);
// Runs what must still run (the main-thread queue on the main thread, each
// worker's queued jobs, anything left on the shared queue), stops the
// workers and refuses every job from then on until the next janitor_init.
void janitor_quit(void);

// Jobs
// Queues `fn(data)` on the queue chosen by `index` (-1: the last worker, or
// the shared queue when there are no workers), first when `front` is set.
// Returns 1, or 0 when the queue is quitting, the pool is stopped or memory
// runs out; the job is then not run and `data` stays the caller's.
int janitor_queue_job(janitor_fn fn, void *data, int index, int front);
// Runs the main-thread queue's jobs (and the shared queue's when there are
// no workers); does nothing on any thread but the main one.
void janitor_tick(void);

// Queries
// Number of worker threads running (0 to 4).
int janitor_worker_count(void);
// Jobs queued on the queue `index` names (as for janitor_queue_job) that have
// not finished, the one running included.
int janitor_queued_jobs(int index);
// Workers made for a machine with `cpu_count` CPUs.
int janitor_workers_for_cpus(int cpu_count);

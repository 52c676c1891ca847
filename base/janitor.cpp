// Janitor worker pool: one main-thread queue, one shared queue and one queue
// per worker, each a FIFO under its own mutex; workers sleep on a semaphore
// per worker. The log writer always queues on the last, low-priority worker,
// so log writes are serialised on one thread. SDL threads and atomics only.

#include "base/janitor.h"

#include <SDL.h>

#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static const int JANITOR_MAX_WORKERS = 4;
static const size_t JANITOR_STACK_SIZE = 0x80000;

struct janitor_job {
    janitor_fn fn;
    void *data;
    janitor_job *next;
};

struct janitor_queue {
    SDL_atomic_t quit;
    SDL_Thread *thread;
    int priority;
    janitor_job *head;
    janitor_job *tail;
    SDL_atomic_t count;
    SDL_mutex *lock;
    SDL_sem *wake;
    // Posted once the worker has set its priority (see janitor_init_with_workers).
    SDL_sem *ready;
};

static struct {
    janitor_queue main;
    janitor_queue shared;
    janitor_queue workers[JANITOR_MAX_WORKERS];
    int worker_count;
    SDL_threadID main_thread;
    // Set by janitor_quit: every queue refuses jobs until the next init.
    SDL_atomic_t stopped;
} J;

static janitor_queue *pick_queue(int index)
{
    if (index == JANITOR_MAIN_THREAD) {
        return &J.main;
    }
    if (index == JANITOR_LAST_WORKER) {
        return J.worker_count > 0 ? &J.workers[J.worker_count - 1] : &J.shared;
    }
    if (index >= 1 && index <= J.worker_count) {
        return &J.workers[index - 1];
    }
    return &J.shared;
}

// Unlinks and returns the first job of `q`, or nullptr.
static janitor_job *take_job(janitor_queue *q)
{
    if (!q->lock) {
        return nullptr;
    }
    SDL_LockMutex(q->lock);
    janitor_job *job = q->head;
    if (job) {
        q->head = job->next;
        if (!q->head) {
            q->tail = nullptr;
        }
    }
    SDL_UnlockMutex(q->lock);
    return job;
}

static janitor_job *detach_all(janitor_queue *q)
{
    if (!q->lock) {
        return nullptr;
    }
    SDL_LockMutex(q->lock);
    janitor_job *list = q->head;
    q->head = q->tail = nullptr;
    SDL_UnlockMutex(q->lock);
    return list;
}

static void run_list(janitor_queue *q, janitor_job *job)
{
    while (job) {
        janitor_job *next = job->next;
        job->fn(job->data);
        SDL_free(job);
        SDL_AtomicAdd(&q->count, -1);
        job = next;
    }
}

// The low worker (the log writer among others) runs below the others, but
// not at the bottom: SDL's LOW is nice 19, which on a busy machine, beside a
// simulation thread at high priority, starves it for seconds (log lines
// arriving late, a quit waiting on it). Ten steps down still yields to the
// game.
static void lower_thread_priority()
{
    if (setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10) != 0) {
        SDL_SetThreadPriority(SDL_THREAD_PRIORITY_LOW);
    }
}

static void quit_job(void *data)
{
    SDL_AtomicSet(&((janitor_queue *)data)->quit, 1);
}

static int janitor_worker(void *data)
{
    janitor_queue *q = (janitor_queue *)data;
    if (q->priority != 1) {
        lower_thread_priority();
    }
    SDL_SemPost(q->ready);
    for (;;) {
        janitor_queue *from = q;
        janitor_job *job = take_job(q);
        if (!job) {
            from = &J.shared;
            job = take_job(&J.shared);
        }
        if (!job) {
            SDL_SemWait(q->wake);
            if (SDL_AtomicGet(&q->quit)) {
                return 0;
            }
            continue;
        }
        job->fn(job->data);
        SDL_free(job);
        SDL_AtomicAdd(&from->count, -1);
        if (SDL_AtomicGet(&q->quit)) {
            return 0;
        }
    }
}

static void release_queue(janitor_queue *q)
{
    if (q->lock) {
        SDL_DestroyMutex(q->lock);
    }
    if (q->wake) {
        SDL_DestroySemaphore(q->wake);
    }
    q->lock = nullptr;
    q->wake = nullptr;
}

int janitor_workers_for_cpus(int cpu_count)
{
    return SDL_clamp(cpu_count, 4, 7) - 3;
}

int janitor_worker_count(void)
{
    return J.worker_count;
}

int janitor_queued_jobs(int index)
{
    return SDL_AtomicGet(&pick_queue(index)->count);
}

int janitor_init(void)
{
    return janitor_init_with_workers(janitor_workers_for_cpus(SDL_GetCPUCount()));
}

int janitor_init_with_workers(int workers)
{
    memset(&J, 0, sizeof J);
    J.main.priority = 1;
    J.shared.priority = 1;
    J.main_thread = SDL_ThreadID();

    J.main.lock = SDL_CreateMutex();
    if (!J.main.lock) {
        return 0;
    }
    J.shared.lock = SDL_CreateMutex();
    if (!J.shared.lock) {
        release_queue(&J.main);
        return 0;
    }

    // Setting a thread's priority reads SDL's hints, which are not safe to
    // read while another thread sets one: each worker has set its priority
    // before init returns and the main thread goes on setting hints.
    SDL_sem *ready = SDL_CreateSemaphore(0);
    if (!ready) {
        release_queue(&J.shared);
        release_queue(&J.main);
        return 0;
    }
    int wanted = SDL_clamp(workers, 0, JANITOR_MAX_WORKERS);
    for (int i = 1; i <= wanted; i++) {
        janitor_queue *q = &J.workers[i - 1];
        q->priority = i == wanted ? 0 : 1;
        q->lock = SDL_CreateMutex();
        q->wake = q->lock ? SDL_CreateSemaphore(0) : nullptr;
        q->ready = ready;
        char name[16];
        SDL_snprintf(name, sizeof name, "janitor%d", i);
        q->thread = q->wake ? SDL_CreateThreadWithStackSize(janitor_worker, name, JANITOR_STACK_SIZE, q) : nullptr;
        if (!q->thread) {
            release_queue(q);
            break;
        }
        SDL_SemWait(ready);
        q->ready = nullptr;
        J.worker_count = i;
    }
    // With fewer workers than planned, the last one made is the low one.
    if (J.worker_count > 0 && J.worker_count < wanted &&
        janitor_queue_job(
            [](void *sem) {
                lower_thread_priority();
                SDL_SemPost((SDL_sem *)sem);
            },
            ready, J.worker_count, 1)) {
        SDL_SemWait(ready);
    }
    SDL_DestroySemaphore(ready);
    return 1;
}

int janitor_queue_job(janitor_fn fn, void *data, int index, int front)
{
    if (!fn) {
        SDL_InvalidParamError("fn");
        return 0;
    }
    janitor_queue *q = pick_queue(index);
    if (SDL_AtomicGet(&J.stopped) || SDL_AtomicGet(&q->quit) || !q->lock) {
        SDL_SetError("Janitor queue is not accepting jobs");
        return 0;
    }
    janitor_job *job = (janitor_job *)SDL_calloc(1, sizeof *job);
    if (!job) {
        SDL_OutOfMemory();
        return 0;
    }
    job->fn = fn;
    job->data = data;

    SDL_LockMutex(q->lock);
    if (front) {
        job->next = q->head;
        q->head = job;
        if (!q->tail) {
            q->tail = job;
        }
    } else {
        if (q->tail) {
            q->tail->next = job;
        } else {
            q->head = job;
        }
        q->tail = job;
    }
    SDL_AtomicAdd(&q->count, 1);
    SDL_UnlockMutex(q->lock);

    if (q == &J.shared) {
        for (int i = 0; i < J.worker_count; i++) {
            SDL_SemPost(J.workers[i].wake);
        }
    } else if (q != &J.main) {
        SDL_SemPost(q->wake);
    }
    return 1;
}

void janitor_tick(void)
{
    if (SDL_ThreadID() != J.main_thread || !J.main.lock) {
        return;
    }
    run_list(&J.main, detach_all(&J.main));
    if (J.worker_count == 0) {
        run_list(&J.shared, detach_all(&J.shared));
    }
}

void janitor_quit(void)
{
    if (!J.main.lock) {
        return;
    }
    SDL_AtomicSet(&J.shared.quit, 1);
    if (SDL_ThreadID() == J.main_thread) {
        run_list(&J.main, detach_all(&J.main));
    }
    if (J.worker_count == 0) {
        run_list(&J.shared, detach_all(&J.shared));
    }
    for (int i = 0; i < J.worker_count; i++) {
        janitor_queue *q = &J.workers[i];
        // Behind the jobs already queued, so they run first.
        if (!janitor_queue_job(quit_job, q, i + 1, 0)) {
            // No memory for the quit job: stop the worker by its flag alone.
            SDL_AtomicSet(&q->quit, 1);
            SDL_SemPost(q->wake);
        }
        SDL_WaitThread(q->thread, nullptr);
        q->thread = nullptr;
        // A job queued while the worker was leaving still runs.
        run_list(q, detach_all(q));
        release_queue(q);
    }
    // Shared jobs that no worker reached before it stopped.
    run_list(&J.shared, detach_all(&J.shared));
    release_queue(&J.main);
    release_queue(&J.shared);
    memset(&J, 0, sizeof J);
    SDL_AtomicSet(&J.stopped, 1);
}

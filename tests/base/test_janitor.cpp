// Janitor pool: worker counts and names, index routing, ordering, the
// main-thread queue, and that quitting runs everything queued before it and
// refuses everything after.

#include "base/janitor.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What a job saw when it ran. Jobs add from the workers while the test
// reads, so every read takes the lock too.
struct Seen {
    std::mutex lock;
    // Signalled by add; wait_for sleeps on it and rechecks the size, so a spurious or early
    // wake-up does no harm.
    std::condition_variable added;
    std::vector<std::string> events_;
    void add(const std::string &e)
    {
        std::lock_guard<std::mutex> g(lock);
        events_.push_back(e);
        added.notify_all();
    }
    // A copy of what was seen so far.
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(lock);
        return events_;
    }
    // Waits until `count` events were seen or 10 s passed; what was seen.
    std::vector<std::string> wait_for(size_t count)
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate is tested before the first sleep, so events already recorded count at
        // once. On a timeout the short list is returned and the caller's comparison fails instead
        // of the test hanging.
        added.wait_for(g, std::chrono::seconds(10), [&] { return events_.size() >= count; });
        return events_;
    }
};

// Argument for note_job and thread_name_job. The queue is given only its address, so the Note and
// the Seen it points to must outlive the job.
struct Note {
    Seen *seen;
    std::string text;
};

void note_job(void *data)
{
    Note *n = (Note *)data;
    n->seen->add(n->text);
}

void thread_name_job(void *data)
{
    Note *n = (Note *)data;
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    // On Linux a nice value belongs to a thread, so the thread id picks out this worker. The
    // process id used below equals the main thread's id.
    int nice_value = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
    // Against the main thread's: under `nice` every thread starts above 0.
    static const int process_nice = getpriority(PRIO_PROCESS, (id_t)getpid());
    // A higher nice value means a lower priority; a worker left at the process's own value reads
    // "normal".
    n->seen->add(std::string(name) + (nice_value > process_nice ? " low" : " normal"));
}

// Blocks its worker until released, so jobs can be lined up behind it.
struct Gate {
    // Posted by gate_job, so a test that has waited on it knows the job is running and its worker
    // is occupied.
    SDL_sem *entered = SDL_CreateSemaphore(0);
    SDL_sem *release = SDL_CreateSemaphore(0);
    // No worker may still be using the semaphores here, so the pool has to stop before a Gate
    // leaves scope. TearDown is too late for that: it runs after the test body's locals are gone.
    ~Gate()
    {
        SDL_DestroySemaphore(entered);
        SDL_DestroySemaphore(release);
    }
};

void gate_job(void *data)
{
    Gate *g = (Gate *)data;
    SDL_SemPost(g->entered);
    SDL_SemWait(g->release);
}

class JanitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(0), 0); }
    void TearDown() override
    {
        // Often the second quit of a test, so it also runs with no pool active; after a failed
        // ASSERT it is the one that stops the workers.
        janitor_quit();
        SDL_Quit();
    }
};

} // namespace

TEST(JanitorCount, ClampsCpuCountToOneToFourWorkers)
{
    // Pairs of CPU count and expected workers: the count less 3, held between 1 and 4. So 4 gives
    // 1, 5 gives 2, 7 gives 4, and 64 stays at 4.
    const int cases[][2] = {{1, 1}, {2, 1}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 4}, {64, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(janitor_workers_for_cpus(c[0]), c[1]) << c[0] << " CPUs";
    }
}

TEST_F(JanitorTest, TwoCpusGiveOneLowPriorityWorkerNamedJanitor1)
{
    ASSERT_EQ(janitor_init_with_workers(janitor_workers_for_cpus(2)), 1);
    ASSERT_EQ(janitor_worker_count(), 1);
    Seen seen;
    Note n{&seen, ""};
    ASSERT_EQ(janitor_queue_job(thread_name_job, &n, JANITOR_LAST_WORKER, 0), 1);
    // Quitting returns after the queued job has run, so the events can be read without waiting.
    // With a single worker the last one is also the first, hence "janitor1" together with "low".
    janitor_quit();
    EXPECT_EQ(seen.events(), std::vector<std::string>{"janitor1 low"});
}

TEST_F(JanitorTest, EightCpusGiveFourWorkersTheLastLow)
{
    ASSERT_EQ(janitor_init_with_workers(4), 1);
    ASSERT_EQ(janitor_worker_count(), 4);
    Seen seen;
    std::vector<Note> notes(4, Note{&seen, ""});
    // Worker indexes count from 1, so notes[0] goes to worker 1 and notes[3] to worker 4.
    for (int i = 1; i <= 4; i++) {
        ASSERT_EQ(janitor_queue_job(thread_name_job, &notes[i - 1], i, 0), 1);
    }
    janitor_quit();
    std::vector<std::string> names = seen.events();
    // The four workers run side by side and may record in any order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"janitor1 normal", "janitor2 normal", "janitor3 normal",
                                                     "janitor4 low"}));
}

TEST_F(JanitorTest, IndexMinusOneReachesTheLastWorker)
{
    ASSERT_EQ(janitor_init_with_workers(4), 1);
    Seen seen;
    Note n{&seen, ""};
    ASSERT_EQ(janitor_queue_job(thread_name_job, &n, JANITOR_LAST_WORKER, 0), 1);
    janitor_quit();
    EXPECT_EQ(seen.events(), std::vector<std::string>{"janitor4 low"});
}

TEST_F(JanitorTest, OutOfRangeIndexesGoToTheSharedQueue)
{
    ASSERT_EQ(janitor_init_with_workers(4), 1);
    // Hold every worker, so a shared job cannot be taken yet.
    Gate gates[4];
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(janitor_queue_job(gate_job, &gates[i], i + 1, 0), 1);
        // Without this wait a worker could still be on its way to the gate and take a shared job
        // first.
        SDL_SemWait(gates[i].entered);
    }
    Seen seen;
    Note a{&seen, "index 9"}, b{&seen, "index -2"}, c{&seen, "index 0"};
    ASSERT_EQ(janitor_queue_job(note_job, &a, 9, 0), 1);
    ASSERT_EQ(janitor_queue_job(note_job, &b, -2, 0), 1);
    ASSERT_EQ(janitor_queue_job(note_job, &c, JANITOR_SHARED, 0), 1);
    SDL_Delay(20);
    EXPECT_TRUE(seen.events().empty());
    // One free worker drains the shared queue in order.
    SDL_SemPost(gates[1].release);
    // Only worker 2 is free, so the three jobs run one after another and the events show the
    // queue's order.
    EXPECT_EQ(seen.wait_for(3), (std::vector<std::string>{"index 9", "index -2", "index 0"}));
    SDL_SemPost(gates[0].release);
    SDL_SemPost(gates[2].release);
    SDL_SemPost(gates[3].release);
    // The workers are still waking inside the gates: stop them before the
    // gates' semaphores go.
    janitor_quit();
}

TEST_F(JanitorTest, FrontJobRunsBeforeEarlierBackJobs)
{
    ASSERT_EQ(janitor_init_with_workers(1), 1);
    Gate gate;
    ASSERT_EQ(janitor_queue_job(gate_job, &gate, 1, 0), 1);
    // The worker must be inside the gate before the notes are queued, or it could run "back 1"
    // before the front job arrives.
    SDL_SemWait(gate.entered);
    Seen seen;
    Note first{&seen, "back 1"}, second{&seen, "back 2"}, front{&seen, "front"};
    ASSERT_EQ(janitor_queue_job(note_job, &first, 1, 0), 1);
    ASSERT_EQ(janitor_queue_job(note_job, &second, 1, 0), 1);
    // The last argument, 1, puts the job at the head: "back 1", "back 2" becomes "front", "back
    // 1", "back 2".
    ASSERT_EQ(janitor_queue_job(note_job, &front, 1, 1), 1);
    SDL_SemPost(gate.release);
    janitor_quit();
    EXPECT_EQ(seen.events(), (std::vector<std::string>{"front", "back 1", "back 2"}));
}

TEST_F(JanitorTest, MainThreadQueueRunsOnlyInTickOnTheMainThread)
{
    ASSERT_EQ(janitor_init_with_workers(4), 1);
    Seen seen;
    Note n{&seen, "main"};
    ASSERT_EQ(janitor_queue_job(note_job, &n, JANITOR_MAIN_THREAD, 0), 1);
    SDL_Delay(20);
    EXPECT_TRUE(seen.events().empty());

    // A tick from another thread must leave the main-thread queue alone. Joining that thread first
    // makes sure its tick is over when the events are checked.
    SDL_Thread *other = SDL_CreateThread([](void *) { janitor_tick(); return 0; }, "not-main", nullptr);
    SDL_WaitThread(other, nullptr);
    EXPECT_TRUE(seen.events().empty());

    janitor_tick();
    EXPECT_EQ(seen.events(), std::vector<std::string>{"main"});
}

TEST_F(JanitorTest, QuitRunsEveryJobQueuedBeforeIt)
{
    ASSERT_EQ(janitor_init_with_workers(4), 1);
    Seen seen;
    std::vector<Note> notes;
    notes.reserve(4000);
    for (int i = 0; i < 4000; i++) {
        notes.push_back(Note{&seen, std::to_string(i)});
    }
    // The queue holds the addresses of these elements, so all are built before the first job is
    // queued; growing the vector later could move them.
    for (int i = 0; i < 4000; i++) {
        // Jobs 0, 3, 6 go to the last worker, 1, 4, 7 to the shared queue and 2, 5, 8 to the main
        // thread.
        int index = i % 3 == 0 ? JANITOR_LAST_WORKER : i % 3 == 1 ? JANITOR_SHARED : JANITOR_MAIN_THREAD;
        ASSERT_EQ(janitor_queue_job(note_job, &notes[i], index, 0), 1);
    }
    // No tick is called in this test, so the 1333 main-thread jobs have to be run by the quit
    // itself.
    janitor_quit();
    std::vector<std::string> events = seen.events();
    EXPECT_EQ(events.size(), 4000u);
    // The last worker runs its own jobs in order.
    std::vector<int> last;
    for (const std::string &e : events) {
        if (std::stoi(e) % 3 == 0) {
            last.push_back(std::stoi(e));
        }
    }
    EXPECT_TRUE(std::is_sorted(last.begin(), last.end()));
}

TEST_F(JanitorTest, WithoutWorkersJobsRunOnTheMainThreadAtTick)
{
    ASSERT_EQ(janitor_init_with_workers(0), 1);
    ASSERT_EQ(janitor_worker_count(), 0);
    Seen seen;
    Note a{&seen, "last worker"}, b{&seen, "worker 2"}, c{&seen, "at quit"};
    ASSERT_EQ(janitor_queue_job(note_job, &a, JANITOR_LAST_WORKER, 0), 1);
    ASSERT_EQ(janitor_queue_job(note_job, &b, 2, 0), 1);
    SDL_Delay(10);
    EXPECT_TRUE(seen.events().empty());
    // Jobs addressed to workers that do not exist have fallen back to the main thread, and run in
    // the order they were queued.
    janitor_tick();
    EXPECT_EQ(seen.events(), (std::vector<std::string>{"last worker", "worker 2"}));
    ASSERT_EQ(janitor_queue_job(note_job, &c, JANITOR_LAST_WORKER, 0), 1);
    janitor_quit();
    EXPECT_EQ(seen.events().size(), 3u);
}

TEST_F(JanitorTest, SharedJobsLeftWhenWorkersStopStillRun)
{
    ASSERT_EQ(janitor_init_with_workers(1), 1);
    Gate gate;
    ASSERT_EQ(janitor_queue_job(gate_job, &gate, 1, 0), 1);
    SDL_SemWait(gate.entered);
    Seen seen;
    Note n{&seen, "shared"};
    ASSERT_EQ(janitor_queue_job(note_job, &n, JANITOR_SHARED, 0), 1);
    // The worker finds its quit job first and leaves without the shared job.
    SDL_Thread *t = SDL_CreateThread([](void *g) { SDL_Delay(30); SDL_SemPost(((Gate *)g)->release); return 0; },
                                     "release", &gate);
    // Blocks until the held worker leaves, which is why another thread opens the gate. Its 30 ms
    // delay gives the quit job time to be queued first.
    janitor_quit();
    // The releasing thread uses the gate, so it is joined before the gate is destroyed.
    SDL_WaitThread(t, nullptr);
    EXPECT_EQ(seen.events(), std::vector<std::string>{"shared"});
}

TEST_F(JanitorTest, JobsAfterQuitAreRefused)
{
    ASSERT_EQ(janitor_init_with_workers(4), 1);
    janitor_quit();
    Seen seen;
    Note n{&seen, "late"};
    for (int index : {(int)JANITOR_MAIN_THREAD, (int)JANITOR_LAST_WORKER, (int)JANITOR_SHARED, 1, 4, 9}) {
        // Clears the text of the previous round, so the message checked below has to come from
        // this call.
        SDL_ClearError();
        EXPECT_EQ(janitor_queue_job(note_job, &n, index, 0), 0) << index;
        EXPECT_STREQ(SDL_GetError(), "Janitor queue is not accepting jobs");
    }
    janitor_tick();
    EXPECT_TRUE(seen.events().empty());
    // A new pool accepts jobs again.
    ASSERT_EQ(janitor_init_with_workers(4), 1);
    // Reuses the refused Note: had the six refused jobs been kept, "late" would be seen more than
    // once.
    EXPECT_EQ(janitor_queue_job(note_job, &n, JANITOR_LAST_WORKER, 0), 1);
    janitor_quit();
    EXPECT_EQ(seen.events(), std::vector<std::string>{"late"});
}

// LiveGame: the engine run in the background from an installation.

#include "support/live_game.h"

#include "support/net_process.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs the game as a child in a process group of its own and follows it through one pid and one
// status. The constructor spawns it, running() reaps it without blocking and stores how it ended,
// wait_exit() polls running(), and the destructor kills and reaps a game that is still going. A
// negative status_ means the child has not been reaped; once it is set, the pid is neither
// signalled nor waited for again, as the kernel may have reused it.
extern char **environ;

namespace {

double seconds_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

} // namespace

LiveGame::LiveGame(const Install &install, const std::vector<std::string> &args, rlim_t nofile)
    : err_path_(install.path(".live-stderr"))
{
    std::string exe = install.path("fenwhistle");
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv = spawn_vector(argv_s);
    std::string out_path = install.path(".live-stdout");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so the output files are opened before the
    // directory changes.
    posix_spawn_file_actions_addchdir_np(&fa, install.dir().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group numbered like its pid, so kill(-pid_)
    // reaches its children too but not the test process.
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, exe.c_str(), &fa, &attr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (pid_ > 0 && nofile > 0) {
        // prlimit() sets the child's limits from outside, which leaves this process with its own.
        rlimit limit = {nofile, nofile};
        prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr);
    }
}

LiveGame::~LiveGame()
{
    if (running()) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void LiveGame::signal_group(int sig)
{
    if (pid_ > 0 && status_ < 0) {
        kill(-pid_, sig);
    }
}

bool LiveGame::running()
{
    if (pid_ <= 0 || status_ >= 0) {
        return false;
    }
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // Neither form is negative, so any stored value marks the child as reaped: SIGKILL (9)
        // gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int LiveGame::wait_exit(double seconds)
{
    double deadline = seconds_now() + seconds;
    while (running() && seconds_now() < deadline) {
        usleep(10000);
    }
    // Asks once more, so an exit during the last sleep still counts. A game that never started
    // gives -1 at once.
    return running() ? -1 : status_;
}

std::string LiveGame::err() const
{
    return read_file(err_path_);
}

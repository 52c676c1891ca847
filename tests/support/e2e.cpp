// The end-to-end runner: posix_spawn with an argument vector, output to
// files, a process group of its own so the time limit stops every child.

#include "support/e2e.h"

#include "support/net_process.h"

#include "base/log.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

// Runs the game executable from a private copy of the installation and reports how it ended, what
// it printed and how much memory it used. The run variants hand their settings to spawn_and_wait,
// which prepares environment and redirections, starts the child, polls it until it ends or time is
// up, and fills a GameRun. run_on_tmpfs takes its own path through fork, because the mounts must
// change between the fork and the start of the game. Output goes to fixed file names inside the
// installation, so one Install serves one run at a time.
extern char **environ;

static const char *const HEADLESS_ENV[] = {
    "SDL_VIDEODRIVER=dummy", "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null",
};

Install::Install(const std::string &game)
{
    if (!copy_tree(FWH_TEST_DIST_DIR, tmp_.path())) {
        throw std::runtime_error("could not copy " FWH_TEST_DIST_DIR);
    }
    if (!game.empty() && !copy_tree(std::string(FWH_TEST_GAMES_DIR) + "/" + game, tmp_ / game)) {
        throw std::runtime_error("could not copy the fixture game " + game);
    }
}

bool Install::put(const std::string &rel, const std::string &data) const
{
    return write_file(tmp_ / rel, data);
}

std::string Install::read(const std::string &rel) const
{
    return read_file(tmp_ / rel);
}

// Environment: ours, with the headless settings and `extra` overriding.
static std::vector<std::string> build_env(const std::vector<std::string> &extra)
{
    // A variable given in `extra` replaces the headless one of the same name
    // (the first of two entries is the one a program sees).
    std::vector<std::string> overrides(extra.begin(), extra.end());
    for (const char *headless : HEADLESS_ENV) {
        std::string entry = headless;
        // The name keeps its '=', so that SDL_VIDEODRIVER= does not match a longer name that
        // merely starts the same way.
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool given = false;
        for (const std::string &e : extra) {
            given = given || e.compare(0, name.size(), name) == 0;
        }
        if (!given) {
            overrides.push_back(entry);
        }
    }
    // An inherited entry survives only if no override has its name. With SDL_VIDEODRIVER=x11 in
    // our environment and nothing in extra, the x11 entry is dropped and the dummy one is appended
    // below.
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &o : overrides) {
            replaced = replaced || o.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

GameRun Install::run(const std::vector<std::string> &args, double seconds,
                     const std::vector<std::string> &env) const
{
    // Signal 0 means that none is sent, so the delay and the file name play no part.
    return spawn_and_wait(args, seconds, env, 0, 0, "");
}

GameRun Install::run_and_signal(const std::vector<std::string> &args, int sig, double after_seconds,
                                const std::string &file, double seconds, const std::vector<std::string> &env) const
{
    return spawn_and_wait(args, seconds, env, sig, after_seconds, file);
}

GameRun Install::run_sampling_memory(const std::vector<std::string> &args, const std::vector<std::string> &marks,
                                     double seconds) const
{
    return spawn_and_wait(args, seconds, {}, 0, 0, "", marks);
}

GameRun Install::run_with_stdout_unread(const std::vector<std::string> &args, int sig, const std::string &file,
                                        const std::vector<std::string> &marks, double seconds) const
{
    // With a delay of 0, an empty file name would send the signal on the first pass of the polling
    // loop.
    return spawn_and_wait(args, seconds, {}, sig, 0, file, marks, true);
}

GameRun Install::run_with_stdout_reader(const std::vector<std::string> &args, const StdoutReader &reader, int sig,
                                        const std::string &file, const std::vector<std::string> &marks,
                                        double seconds) const
{
    return spawn_and_wait(args, seconds, {}, sig, 0, file, marks, true, &reader);
}

// Reads `fd` as `reader` says until it closes, into `out`.
static void read_stdout_slowly(int fd, const StdoutReader &reader, std::string *out)
{
    double started = now_seconds();
    while (now_seconds() - started < reader.start_after_seconds) {
        usleep(10000);
    }
    double reading_since = now_seconds();
    char buffer[4096];
    for (;;) {
        // This end blocks even when the reader asks for nonblocking, since that flag is set on the
        // write end alone. A result of 0 means that the last write end has been closed.
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out->append(buffer, (size_t)n);
        if (reader.bytes_per_second > 0) {
            double due = reading_since + (double)out->size() / (double)reader.bytes_per_second;
            double ahead = due - now_seconds();
            if (ahead > 0) {
                usleep((useconds_t)(ahead * 1e6));
            }
        }
    }
}

std::string backup_folder(const Install &install, const std::string &game)
{
    std::string root = install.path("tmp/src_backup");
    std::string found;
    for (const std::string &name : list_dir(root)) {
        struct stat st;
        // rfind with position 0 is a starts-with test. Plain files and entries that stat cannot
        // read are passed over.
        if (name.rfind(game + "-", 0) != 0 || stat((root + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        if (!found.empty()) {
            return "";
        }
        found = root + "/" + name + "/";
    }
    return found;
}

long log_memory_bound_kib()
{
    // The two sizes are in bytes and are divided down to KiB; the 8 * 1024 is in KiB already, an
    // allowance of 8 MiB.
    return (LOG_BACKLOG_BYTES + LOG_STDOUT_BUFFER_BYTES) / 1024 + 8 * 1024;
}

long process_resident_kib(pid_t pid)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    // The 6 skips "VmRSS:" itself; strtol then passes the blanks and stops at the unit. A process
    // that has ended but is not yet reaped has no such line, which gives -1.
    return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// Starts the game and follows it to its end. A sig of 0 sends nothing; otherwise file decides the
// moment, or after_seconds when file is empty. stdout_unread swaps the output file for a pipe, and
// reader, which has an effect only together with it, adds a thread that drains that pipe.
GameRun Install::spawn_and_wait(const std::vector<std::string> &args, double seconds,
                                const std::vector<std::string> &env, int sig, double after_seconds,
                                const std::string &file, const std::vector<std::string> &marks,
                                bool stdout_unread, const StdoutReader *reader) const
{
    std::string exe = tmp_ / "fenwhistle";
    std::string out_path = tmp_ / ".run-stdout";
    std::string err_path = tmp_ / ".run-stderr";

    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv = spawn_vector(argv_s);
    std::vector<std::string> env_s = build_env(env);
    std::vector<char *> envp = spawn_vector(env_s);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The read end stays open and unread until the process has ended.
    int unread[2] = {-1, -1};
    // Close-on-exec is set as the pipe is made, because games started at the same moment from
    // other threads would otherwise inherit the write end and keep the reader from ever seeing the
    // end of output. The copy made on descriptor 1 below does not carry the flag.
    if (stdout_unread && pipe2(unread, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "could not make a pipe: " << strerror(errno);
        posix_spawn_file_actions_destroy(&fa);
        return GameRun();
    }
    if (stdout_unread) {
        if (reader && reader->nonblocking) {
            // The flag belongs to the write end the game is handed.
            fcntl(unread[1], F_SETFL, fcntl(unread[1], F_GETFL) | O_NONBLOCK);
        }
        posix_spawn_file_actions_adddup2(&fa, unread[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, tmp_.path().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid, so kill(-pid)
    // reaches its children too but not the test program.
    posix_spawnattr_setpgroup(&attr, 0);

    GameRun result;
    // -1 marks a sample not taken yet; the loop below looks for negative values.
    result.rss_kb_at_marks.assign(marks.size(), -1);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Our copy of the write end has to go, or the reading thread would wait for an end of file
    // that never comes.
    if (unread[1] >= 0) {
        close(unread[1]);
    }
    if (rc != 0) {
        // posix_spawn returns the error number itself and does not report it through errno.
        ADD_FAILURE() << "could not start " << exe << ": " << strerror(rc);
        if (unread[0] >= 0) {
            close(unread[0]);
        }
        return result;
    }

    // Only the reading thread touches this string until it has been joined.
    std::string read_out;
    std::thread reading;
    if (reader && unread[0] >= 0) {
        reading = std::thread(read_stdout_slowly, unread[0], *reader, &read_out);
    }
    double started = now_seconds();
    double deadline = started + seconds;
    // Without a signal to send, the run counts as signalled from the start.
    bool signalled = sig == 0;
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    for (;;) {
        if (!signalled && (file.empty() ? now_seconds() - started >= after_seconds : path_exists(tmp_ / file))) {
            // A fault arrives in the thread that made it, here the main
            // thread. Sent to the process, it can land in a thread that is
            // ending, where a sanitizer's runtime cannot run the handler.
            if (sig == SIGSEGV) {
                syscall(SYS_tgkill, pid, pid, sig);
            } else {
                kill(pid, sig);
            }
            signalled = true;
        }
        // Taken before wait4 can reap the child, so pid still belongs to it. A failed reading
        // stays at -1 and is tried again on the next pass, about 5 ms later.
        for (size_t i = 0; i < marks.size(); i++) {
            if (result.rss_kb_at_marks[i] < 0 && path_exists(tmp_ / marks[i])) {
                result.rss_kb_at_marks[i] = process_resident_kib(pid);
            }
        }
        // wait4 also returns the resource usage of this one child, from which the peak memory is
        // taken. It gives 0 while the child is still running.
        pid_t w = wait4(pid, &status, WNOHANG, &usage);
        if (w == pid) {
            break;
        }
        if (w < 0 && errno != EINTR) {
            break;
        }
        // Checked after the wait, so a game found to have ended on this pass is not counted as
        // timed out.
        if (now_seconds() > deadline) {
            result.timed_out = true;
            // Killing the whole group also closes the pipe ends its members hold, which lets the
            // reading thread finish. The blocking wait4 then reaps the child.
            kill(-pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        usleep(5000);
    }
    // Join before closing: the thread still reads from this descriptor, and its number could be
    // given to another file once closed.
    if (reading.joinable()) {
        reading.join();
    }
    // Had this end been closed earlier, the game's writes would fail with a broken pipe instead of
    // meeting a full one.
    if (unread[0] >= 0) {
        close(unread[0]);
    }
    // Linux gives ru_maxrss in KiB.
    result.peak_rss_kb = usage.ru_maxrss > 0 ? usage.ru_maxrss : -1;
    // After a timeout the exit code stays -1, even if the game managed to exit between the check
    // and the kill.
    if (WIFEXITED(status) && !result.timed_out) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = reader ? read_out : read_file(out_path);
    result.err = read_file(err_path);
    remove(out_path.c_str());
    remove(err_path.c_str());
    return result;
}

// Moves the game folder aside, leaves an empty directory as mount point, and lets a forked child
// mount the tmpfs there and copy the files back before it becomes the game. The move is not
// undone: afterwards the caller finds the game folder empty and the fixture under the _files name,
// and what the game wrote there is gone with the child's namespace.
GameRun Install::run_on_tmpfs(const std::string &game, const std::string &size, bool *mounted, double seconds) const
{
    GameRun result;
    *mounted = true;
    const std::string dir = tmp_ / game;
    const std::string staged = tmp_ / (game + "_files");
    // This failure leaves mounted true, so the test fails instead of being skipped.
    if (rename(dir.c_str(), staged.c_str()) != 0 || mkdir(dir.c_str(), 0700) != 0) {
        ADD_FAILURE() << "could not stage " << dir;
        return result;
    }
    const std::string out = tmp_ / ".tmpfs-out";
    const std::string exe = tmp_ / "fenwhistle";
    const std::string options = "size=" + size;
    // The exit status is the child's only word to the parent, so a game that itself exited with 77
    // would read as a failed set-up.
    const int CANNOT_SET_UP = 77;
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return result;
    }
    if (pid == 0) {
        // The order matters. The new namespace comes first, then all mounts are made private so
        // that the tmpfs does not spread back to the system, and the copy comes last so that the
        // files land on the tmpfs. A tmpfs too small for the fixture also ends here.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0 || !copy_tree(staged, dir)) {
            // _exit skips the exit handlers and stdio buffers inherited from the test program,
            // which would otherwise run or be written twice.
            _exit(CANNOT_SET_UP);
        }
        // The output file lies outside the mount point, so a full tmpfs does not cut it short and
        // the parent can read it.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(tmp_.path().c_str()) != 0) {
            _exit(CANNOT_SET_UP);
        }
        execl(exe.c_str(), exe.c_str(), game.c_str(), (char *)nullptr);
        // Reached only when execl failed.
        _exit(CANNOT_SET_UP);
    }
    int status = 0;
    pid_t done = 0;
    // done stays 0 while the child runs; its pid or an error ends the loop.
    for (double deadline = now_seconds() + seconds; done == 0 && now_seconds() < deadline;) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) {
            usleep(10000);
        }
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.timed_out = true;
    }
    result.out = read_file(out);
    if (WIFEXITED(status) && !result.timed_out) {
        result.exit_code = WEXITSTATUS(status);
        *mounted = result.exit_code != CANNOT_SET_UP;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

void side_by_side(size_t count, const std::function<void(size_t)> &run)
{
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; i++) {
        // Each thread gets its own copy of run. An exception that escapes it ends the whole test
        // program, and a count of 0 returns at once.
        threads.emplace_back(run, i);
    }
    for (std::thread &t : threads) {
        t.join();
    }
}

// End-to-end runs: a copy of build/dist/ in a fresh temporary directory, a
// fixture game from tests/games/<name>/ dropped in beside the executable,
// and `fenwhistle` run headless under a time limit.
#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct GameRun {
    int exit_code = -1;      // exit status, or -1 when killed or signalled
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed at the time limit
    std::string out;         // standard output
    std::string err;         // standard error
    long peak_rss_kb = -1;   // the process's peak resident memory, KiB (-1 when unknown)
    // With run_sampling_memory: resident KiB when each marker file appeared (-1 if it never did).
    std::vector<long> rss_kb_at_marks;
};

// Standard output as a pipe the test reads the way a slow or late reader
// would: from `start_after_seconds` on, at most `bytes_per_second` (0: as
// fast as it comes), until it closes. `nonblocking` leaves the pipe in
// O_NONBLOCK mode, as some parents hand it over.
struct StdoutReader {
    long bytes_per_second = 0;
    double start_after_seconds = 0;
    bool nonblocking = false;
};

class Install {
public:
    // Copies the installation; `game` (optional) names a folder of
    // tests/games/ copied in under the same name.
    explicit Install(const std::string &game = "");

    const std::string &dir() const { return tmp_.path(); }
    // A path inside the installation.
    std::string path(const std::string &rel) const { return tmp_ / rel; }
    // Adds or replaces a file of the installation (parents created).
    bool put(const std::string &rel, const std::string &data) const;
    // Reads a file of the installation ("" when missing).
    std::string read(const std::string &rel) const;

    // Runs ./fenwhistle with `args` from the installation directory, with the
    // headless environment plus `env` ("NAME=value"), for at most `seconds`
    // (generous: a loaded machine stretches a run many times over).
    GameRun run(const std::vector<std::string> &args, double seconds = 60,
                const std::vector<std::string> &env = {}) const;
    // run, sending `sig` to the process once `file` (relative to the
    // installation) exists, or after `after_seconds` when `file` is empty.
    GameRun run_and_signal(const std::vector<std::string> &args, int sig, double after_seconds,
                           const std::string &file = "", double seconds = 60,
                           const std::vector<std::string> &env = {}) const;

    // run, reading the process's resident memory when each of `marks`
    // (files relative to the installation) first exists.
    GameRun run_sampling_memory(const std::vector<std::string> &args, const std::vector<std::string> &marks,
                                double seconds = 30) const;

    // run_and_signal with standard output a pipe that nobody reads (a
    // paused pager, a parent that stopped reading), reading the resident
    // memory when each of `marks` first exists; `out` stays empty.
    GameRun run_with_stdout_unread(const std::vector<std::string> &args, int sig, const std::string &file,
                                   const std::vector<std::string> &marks, double seconds = 60) const;
    // run_and_signal with standard output read by `reader`, reading the
    // resident memory when each of `marks` first exists; `out` holds what
    // was read.
    GameRun run_with_stdout_reader(const std::vector<std::string> &args, const StdoutReader &reader, int sig,
                                   const std::string &file, const std::vector<std::string> &marks,
                                   double seconds = 60) const;

    // Runs ./fenwhistle `game` with the game folder on a tmpfs of `size`
    // (as mount takes it: "256k") of its own, in a mount namespace of the
    // child's, for at most `seconds`; standard output and error both go to
    // `out`. `mounted` says whether the tmpfs could be made (tests skip
    // when it could not).
    GameRun run_on_tmpfs(const std::string &game, const std::string &size, bool *mounted, double seconds = 60) const;

private:
    GameRun spawn_and_wait(const std::vector<std::string> &args, double seconds, const std::vector<std::string> &env,
                           int sig, double after_seconds, const std::string &file,
                           const std::vector<std::string> &marks = {}, bool stdout_unread = false,
                           const StdoutReader *reader = nullptr) const;
    TempDir tmp_;
};

// The game's own folder of source backups in the installation
// (tmp/src_backup/<game>-<hash of its path>/, with the final "/"); "" while
// there is none, or when more than one folder names that game.
std::string backup_folder(const Install &install, const std::string &game);

// The most resident memory (KiB) a game's logging may add once its buffers
// have filled, however much it logs: the lines waiting for the log file,
// standard output's buffer, and room for the allocator's own.
long log_memory_bound_kib();

// VmRSS of process `pid` in KiB, or -1.
long process_resident_kib(pid_t pid);

// Calls `run(i)` for each i below `count`, each on a thread of its own, and
// returns once all have ended: for cases that mostly wait on a game. `run`
// may use EXPECT_ checks; an installation is best made before, on the
// test's own thread, since its constructor throws.
void side_by_side(size_t count, const std::function<void(size_t)> &run);

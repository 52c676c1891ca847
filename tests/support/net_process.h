// Loopback clients and child programs for the tests (and the benchmarks)
// that drive a real server: the monotonic clock and polling, free ports, a
// raw HTTP/1.0 client, curl, and programs run to their end with a time
// limit.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Monotonic seconds.
double now_seconds();
// Polls `done` every `poll_seconds` until it answers true or the time is
// up; its last answer.
bool wait_for(const std::function<bool()> &done, double seconds, double poll_seconds = 0.05);

// A port nothing listens on right now: the kernel's pick for a dual-stack
// wildcard socket, which covers both families; 0 when none was given.
uint16_t free_port();
// The kernel's pick for a socket on 127.0.0.1 only; 0 when none was given.
uint16_t free_loopback_port();

// Pointers to the strings of `strings` with a null after them: an argument
// or environment vector for posix_spawn, valid while `strings` lives and is
// not changed.
std::vector<char *> spawn_vector(std::vector<std::string> &strings);

// Runs `args` to its end (at most `seconds`), standard input from
// /dev/null and both output streams to `out`, with our environment plus
// `extra_env` ("NAME=value", appended); its exit status, -1 when it could
// not run or was killed at the limit.
int run_program(const std::vector<std::string> &args, const std::string &out, double seconds,
                const std::vector<std::string> &extra_env = {});

// A program started in the background with an argument vector (looked up
// on PATH), standard input and errors to /dev/null, its output to the file
// `output`; killed and reaped at destruction when it has not finished.
struct Program {
    pid_t pid = -1;
    // Exit status once finished (128 when killed by a signal), else -1.
    int status = -1;
    std::string output_path;

    Program(const std::vector<std::string> &args, const std::string &output);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    // Whether it has ended (or never started), reaping it without waiting.
    bool finished();
    std::string output() const;
};

// How many descriptors this process has open; -1 when it cannot tell.
int open_descriptors();

// What curl got: the status code (0 when none), the header block and the
// body.
struct Curled {
    int code = 0;
    std::string headers;
    std::string body;
};

// curl with `args` against http://127.0.0.1:`port``path`.
Curled curl(uint16_t port, const std::string &path, const std::vector<std::string> &args = {});

// One raw request to 127.0.0.1:`port` on a fresh connection, sent as
// written (no client tidies the path); the whole answer up to the server's
// close, "" when none came within `seconds`.
std::string http(uint16_t port, const std::string &request, double seconds = 15);
// The body of a whole answer ("" without a blank line), and its first line.
std::string body_of(const std::string &response);
std::string status_line(const std::string &response);
// An HTTP/1.0 GET with Host: localhost and the header lines `extra` (each
// ending in CRLF); the whole answer.
std::string get(uint16_t port, const std::string &path, const std::string &extra = "", double seconds = 15);
// An HTTP/1.0 POST of `body` with its length and, unless empty, `type`; the
// whole answer.
std::string post(uint16_t port, const std::string &path, const std::string &body, const std::string &type);
// curl arguments that POST `body` as it is, with the Content-Type `type`.
std::vector<std::string> json_post(const std::string &body, const std::string &type = "application/json");
// Compiles `source` to bytecode in `out` with the mrbc at `mrbc` given
// `flags` first; false when it did not run or failed.
bool compile_with_mrbc(const char *mrbc, const std::vector<std::string> &flags, const std::string &source,
                       const std::string &out);
// For a helper thread: polls `done` every 20 ms until it answers true
// (true), or the time is up or `stop` is set (false).
bool wait_for_unless(const std::atomic<bool> &stop, const std::function<bool()> &done, double seconds);

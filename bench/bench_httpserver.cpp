// Developer server under load: wrk with 1,000 connections for 30 s against
// a route that answers every request at once, the server ticked every
// millisecond (or every `argv[1]` ms; the engine ticks every 16). Prints
// what wrk saw, the connections the server took and answered, and the
// process's open descriptors and resident memory before and after; fails
// when a descriptor is left open or a taken connection was neither answered
// nor closed.

#include "base/log.h"
#include "bench_common.h"
#include "devtools/httpserver.h"
#include "support/net_process.h"

#include <SDL.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;


// A line of /proc/self/status in KiB ("VmRSS", "RssAnon"), or -1.
static long status_kib(const char *name)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) {
        return -1;
    }
    char line[256];
    long value = -1;
    size_t n = strlen(name);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, name, n) == 0 && line[n] == ':') {
            value = atol(line + n + 1);
            break;
        }
    }
    fclose(f);
    return value;
}

// The TCP state of the socket with `inode` as /proc/net/tcp or tcp6 lists it
// (local and remote port, state in hex), or "" when it is not there.
static std::string tcp_socket_state(const std::string &inode)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = fopen(table, "r");
        if (!f) {
            continue;
        }
        char line[512];
        std::string found;
        while (found.empty() && fgets(line, sizeof line, f)) {
            char local[64], remote[64], state[8];
            unsigned long node = 0;
            if (sscanf(line, " %*d: %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, state, &node) == 4 &&
                std::to_string(node) == inode) {
                found = std::string(local) + " -> " + remote + " state " + state;
            }
        }
        fclose(f);
        if (!found.empty()) {
            return found;
        }
    }
    return "";
}

// Lists every open descriptor and what it is, so that one left open can be
// told apart from a connection that was still closing.
static void print_descriptors(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d) {
        return;
    }
    int own = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own) {
            continue;
        }
        char target[256] = "";
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        std::string what = target;
        if (what.compare(0, 8, "socket:[") == 0) {
            std::string state = tcp_socket_state(what.substr(8, what.size() - 9));
            if (!state.empty()) {
                what += " " + state;
            }
        }
        printf("bench_httpserver: descriptor %s: %s\n", e->d_name, what.c_str());
    }
    closedir(d);
}

struct counts {
    long accepted;
    long errors;
};

// Takes the log and counts the server's lines.
static void count_log(counts *c)
{
    log_entry *list = log_take_entries();
    for (const log_entry *e = list; e; e = e->next) {
        if (strncmp(e->message, "New HTTP connection from ", 25) == 0) {
            c->accepted++;
        } else if (e->level >= LOG_LEVEL_ERROR) {
            c->errors++;
        }
    }
    log_free_entries(list);
}

static long answer_all(void)
{
    long n = 0;
    for (HttpServerRequest *r = httpserver_tick(); r;) {
        HttpServerRequest *next = r->next;
        static const char body[] = "ok\n";
        httpserver_respond(r->connection, 200, nullptr, 0, body, sizeof body - 1);
        httpserver_request_free(r);
        r = next;
        n++;
    }
    return n;
}

struct run_result {
    counts log;
    long answered;
    long ticks;
    double seconds;
    int wrk_status;
    // Descriptors once every connection ended (or the wait gave up).
    int descriptors;
};

// wrk against `port` for `seconds`, its output printed unless `quiet`;
// then ticks until the descriptors are back to `descriptors_before`.
static bool run_wrk(uint16_t port, const char *seconds, int period_ms, int descriptors_before, bool quiet,
                    run_result *out)
{
    memset(out, 0, sizeof *out);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::string duration = std::string(seconds) + "s";
    const char *out_path = "bench_httpserver_wrk.txt";
    const char *wrk_argv[] = {"wrk", "-t4", "-c1000", "-d", duration.c_str(), "--timeout", "5s", url.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "wrk", &fa, nullptr, (char **)wrk_argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
        fprintf(stderr, "bench_httpserver: wrk is not installed (apt-get install wrk)\n");
        return false;
    }
    int status = 0;
    double started = bench_seconds();
    while (waitpid(pid, &status, WNOHANG) != pid) {
        out->answered += answer_all();
        count_log(&out->log);
        out->ticks++;
        SDL_Delay((Uint32)period_ms);
    }
    out->seconds = bench_seconds() - started;
    out->wrk_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // What wrk left behind drains: every connection ends, answered or closed.
    for (int i = 0; i < 5000; i++) {
        out->answered += answer_all();
        count_log(&out->log);
        out->descriptors = open_descriptors();
        if (out->descriptors == descriptors_before) {
            break;
        }
        SDL_Delay(1);
    }
    FILE *f = fopen(out_path, "r");
    if (f) {
        char line[512];
        while (!quiet && fgets(line, sizeof line, f)) {
            printf("wrk| %s", line);
        }
        fclose(f);
        remove(out_path);
    }
    return true;
}

int main(int argc, char **argv)
{
    int period_ms = argc > 1 ? atoi(argv[1]) : 1;
    const char *seconds = argc > 2 ? argv[2] : "30";
    if (SDL_Init(0) != 0 || !log_init()) {
        fprintf(stderr, "bench_httpserver: no SDL or log\n");
        return 1;
    }
    uint16_t port = free_loopback_port();
    if (!httpserver_init(port, false)) {
        fprintf(stderr, "bench_httpserver: the server did not start\n");
        return 1;
    }
    counts start_log = {0, 0};
    count_log(&start_log);
    int fds_before = open_descriptors();
    // A short run first, so that the start figures hold the code and the
    // allocator's pools that any run brings in.
    run_result r;
    if (!run_wrk(port, "2", period_ms, fds_before, true, &r)) {
        return 1;
    }
    malloc_trim(0);
    long rss_before = status_kib("VmRSS");
    long anon_before = status_kib("RssAnon");
    if (!run_wrk(port, seconds, period_ms, fds_before, false, &r)) {
        return 1;
    }
    malloc_trim(0);
    long rss_after = status_kib("VmRSS");
    long anon_after = status_kib("RssAnon");

    printf("bench_httpserver: %.1f s, %ld ticks every %d ms, wrk exit %d\n", r.seconds, r.ticks, period_ms,
           r.wrk_status);
    printf("bench_httpserver: connections taken %ld, requests answered %ld, connections dropped (error lines) %ld, "
           "%.1f answers a second\n",
           r.log.accepted, r.answered, r.log.errors, r.answered / r.seconds);
    printf("bench_httpserver: open descriptors %d before, %d after\n", fds_before, r.descriptors);
    printf("bench_httpserver: resident memory %ld KiB before, %ld KiB after (%+ld KiB); of it anonymous %ld KiB "
           "before, %ld KiB after (%+ld KiB)\n",
           rss_before, rss_after, rss_after - rss_before, anon_before, anon_after, anon_after - anon_before);
    if (r.descriptors != fds_before) {
        print_descriptors();
    }
    httpserver_quit();
    log_free_entries(log_take_entries());
    bool ok = r.descriptors == fds_before && r.answered + r.log.errors >= r.log.accepted && r.answered > 0;
    if (!ok) {
        printf("bench_httpserver: FAILED\n");
    }
    return ok ? 0 : 1;
}

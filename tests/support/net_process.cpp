// Loopback clients and child programs for the tests and benchmarks.

#include "support/net_process.h"

#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Gives the tests child processes and small network clients on one monotonic clock. Children start
// through posix_spawn, either waited for with a limit (run_program, which curl() uses) or left
// running behind a Program object. get() and post() only build request text for http(), which does
// the socket work, and body_of() and status_line() take its answer apart. Failures come back as
// values such as -1, 0, false or an empty string, so callers have to check them.
extern char **environ;

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool wait_for(const std::function<bool()> &done, double seconds, double poll_seconds)
{
    double deadline = now_seconds() + seconds;
    while (now_seconds() < deadline) {
        if (done()) {
            return true;
        }
        usleep((useconds_t)(poll_seconds * 1e6));
    }
    // A last try after the deadline: `done` is called at least once even with zero seconds, and a
    // condition met during the final sleep is still seen.
    return done();
}

uint16_t free_port()
{
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    int zero = 0;
    // With V6ONLY off the wildcard bind claims the IPv4 side as well, so the port is free in both
    // families.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 a;
    memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    // The zeroed address asks for port 0, which lets the kernel choose; getsockname() then reads
    // the choice back. Closing the socket gives the port up again, so the result is a number and
    // no reservation.
    if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0) {
        port = ntohs(a.sin6_port);
    }
    close(fd);
    return port;
}

uint16_t free_loopback_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

std::vector<char *> spawn_vector(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (std::string &s : strings) {
        // The pointers lead into the strings themselves. Growing the vector may move short
        // strings, whose characters lie inside the object, and leave these pointers dangling.
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

int run_program(const std::vector<std::string> &args, const std::string &out, double seconds,
                const std::vector<std::string> &extra_env)
{
    // A copy, because spawn_vector() needs strings it can hand out as writable, and they must live
    // until the spawn is done.
    std::vector<std::string> args_s = args;
    std::vector<char *> argv = spawn_vector(args_s);
    std::vector<std::string> env_s;
    for (char **e = environ; *e; e++) {
        env_s.push_back(*e);
    }
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp = spawn_vector(env_s);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Duplicating descriptor 1, not opening the file twice, gives both streams one file offset, so
    // neither overwrites the other's text.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        return -1;
    }
    double deadline = now_seconds() + seconds;
    int st = 0;
    // waitpid() answers 0 only while the child is still running, so an exit or an error ends the
    // loop.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (now_seconds() > deadline) {
            kill(pid, SIGKILL);
            // Blocks only briefly after SIGKILL, and is needed so that no zombie stays behind.
            waitpid(pid, &st, 0);
            return -1;
        }
        usleep(20000);
    }
    // Death by a signal gives -1 as well, so callers cannot tell it from a failed start or the
    // time limit.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Curled curl(uint16_t port, const std::string &path, const std::vector<std::string> &args)
{
    TempDir tmp;
    // Body and headers go to files of their own, which leaves standard output to the status code
    // that -w prints. Curl's 20 seconds end before the 30 given to run_program(), so a slow server
    // normally makes curl stop by itself. Without an answer it prints 000, which atoi() turns into
    // 0.
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "20", "-o", tmp / "body", "-D", tmp / "headers",
                                     "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    Curled c;
    run_program(argv, tmp / "out", 30);
    c.code = atoi(read_file(tmp / "out").c_str());
    c.headers = read_file(tmp / "headers");
    c.body = read_file(tmp / "body");
    return c;
}

std::string http(uint16_t port, const std::string &request, double seconds)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return "";
    }
    size_t done = 0;
    while (done < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE would end the test process. A short send continues at `done`, and after an error
        // the answer is still read, since the server may have replied before closing.
        ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        done += (size_t)n;
    }
    std::string got;
    double deadline = now_seconds() + seconds;
    while (now_seconds() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        // Waiting in slices of 50 ms brings the deadline check round regularly, and recv() is only
        // called when it has something to report. At the deadline, whatever has arrived so far is
        // returned.
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        got.append(buf, (size_t)n);
    }
    close(fd);
    return got;
}

std::string body_of(const std::string &response)
{
    size_t at = response.find("\r\n\r\n");
    // The 4 skips the blank line's own bytes: in "HTTP/1.0 200 OK\r\n\r\nhi" the match is at 15
    // and the body starts at 19.
    return at == std::string::npos ? "" : response.substr(at + 4);
}

std::string status_line(const std::string &response)
{
    // Without a CRLF, find() gives npos and the whole text is returned.
    return response.substr(0, response.find("\r\n"));
}

std::string get(uint16_t port, const std::string &path, const std::string &extra, double seconds)
{
    // The last CRLF is the blank line that ends the headers, which is why each line in `extra`
    // must bring its own.
    return http(port, "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n" + extra + "\r\n", seconds);
}

std::string post(uint16_t port, const std::string &path, const std::string &body, const std::string &type)
{
    return http(port, "POST " + path + " HTTP/1.0\r\nHost: localhost\r\n" +
                          (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::vector<std::string> json_post(const std::string &body, const std::string &type)
{
    // The data option is enough to make curl send a POST, so no method is named.
    return {"-H", "Content-Type: " + type, "--data-binary", body};
}

bool compile_with_mrbc(const char *mrbc, const std::vector<std::string> &flags, const std::string &source,
                       const std::string &out)
{
    std::vector<std::string> args = {mrbc};
    args.insert(args.end(), flags.begin(), flags.end());
    args.insert(args.end(), {"-o", out, source});
    std::vector<char *> argv = spawn_vector(args);
    pid_t pid;
    // posix_spawn() takes `mrbc` as a path and does not search PATH. The compiler inherits our
    // streams, so its messages show up in the test's output, and the wait below has no time limit.
    if (posix_spawn(&pid, mrbc, nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_for_unless(const std::atomic<bool> &stop, const std::function<bool()> &done, double seconds)
{
    double deadline = now_seconds() + seconds;
    while (!stop && now_seconds() < deadline) {
        if (done()) {
            return true;
        }
        usleep(20000);
    }
    // Unlike wait_for(), there is no last call of `done`: once `stop` is seen or the time is up,
    // it is not touched again. Zero seconds give false without asking.
    return false;
}

Program::Program(const std::vector<std::string> &args, const std::string &output) : output_path(output)
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        // The cast only satisfies the char * signature; posix_spawnp() does not change the
        // strings, and `args` outlives the call.
        argv.push_back((char *)a.c_str());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
}

Program::~Program()
{
    // A status already stored means finished() has reaped the child, and its pid may belong to
    // another process by now.
    if (pid > 0 && status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool Program::finished()
{
    // A program that never started counts as finished but keeps status -1, so test the status as
    // well.
    if (pid <= 0) {
        return true;
    }
    if (status < 0) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        }
    }
    return status >= 0;
}

std::string Program::output() const { return read_file(output_path); }

int open_descriptors()
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) {
        return -1;
    }
    while (dirent *e = readdir(d)) {
        // Skips "." and "..". With 0, 1 and 2 open, the listing also shows the descriptor
        // opendir() uses: 4 counted, 3 returned.
        count += e->d_name[0] != '.';
    }
    closedir(d);
    return count - 1; // the directory's own
}

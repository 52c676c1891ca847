// Developer HTTP server on real loopback sockets (a free port per test, IPv4
// and IPv6), driven by raw non-blocking clients and by curl while the test
// ticks the server: the bound addresses, responses byte for byte, the
// request parser sent whole and split at every byte, order, peers and Host
// names, the connection cap and accept errors, stalls, peers leaving, the
// quit, and the local address choice over hand-made interface lists.

#include "devtools/httpserver.h"

#include "base/log.h"
#include "support/engine_text.h"
#include "support/net_process.h"
#include "support/temp_dir.h"
#include "version.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

extern char **environ;

namespace
{

// Goes into the expected Server line, so the byte-for-byte comparisons follow the revision this
// binary was built from.
const std::string REVISION = FWH_SOURCE_REVISION;

// Fills `out` with `address` (numeric, either family) and `port`.
socklen_t make_address(const char *address, uint16_t port, sockaddr_storage *out)
{
    // Both views below point into the same zeroed storage, so IPv6 fields that are not set here,
    // such as the scope id and flow info, read as 0 whatever the caller's stack held before.
    memset(out, 0, sizeof *out);
    sockaddr_in *v4 = (sockaddr_in *)out;
    sockaddr_in6 *v6 = (sockaddr_in6 *)out;
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return sizeof *v4;
    }
    if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return sizeof *v6;
    }
    // Text that parses as neither family gives length 0 and leaves the family 0, since the family
    // is set only after a successful parse.
    return 0;
}


// The addresses of this process's listening sockets on `port`.
std::set<std::string> listening_addresses(uint16_t port)
{
    std::set<std::string> out;
    // Finds the listeners by trying every descriptor number below 1024 rather than by asking the
    // server. A closed number or a descriptor that is not a socket makes getsockopt fail and is
    // skipped; a listener numbered 1024 or higher would not be seen.
    for (int fd = 0; fd < 1024; fd++) {
        int accepting = 0;
        socklen_t len = sizeof accepting;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting) {
            continue;
        }
        sockaddr_storage a;
        len = sizeof a;
        if (getsockname(fd, (sockaddr *)&a, &len) != 0) {
            continue;
        }
        // Stays empty unless one of the two branches below matches both family and port, and so
        // doubles as the flag for whether there is an address to insert.
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET && ntohs(((sockaddr_in *)&a)->sin_port) == port) {
            inet_ntop(AF_INET, &((sockaddr_in *)&a)->sin_addr, text, sizeof text);
        } else if (a.ss_family == AF_INET6 && ntohs(((sockaddr_in6 *)&a)->sin6_port) == port) {
            inet_ntop(AF_INET6, &((sockaddr_in6 *)&a)->sin6_addr, text, sizeof text);
        }
        if (text[0]) {
            out.insert(text);
        }
    }
    return out;
}

// A raw client: non-blocking, sends what it was given as the socket takes
// it and keeps everything that comes back.
class Client
{
  public:
    // Starts a non-blocking connect and returns before it is settled; later pump() calls carry the
    // bytes. `source` picks the local address the server sees as the peer, with port 0 leaving the
    // port number to the kernel, and `receive_buffer` (0 keeps the default) limits how much the
    // kernel holds for a client that does not read.
    explicit Client(const char *address, uint16_t port, const char *source = nullptr, int receive_buffer = 0)
    {
        sockaddr_storage a;
        socklen_t len = make_address(address, port, &a);
        fd_ = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Has to come before connect: TCP settles the window scaling in the handshake, so a
        // smaller buffer set later would not limit the window in the same way.
        if (receive_buffer) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        if (source) {
            sockaddr_storage s;
            socklen_t slen = make_address(source, 0, &s);
            if (bind(fd_, (sockaddr *)&s, slen) != 0) {
                error_ = errno;
            }
        }
        // EINPROGRESS is the normal answer of a non-blocking connect. A refusal that arrives later
        // comes out of recv in pump(), which stores it in error_.
        if (connect(fd_, (sockaddr *)&a, len) != 0 && errno != EINPROGRESS) {
            error_ = errno;
        }
    }
    ~Client()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void send(const std::string &bytes)
    {
        // Bytes the socket does not take now stay queued behind sent_, and later pump() calls
        // carry on from there, so a caller may queue more than the socket buffer holds.
        out_ += bytes;
        pump();
    }
    // Sends what the socket takes, reads what arrived (unless not reading).
    void pump()
    {
        if (fd_ < 0) {
            return;
        }
        // A send may take part of the bytes, hence the running offset. MSG_NOSIGNAL turns a write
        // to a closed peer into EPIPE, where the default SIGPIPE would end the whole test program.
        // A full buffer or an unfinished connect just breaks off until the next pump.
        while (sent_ < out_.size() && !ended()) {
            ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += (size_t)n;
            } else {
                if (errno == EPIPE || errno == ECONNRESET) {
                    reset_ = true;
                }
                break;
            }
        }
        // Reads until the socket is empty, the peer has closed or an error shows. With `reading`
        // off the bytes stay in the kernel, the receive window fills up and the server's writes
        // come to a stop, which the stall and leaving tests rely on.
        while (reading && !ended()) {
            char buf[65536];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                in_.append(buf, (size_t)n);
            } else if (n == 0) {
                eof_ = true;
            } else {
                // Nothing to read yet and not connected yet are ordinary states while the client
                // waits, so neither counts as an error.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
                    error_ = errno;
                }
                if (errno == ECONNRESET || errno == EPIPE) {
                    reset_ = true;
                }
                break;
            }
        }
    }
    // Closes the socket; with `reset` the peer gets a reset, not an end.
    void close_now(bool reset = false)
    {
        if (reset) {
            // Lingering switched on with a time of zero makes close() drop unsent data and send a
            // reset in place of the orderly end.
            linger l = {1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd_);
        // Marks the socket as gone, so that the destructor does not close the same number a second
        // time, when another socket may already have it, and pump() returns at once.
        fd_ = -1;
    }
    // The server closed (an end or a reset).
    bool ended() const { return eof_ || reset_; }
    // Tells that the kernel has taken the bytes, not that the server has read them; run()
    // therefore still sleeps and ticks after it.
    bool all_sent() const { return sent_ == out_.size(); }
    const std::string &received() const { return in_; }
    int error() const { return error_; }
    bool reading = true;

  private:
    int fd_ = -1;
    int error_ = 0;
    std::string out_;
    size_t sent_ = 0;
    std::string in_;
    bool eof_ = false;
    bool reset_ = false;
};

// A copy of one engine log entry, which outlives the list that collect_log() frees.
struct LogLine {
    int level;
    std::string text;
};

// Answers of the server as the tests expect them, lines joined with CRLF.
std::string response_head(int status, const std::vector<std::string> &caller_lines, size_t length,
                          bool default_type = true)
{
    // The phrase changes between 399 and 400: a 399 reads "happy face", a 400 "sad face".
    std::string s = "HTTP/1.0 " + std::to_string(status) + (status < 400 ? " happy face" : " sad face") + "\r\n";
    s += "Server: fenwhistle-httpd/" + REVISION + "\r\n";
    // Passed as false when the caller's own lines include a Content-Type. That line then stands
    // among the caller's lines after Connection, and the default one is left out.
    if (default_type) {
        s += "Content-Type: text/html; charset=utf-8\r\n";
    }
    s += "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n";
    // The length is a parameter of its own rather than taken from a body, because an answer to
    // HEAD states the size of a body that is not sent: "hello" gives 5 with nothing after the
    // blank line.
    s += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
    for (const std::string &l : caller_lines) {
        s += l + "\r\n";
    }
    return s + "\r\n";
}

const char *const PLAIN = "Content-Type: text/plain; charset=utf-8";

// The shape expected of the answers the server makes up itself (403, 501 and 503): the plain text
// type comes last in the head, as a caller's line would.
std::string plain_answer(int status, const std::string &body)
{
    return response_head(status, {PLAIN}, body.size(), false) + body;
}

// Runs the server inside the test process and on the test's own thread. Nothing moves on the
// server's side between calls, so a test makes progress through tick() or pump_until(), which
// gather finished requests in `requests` and log entries in `log`.
class HttpServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(log_init(), 1);
        // Throws away entries already waiting, so that `log` starts with what this test causes.
        log_free_entries(log_take_entries());
        SDL_LogGetOutputFunction(&previous_output_, &previous_data_);
        // Messages sent through SDL's own log go to a separate list. The previous function and its
        // data are read first, because TearDown has to put them back.
        SDL_LogSetOutputFunction(capture_sdl_log, this);
        port = free_port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        // Requests still in the queue belong to the fixture. One that a test took out with
        // take_request() is that test's to free, and freeing it here as well would be a double
        // free.
        for (HttpServerRequest *r : requests) {
            httpserver_request_free(r);
        }
        requests.clear();
        httpserver_quit();
        // The limits are settings of the server module, not of one start, so a value lowered by
        // one test would otherwise carry over into the next.
        httpserver_set_stall_ms(HTTPSERVER_STALL_MS);
        httpserver_set_head_ms(HTTPSERVER_HEAD_MS);
        // The capture function holds a pointer to this fixture, which is destroyed after TearDown,
        // so SDL must let go of it here.
        SDL_LogSetOutputFunction(previous_output_, previous_data_);
        log_quit_quietly();
    }

    static void capture_sdl_log(void *data, int, SDL_LogPriority, const char *message)
    {
        ((HttpServer *)data)->sdl_log.push_back(message);
    }

    // The log is collected straight after the start, so a test can look for the warning about
    // remote clients without ticking first. A failed assertion leaves just this helper, not the
    // test that called it.
    void start(bool remote = false)
    {
        ASSERT_TRUE(httpserver_init(port, remote));
        collect_log();
    }

    // Copies the pending entries into `log` and frees the list. An entry from another subsystem
    // fails the test, so unexpected engine messages do not pass unnoticed.
    void collect_log()
    {
        log_entry *list = log_take_entries();
        for (const log_entry *e = list; e; e = e->next) {
            EXPECT_STREQ(e->subsystem, "HTTPServer");
            log.push_back({e->level, e->message});
        }
        log_free_entries(list);
    }

    // Appends the list that one tick returns to `requests` in the order given and leaves the next
    // links as they are, since the order test compares them. Collecting the log on each tick lets
    // the conditions given to pump_until() look at log lines.
    void tick()
    {
        for (HttpServerRequest *r = httpserver_tick(); r;) {
            HttpServerRequest *next = r->next;
            requests.push_back(r);
            r = next;
        }
        collect_log();
    }

    // Ticks the server and moves the clients' bytes until `done` holds or
    // `ms` pass; whether it held. `ticks` run back to back between the
    // pauses: a request of many KiB, read a KiB or so a tick, needs as many
    // ticks, and a pause after each would make a loaded machine's sleeps
    // the test's time.
    bool pump_until(const std::function<bool()> &done, const std::vector<Client *> &clients, int ms = 10000,
                    int ticks = 1)
    {
        // `done` is tested after each tick, but the time only once per batch, so at least one full
        // batch runs even when `ms` is 0. With 64 ticks the clock is read, and the 200 microsecond
        // pause taken, after 64 rounds.
        Uint32 start = SDL_GetTicks();
        for (;;) {
            for (int i = 0; i < ticks; i++) {
                // Clients are pumped on both sides of the tick: before it so that the server finds
                // their bytes, after it so that what the server wrote or closed is visible to
                // `done` in the same round.
                for (Client *c : clients) {
                    c->pump();
                }
                tick();
                for (Client *c : clients) {
                    c->pump();
                }
                if (done()) {
                    return true;
                }
            }
            if (SDL_GetTicks() - start > (Uint32)ms) {
                return false;
            }
            usleep(200);
        }
    }
    // Ticks for `ms`, moving the clients' bytes.
    void pump_for(int ms, const std::vector<Client *> &clients)
    {
        // The condition is never true, so the loop runs until the time is up, and the false it
        // returns means nothing here.
        pump_until([] { return false; }, clients, ms);
    }

    HttpServerRequest *take_request()
    {
        // Hands the oldest request to the caller, who must free it, usually through answer(). The
        // nullptr for an empty queue also ends the loop that drains all requests in the connection
        // cap test.
        if (requests.empty()) {
            return nullptr;
        }
        HttpServerRequest *r = requests.front();
        requests.pop_front();
        return r;
    }

    // Answers `r` and frees it.
    void answer(HttpServerRequest *r, int status, const std::vector<const char *> &lines, const std::string &body)
    {
        // The response goes first, because it needs the connection out of the request that the
        // next line frees. Lines and body have to live just for this call: several tests pass a
        // temporary string and pump the answer out afterwards.
        httpserver_respond(r->connection, status, lines.data(), (uint32_t)lines.size(), body.data(), body.size());
        httpserver_request_free(r);
    }

    bool logged(const std::string &text) const { return count_logged(text) > 0; }
    // Compares whole lines, not parts of them, so the expected text must match an entry to the
    // last character. Each match adds 1, as the comparison yields 0 or 1.
    int count_logged(const std::string &text) const
    {
        int n = 0;
        for (const LogLine &l : log) {
            n += l.text == text;
        }
        return n;
    }
    // Gives the level of the first entry with this text, or -1 when there is none; the loopback
    // test uses the -1 to show that the warning was not logged.
    int level_of(const std::string &text) const
    {
        for (const LogLine &l : log) {
            if (l.text == text) {
                return l.level;
            }
        }
        return -1;
    }
    std::string log_text() const
    {
        std::string s;
        for (const LogLine &l : log) {
            s += std::to_string(l.level) + " " + l.text + "\n";
        }
        return s;
    }

    // One request from a new client; answered with `status`, `lines` and
    // `body`; what the client received.
    std::string exchange(const std::string &request, int status, const std::vector<const char *> &lines,
                         const std::string &body, const char *address = "127.0.0.1")
    {
        Client c(address, port);
        c.send(request);
        // Waits for any request, not for this one in particular, so the queue must be empty on
        // entry; otherwise an older request would be taken and answered in its place.
        if (!pump_until([&] { return !requests.empty(); }, {&c})) {
            ADD_FAILURE() << "no request for " << request << "\n" << log_text();
            return "";
        }
        answer(take_request(), status, lines, body);
        // The server closes the connection after its answer, so the end of the stream is what
        // tells that the whole response has arrived.
        EXPECT_TRUE(pump_until([&] { return c.ended(); }, {&c}));
        return c.received();
    }

    uint16_t port = 0;
    std::deque<HttpServerRequest *> requests;
    std::vector<LogLine> log;
    std::vector<std::string> sdl_log;

  private:
    SDL_LogOutputFunction previous_output_ = nullptr;
    void *previous_data_ = nullptr;
};

// Listening

TEST_F(HttpServer, LoopbackOnlyBindsTheLoopbackAddressesAndRefusesOtherMachines)
{
    start(false);
    // Compares the complete set, so one listener too many, such as a wildcard, fails as surely as
    // a missing one.
    EXPECT_EQ(listening_addresses(port), (std::set<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(level_of("Remote clients are allowed: any machine that can reach port " + std::to_string(port) +
                       " can run code in this game."),
              -1);
    char own[64];
    if (network_get_local_address(own, sizeof own)) {
        // The machine's own address stands for another machine: nothing
        // listens there, so the connection is refused outright.
        Client c(own, port);
        // A refused connect shows as an error and a closed connection as an end, so waiting for
        // either finishes early; the 2 seconds run out only if neither happens.
        pump_until([&] { return c.ended() || c.error(); }, {&c}, 2000);
        int err = c.error();
        EXPECT_TRUE(c.ended() || err == ECONNREFUSED) << own;
        EXPECT_TRUE(c.received().empty());
    }
}

TEST_F(HttpServer, RemoteClientsListenOnTheWildcardWithAnErrorLevelWarning)
{
    start(true);
    EXPECT_EQ(listening_addresses(port), (std::set<std::string>{"::"}));
    EXPECT_EQ(level_of("Remote clients are allowed: any machine that can reach port " + std::to_string(port) +
                       " can run code in this game."),
              LOG_LEVEL_ERROR)
        << log_text();
    // IPv4 peers reach the dual-stack socket and read as plain IPv4.
    Client c("127.0.0.1", port);
    c.send("GET /v4 HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&c}));
    EXPECT_STREQ(requests.front()->peer, "127.0.0.1");
    char own[64];
    if (network_get_local_address(own, sizeof own)) {
        Client o(own, port);
        o.send("GET /own HTTP/1.0\r\n\r\n");
        // The first request is still in the queue, hence 2. Both stay unanswered and are freed in
        // TearDown.
        ASSERT_TRUE(pump_until([&] { return requests.size() == 2; }, {&o}));
        EXPECT_STREQ(requests.back()->uri, "/own");
    }
}

TEST_F(HttpServer, PortAbove32767Listens)
{
    // 40000 does not fit a signed 16-bit number, where it would turn into 40000 - 65536 = -25536,
    // so a port passed through such a type would not come out right.
    port = 40000;
    {
        // Skipped when something else holds 40000.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Without this, connections of an earlier run that are still in TIME_WAIT could make the
        // trial bind fail and skip the test for no good reason.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage a;
        socklen_t len = make_address("127.0.0.1", 40000, &a);
        bool free = bind(fd, (sockaddr *)&a, len) == 0;
        close(fd);
        if (!free) {
            GTEST_SKIP() << "port 40000 is taken";
        }
    }
    start(false);
    EXPECT_EQ(exchange("GET / HTTP/1.0\r\n\r\n", 200, {}, "ok"), response_head(200, {}, 2) + "ok");
}

TEST_F(HttpServer, TickWithoutAServerReturnsNothingAndQuitDoesNothing)
{
    EXPECT_FALSE(httpserver_is_running());
    EXPECT_EQ(httpserver_tick(), nullptr);
    // A quit without a server has to leave the module fit for the start on the next line.
    httpserver_quit();
    start(false);
    EXPECT_TRUE(httpserver_is_running());
    httpserver_quit();
    EXPECT_FALSE(httpserver_is_running());
    EXPECT_EQ(httpserver_tick(), nullptr);
    EXPECT_TRUE(listening_addresses(port).empty());
}

TEST_F(HttpServer, APortInUseFailsTheStart)
{
    // Something else holds the port on every address.
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    // With the IPv6-only flag off, the wildcard socket takes the port for IPv4 too, so no address
    // is left on which the server could listen.
    int zero = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_storage a;
    socklen_t len = make_address("::", port, &a);
    ASSERT_EQ(bind(fd, (sockaddr *)&a, len), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    EXPECT_FALSE(httpserver_init(port, true));
    collect_log();
    EXPECT_TRUE(logged("Failed to create a listen socket on any reasonable interface.")) << log_text();
    EXPECT_FALSE(httpserver_is_running());
    close(fd);
}

// Responses

struct ResponseCase {
    const char *name;
    const char *request;
    int status;
    std::vector<const char *> lines;
    std::string body;
    std::string expected;
};

TEST_F(HttpServer, ResponsesCarryTheFixedLinesInOrder)
{
    start(false);
    // In the "caller lines" case the caller's own Content-Type replaces the default, while its
    // Content-Length and Connection lines are dropped in whatever case they are written: 99 and 1
    // are given, and the answer states 5 for "hello". The binary body is built with an explicit
    // length of 3, because its NUL would end a plain literal after one byte.
    const std::vector<ResponseCase> cases = {
        {"plain", "GET / HTTP/1.0\r\n\r\n", 200, {}, "hi", response_head(200, {}, 2) + "hi"},
        {"399 is happy", "GET / HTTP/1.0\r\n\r\n", 399, {}, "", response_head(399, {}, 0)},
        {"400 is sad", "GET / HTTP/1.0\r\n\r\n", 400, {}, "x", response_head(400, {}, 1) + "x"},
        {"404 is sad", "GET / HTTP/1.0\r\n\r\n", 404, {}, "nope", response_head(404, {}, 4) + "nope"},
        {"caller lines",
         "GET / HTTP/1.0\r\n\r\n",
         200,
         {"content-type: text/plain", "Content-Length: 99", "CONNECTION: keep-alive", "X-A: b", "content-length:1"},
         "hello",
         response_head(200, {"content-type: text/plain", "X-A: b"}, 5, false) + "hello"},
        {"HEAD", "HEAD /h HTTP/1.0\r\n\r\n", 200, {}, "hello", response_head(200, {}, 5)},
        {"head in lower case", "head /h HTTP/1.0\r\n\r\n", 200, {"X-B: c"}, "hello", response_head(200, {"X-B: c"}, 5)},
        {"binary body",
         "GET / HTTP/1.0\r\n\r\n",
         200,
         {},
         std::string("a\0\xff", 3),
         response_head(200, {}, 3) + std::string("a\0\xff", 3)},
    };
    for (const ResponseCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(c.request, c.status, c.lines, c.body), c.expected);
    }
}

TEST_F(HttpServer, ALargeResponseArrivesWhole)
{
    start(false);
    std::string body(3 * 1024 * 1024, 'z');
    // Marks every 4,099th byte with a counter, so a block that is lost, repeated or moved shows
    // up, which a body of equal letters would hide. The 3 MiB take 768 marks, so the one-byte
    // counter goes round three times, and the step does not line up with buffer sizes that are
    // powers of two.
    for (size_t i = 0; i < body.size(); i += 4099) {
        body[i] = (char)(i / 4099);
    }
    EXPECT_EQ(exchange("GET / HTTP/1.0\r\n\r\n", 200, {}, body), response_head(200, {}, body.size()) + body);
}

TEST_F(HttpServer, CurlOverIPv4AndIPv6)
{
    start(false);
    TempDir dir;
    struct CurlCase {
        std::vector<std::string> args;
        std::string method;
        std::string peer;
        std::string expected;
    };
    const std::string url4 = "http://127.0.0.1:" + std::to_string(port);
    const std::string url6 = "http://[::1]:" + std::to_string(port);
    // -i and -I make curl print the head, so its output can be compared with the full response; -I
    // also sends HEAD, so the body is missing though the length stays 6. -g stops curl from
    // reading the brackets of the IPv6 address as a pattern.
    const std::vector<CurlCase> cases = {
        {{"curl", "-s", "-i", "--max-time", "20", url4 + "/four"},
         "GET",
         "127.0.0.1",
         response_head(201, {"X-Y: z"}, 6) + "body!\n"},
        {{"curl", "-s", "-g", "-i", "--max-time", "20", url6 + "/six"},
         "GET",
         "::1",
         response_head(201, {"X-Y: z"}, 6) + "body!\n"},
        {{"curl", "-s", "-I", "--max-time", "20", url4 + "/head"},
         "HEAD",
         "127.0.0.1",
         response_head(201, {"X-Y: z"}, 6)},
    };
    for (const CurlCase &c : cases) {
        SCOPED_TRACE(c.args.back());
        Program curl(c.args, dir / "out");
        ASSERT_GT(curl.pid, 0);
        // Also stops when curl exits, so a curl that could not connect fails at the null check
        // below instead of using up the whole wait.
        ASSERT_TRUE(pump_until([&] { return !requests.empty() || curl.finished(); }, {})) << log_text();
        HttpServerRequest *r = take_request();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->method, c.method);
        EXPECT_STREQ(r->peer, c.peer.c_str());
        answer(r, 201, {"X-Y: z"}, "body!\n");
        ASSERT_TRUE(pump_until([&] { return curl.finished(); }, {}));
        EXPECT_EQ(curl.status, 0);
        EXPECT_EQ(curl.output(), c.expected);
    }
}

// Parsing

struct ParseCase {
    const char *name;
    std::string request;
    // A request: its parts; a drop: the log line's text after the peer.
    std::string method;
    std::string uri;
    std::vector<std::string> headers;
    std::string body;
    std::string dropped;
    // A refusal the server answers itself: the status it answers.
    int refused = 0;
    bool no_uri = false;
};

// Leaves `dropped` empty, which is how run() knows that the request should reach the caller.
ParseCase req(const char *name, std::string request, std::string method, std::string uri,
              std::vector<std::string> headers, std::string body)
{
    ParseCase c;
    c.name = name;
    c.request = std::move(request);
    c.method = std::move(method);
    c.uri = std::move(uri);
    c.headers = std::move(headers);
    c.body = std::move(body);
    return c;
}

// Expects the connection to be closed without a byte of answer; `why` must not be empty, or run()
// would wait for a request.
ParseCase drop(const char *name, std::string request, std::string why)
{
    ParseCase c;
    c.name = name;
    c.request = std::move(request);
    c.dropped = std::move(why);
    return c;
}

// A request the server answers `status` itself (the limit named in the
// answer), with the log line's text after the peer.
ParseCase refuse(const char *name, std::string request, int status, std::string why)
{
    // Builds on drop(), since a refused request does not reach the caller either; the status only
    // adds that an answer is expected before the close.
    ParseCase c = drop(name, std::move(request), std::move(why));
    c.refused = status;
    return c;
}

const char *const TOO_MUCH_LOG = "wants to send too much data! Answering 413: at most 524288 bytes (512 KiB).";

class HttpServerParse : public HttpServer
{
  protected:
    // A tick reads at least 1,023 bytes when they are there, so a request of 524,288 bytes needs
    // up to 513 ticks. Batches of 64 get through that in nine passes, with a pause after each
    // batch rather than after each tick.
    static const int TICKS_PER_PASS = 64;
    // Generous: only a failing case waits this long.
    static const int WAIT_MS = 120000;

    // Sends `c.request` in the given pieces, a few ticks apart, and checks
    // the outcome.
    void run(const ParseCase &c, const std::vector<size_t> &cuts)
    {
        // The check at the end looks for a log line, and one left from an earlier run with the
        // same text would satisfy it.
        log.clear();
        Client client("127.0.0.1", port);
        size_t from = 0;
        // `cuts` holds rising offsets into the request. Each round sends the bytes from the
        // previous cut up to this one, and the rest follows after the loop; with no cuts the
        // request goes out in one piece.
        for (size_t cut : cuts) {
            client.send(c.request.substr(from, cut - from));
            from = cut;
            // The server takes these bytes before the next arrive: a tick
            // reads at least 1,023 bytes of what is there.
            pump_until([&] { return client.all_sent() || client.ended(); }, {&client}, WAIT_MS, TICKS_PER_PASS);
            usleep(300);
            // Enough ticks to read all bytes up to the cut, with some to spare: a cut at 300,000
            // gives 293 + 3 = 296 ticks where 294 are needed, and a cut at 1 still gives 3.
            // Without them two pieces could be read together and the split would test nothing.
            for (size_t i = 0; i < cut / 1023 + 3; i++) {
                tick();
            }
        }
        client.send(c.request.substr(from));
        if (c.dropped.empty()) {
            // Stops on a closed connection too, so a request that is wrongly dropped fails at once
            // on the queue size below rather than after two minutes.
            ASSERT_TRUE(pump_until([&] { return !requests.empty() || client.ended(); }, {&client}, WAIT_MS,
                                   TICKS_PER_PASS))
                << log_text();
            ASSERT_EQ(requests.size(), 1u) << log_text();
            HttpServerRequest *r = take_request();
            EXPECT_STREQ(r->peer, "127.0.0.1");
            EXPECT_EQ(r->method, c.method);
            if (c.no_uri) {
                EXPECT_EQ(r->uri, nullptr);
            } else {
                // Has to be an assertion that leaves the function, because comparing a null
                // pointer with a std::string is undefined behaviour.
                ASSERT_NE(r->uri, nullptr);
                EXPECT_EQ(r->uri, c.uri);
            }
            // The request line is not among the header lines; the expected lists name just the
            // headers, as sent but without their line ends.
            std::vector<std::string> headers(r->header_lines, r->header_lines + r->header_count);
            EXPECT_EQ(headers, c.headers);
            ASSERT_EQ(r->body_length, c.body.size());
            EXPECT_EQ(std::string(r->body, r->body_length), c.body);
            // The byte after the body must be a NUL that body_length does not count, so the body
            // can be read as a C string; the head limit test does that.
            EXPECT_EQ(r->body[r->body_length], '\0');
            answer(r, 200, {}, "ok");
            ASSERT_TRUE(pump_until([&] { return client.ended(); }, {&client}, WAIT_MS));
            EXPECT_EQ(client.received(), response_head(200, {}, 2) + "ok");
        } else {
            ASSERT_TRUE(pump_until([&] { return client.ended(); }, {&client}, WAIT_MS, TICKS_PER_PASS)) << log_text();
            EXPECT_TRUE(requests.empty());
            if (c.refused) {
                // Checks the start of the status line and the limit named in the text rather than
                // the full answer. The limit is looked for in a 411 as well as in a 413.
                std::string got = client.received();
                EXPECT_EQ(got.rfind("HTTP/1.0 " + std::to_string(c.refused) + " sad face\r\n", 0), 0u) << got;
                EXPECT_NE(got.find("at most 524288 bytes (512 KiB)"), std::string::npos) << got;
            } else {
                EXPECT_EQ(client.received(), "");
            }
            EXPECT_TRUE(logged("127.0.0.1 " + c.dropped)) << log_text();
        }
    }
};

std::string with_length(size_t total, const std::string &head_start)
{
    // A head naming its own body length so that head and body come to
    // `total` bytes.
    for (size_t digits = 1; digits < 8; digits++) {
        // The 4 stands for the two line ends after the number. The number of digits is part of the
        // head and so changes the body length, hence the search: for a 20-byte start and a total
        // of 524,288, six digits give a head of 46 and a body of 524,242, which has six digits,
        // while five digits would give 524,243 and not fit.
        size_t head = head_start.size() + strlen("Content-Length: ") + digits + 4;
        if (total < head) {
            continue;
        }
        std::string n = std::to_string(total - head);
        if (n.size() == digits) {
            return head_start + "Content-Length: " + n + "\r\n\r\n" + std::string(total - head, 'b');
        }
    }
    // No number of digits fits this total; the size checks in the caller then fail on the empty
    // string.
    return "";
}

std::vector<ParseCase> small_cases()
{
    // The cases stay short because each one is run again for every split position.
    // "Content-Length: " with a blank after the colon is bogus, while the bare 15 characters are
    // kept as an ordinary header and give no body. The binary case counts its 46 bytes itself (40
    // of head, 6 of body) because of the NULs, and breaks the literal after \x80 so that the
    // following letter is not read as a further hex digit.
    std::vector<ParseCase> cases = {
        drop("only a line feed", "\n", "sent a bogus request line, dropping."),
        drop("only CR LF", "\r\n", "sent a bogus request line, dropping."),
        drop("a request line without blank", "GET\r\nHost: localhost\r\n\r\n", "sent a bogus request line, dropping."),
        req("line feeds alone", "GET /lf HTTP/1.0\nHost: localhost\nA: b\n\n", "GET", "/lf",
            {"Host: localhost", "A: b"}, ""),
        req("colon with and without blank", "POST /x HTTP/1.0\r\nX:1\r\nX: 1\r\n\r\n", "POST", "/x", {"X:1", "X: 1"},
            ""),
        req("no protocol", "GET /only\r\n\r\n", "GET", "/only", {}, ""),
        req("blank after the uri", "GET /a HTTP/1.0 extra\r\n\r\n", "GET", "/a", {}, ""),
        req("Content-Length 0", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "POST", "/", {"Content-Length: 0"}, ""),
        req("a body", "POST /b HTTP/1.0\r\ncontent-length:5\r\n\r\nhello", "POST", "/b", {"content-length:5"}, "hello"),
        drop("Content-Length x1", "POST / HTTP/1.0\r\nContent-Length: x1\r\n\r\n",
             "sent a bogus Content-Length! Dropping."),
        drop("Content-Length -1", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n",
             "sent a bogus Content-Length! Dropping."),
        drop("Content-Length 1e3", "POST / HTTP/1.0\r\nContent-Length: 1e3\r\n\r\nabc",
             "sent a bogus Content-Length! Dropping."),
        drop("Content-Length 0x10", "POST / HTTP/1.0\r\nContent-Length: 0x10\r\n\r\nabc",
             "sent a bogus Content-Length! Dropping."),
        drop("Content-Length 5abc", "POST / HTTP/1.0\r\nContent-Length: 5abc\r\n\r\nabcde",
             "sent a bogus Content-Length! Dropping."),
        drop("Content-Length blank", "POST / HTTP/1.0\r\nContent-Length: \r\n\r\n",
             "sent a bogus Content-Length! Dropping."),
        drop("Content-Length twice", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nA",
             "sent more than one Content-Length header! Dropping."),
        refuse("Content-Length 600000", "POST / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n", 413, TOO_MUCH_LOG),
        refuse("Content-Length 4294967296", "POST / HTTP/1.0\r\nContent-Length: 4294967296\r\n\r\n", 413,
               TOO_MUCH_LOG),
        refuse("Content-Length past 64 bits",
               "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413, TOO_MUCH_LOG),
        // A body whose length is not given would be cut to nothing.
        refuse("Transfer-Encoding", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
               411, "sent a body without a Content-Length! Answering 411."),
        refuse("Transfer-Encoding and Content-Length",
               "POST / HTTP/1.0\r\ntransfer-encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", 411,
               "sent a body without a Content-Length! Answering 411."),
        req("a 15-character Content-Length line is ignored", "POST / HTTP/1.0\r\nContent-Length:\r\n\r\nignored",
            "POST", "/", {"Content-Length:"}, ""),
        req("NUL and 8-bit body bytes",
            std::string("PUT /bin HTTP/1.0\r\nContent-Length: 6\r\n\r\n\0\xff\x80"
                        "a\0b",
                        46),
            "PUT", "/bin", {"Content-Length: 6"},
            std::string("\0\xff\x80"
                        "a\0b",
                        6)),
        req("bytes past the expected length", "POST /p HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcdef", "POST", "/p",
            {"Content-Length: 3"}, "abc"),
    };
    return cases;
}

TEST_F(HttpServerParse, SmallRequestsSentWholeAndSplitAtEveryByte)
{
    start(false);
    for (const ParseCase &c : small_cases()) {
        SCOPED_TRACE(c.name);
        run(c, {});
        // Covers each place where the request can be torn in two, line ends and numbers included;
        // a request of n bytes makes n - 1 such runs after the whole one.
        for (size_t cut = 1; cut < c.request.size(); cut++) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            run(c, {cut});
            // One failure ends the test, as the remaining splits would mostly repeat it and bury
            // the first message.
            if (HasFatalFailure() || HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(HttpServerParse, SmallRequestsSentAByteATime)
{
    start(false);
    for (const ParseCase &c : small_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> cuts;
        // A cut before each byte but the first makes every piece one byte long; the last byte goes
        // out with the final send in run().
        for (size_t cut = 1; cut < c.request.size(); cut++) {
            cuts.push_back(cut);
        }
        run(c, cuts);
    }
}

TEST_F(HttpServerParse, TheLimitIsTheLargestLegalRequest)
{
    // A request of 512 KiB takes some 500 ticks at 1 KiB a tick: no stall
    // or head limit of the server's, nor the wait below, may run out on a
    // loaded machine (the sanitizers slow each tick too).
    httpserver_set_stall_ms(600000);
    httpserver_set_head_ms(600000);
    start(false);
    const std::string head = "POST /big HTTP/1.0\r\n";
    std::string largest = with_length(HTTPSERVER_MAX_REQUEST, head);
    std::string over = with_length(HTTPSERVER_MAX_REQUEST + 1, head);
    ASSERT_EQ(largest.size(), (size_t)HTTPSERVER_MAX_REQUEST);
    ASSERT_EQ(over.size(), (size_t)HTTPSERVER_MAX_REQUEST + 1);
    // The offset of the first body byte, just past the blank line. The next line takes off the 4
    // bytes of the two line ends again to get the header as the server reports it.
    size_t head_end = largest.find("\r\n\r\n") + 4;
    std::string length_line = largest.substr(head.size(), head_end - head.size() - 4);
    ParseCase ok = req("largest", largest, "POST", "/big", {length_line}, largest.substr(head_end));
    // A head past the limit is answered 413 too, however it grew.
    const char *const head_too_much = "is sending too much data! Answering 413: at most 524288 bytes (512 KiB).";
    // A single header line that never ends, 4,096 bytes of filling past the limit, so the refusal
    // has to come from the size alone and not from a finished head.
    ParseCase no_blank =
        refuse("no blank line within 512 KiB",
               "GET / HTTP/1.0\r\nX: " + std::string(HTTPSERVER_MAX_REQUEST + 4096, 'a'), 413, head_too_much);
    std::string many = "GET / HTTP/1.0\r\n";
    // Each line takes 7 bytes plus its digits, which makes 708,890 bytes for 60,000 lines. The
    // head is thus well past 524,288 through the number of its lines, though none of them is long.
    for (int i = 0; i < 60000; i++) {
        many += "X-" + std::to_string(i) + ": v\r\n";
    }
    ParseCase many_lines = refuse("60,000 header lines", many + "\r\n", 413, head_too_much);
    // The cuts fall after the first byte, within the header name, between the last CR and LF, on
    // either side of the first body byte, in mid-body and before the last byte. The request that
    // is one byte too long has a length of six digits as well, so its head ends at the same offset
    // and the cuts hit the same places.
    const std::vector<std::vector<size_t>> splits = {
        {}, {1}, {head.size() + 3}, {head_end - 1}, {head_end}, {head_end + 1}, {300000}, {largest.size() - 1},
    };
    for (const std::vector<size_t> &cuts : splits) {
        SCOPED_TRACE(cuts.empty() ? "whole" : "split at " + std::to_string(cuts[0]));
        run(ok, cuts);
        run(refuse("one byte more", over, 413, TOO_MUCH_LOG), cuts);
    }
    run(no_blank, {});
    // These two cuts stop one byte short of the limit and one byte past it, so the limit is met
    // once by the second piece and once already by the first.
    run(no_blank, {HTTPSERVER_MAX_REQUEST - 1});
    run(no_blank, {HTTPSERVER_MAX_REQUEST + 1});
    run(many_lines, {});
}

// Order, peers and hosts

TEST_F(HttpServer, RequestsDoneInOneTickComeOldestConnectionFirst)
{
    start(false);
    // Runs with both orders of sending, because the result must follow the order of the
    // connections and not that of the bytes.
    for (bool newest_sends_first : {false, true}) {
        SCOPED_TRACE(newest_sends_first);
        Client a("127.0.0.1", port);
        // Waiting for the log line makes sure that `a` is accepted before `b` exists, which
        // settles which connection is older.
        ASSERT_TRUE(pump_until([&] { return logged("New HTTP connection from 127.0.0.1!"); }, {&a}));
        log.clear();
        Client b("::1", port);
        ASSERT_TRUE(pump_until([&] { return logged("New HTTP connection from ::1!"); }, {&b}));
        if (newest_sends_first) {
            b.send("GET /b HTTP/1.0\r\n\r\n");
            a.send("GET /a HTTP/1.0\r\n\r\n");
        } else {
            a.send("GET /a HTTP/1.0\r\n\r\n");
            b.send("GET /b HTTP/1.0\r\n\r\n");
        }
        // Gives both requests time to reach the server's sockets. The plain tick() after it is
        // deliberate: pump_until() could pick them up in separate ticks, and the order within one
        // tick would go untested.
        usleep(20000);
        tick();
        ASSERT_EQ(requests.size(), 2u) << log_text();
        EXPECT_STREQ(requests[0]->uri, "/a");
        EXPECT_STREQ(requests[0]->peer, "127.0.0.1");
        EXPECT_STREQ(requests[1]->uri, "/b");
        EXPECT_STREQ(requests[1]->peer, "::1");
        // tick() left the links untouched, so they still show the list as the server returned it,
        // ended by a null.
        EXPECT_EQ(requests[0]->next, requests[1]);
        EXPECT_EQ(requests[1]->next, nullptr);
        answer(take_request(), 200, {}, "a");
        answer(take_request(), 200, {}, "b");
        ASSERT_TRUE(pump_until([&] { return a.ended() && b.ended(); }, {&a, &b}));
        EXPECT_EQ(a.received(), response_head(200, {}, 1) + "a");
        EXPECT_EQ(b.received(), response_head(200, {}, 1) + "b");
    }
}

TEST_F(HttpServer, APeerElsewhereIsClosedUnansweredWithOneNotice)
{
    start(false);
    TempDir dir;
    for (int i = 0; i < 3; i++) {
        Program curl({"curl", "-s", "--max-time", "20", "--interface", "127.0.0.2",
                      "http://127.0.0.1:" + std::to_string(port) + "/"},
                     dir / "out");
        ASSERT_TRUE(pump_until([&] { return curl.finished(); }, {}));
        EXPECT_NE(curl.status, 0);
        EXPECT_EQ(curl.output(), "");
    }
    Client raw("127.0.0.1", port, "127.0.0.2");
    raw.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return raw.ended(); }, {&raw}));
    EXPECT_EQ(raw.received(), "");
    EXPECT_TRUE(requests.empty());
    // Three curl runs and the raw client make four connections, each logged in the engine log,
    // while the notice below, which goes through SDL's log, appears once for all of them.
    EXPECT_EQ(count_logged("New HTTP connection from 127.0.0.2!"), 4);
    EXPECT_EQ(sdl_log, (std::vector<std::string>{
                           "Dropping connection from 127.0.0.2, not localhost.\nTo allow for remote http connections, "
                           "set webserver.remote_clients=true in metadata/cvars.txt."}));
    // The same port still serves a local peer.
    EXPECT_EQ(exchange("GET / HTTP/1.0\r\n\r\n", 200, {}, "ok"), response_head(200, {}, 2) + "ok");
}

TEST_F(HttpServer, APeerElsewhereIsServedWhenRemoteClientsAreOn)
{
    // With remote clients on, the same foreign source address gets an answer, and the notice about
    // dropping it must not appear.
    start(true);
    TempDir dir;
    Program curl({"curl", "-s", "-i", "--max-time", "20", "--interface", "127.0.0.2",
                  "http://127.0.0.1:" + std::to_string(port) + "/remote"},
                 dir / "out");
    ASSERT_TRUE(pump_until([&] { return !requests.empty() || curl.finished(); }, {})) << log_text();
    ASSERT_EQ(requests.size(), 1u);
    HttpServerRequest *r = take_request();
    EXPECT_STREQ(r->peer, "127.0.0.2");
    EXPECT_STREQ(r->uri, "/remote");
    answer(r, 200, {}, "yes");
    ASSERT_TRUE(pump_until([&] { return curl.finished(); }, {}));
    EXPECT_EQ(curl.output(), response_head(200, {}, 3) + "yes");
    EXPECT_TRUE(sdl_log.empty());
}

TEST_F(HttpServer, HostHeadersNamingAnotherHostGet403WhileRemoteClientsAreOff)
{
    start(false);
    struct HostCase {
        const char *head;
        bool passes;
    };
    // A request without Host passes, which is what plain HTTP/1.0 clients send. Names match in any
    // case, with blanks and tabs around them and with an optional port, but a colon without
    // digits, a port such as 80x or 123456 and an IPv6 address without brackets fail. One foreign
    // Host among several is enough to refuse, even after a good one.
    const std::vector<HostCase> cases = {
        {"", true},
        {"Host: localhost\r\n", true},
        {"Host: LocalHost:9001\r\n", true},
        {"host:127.0.0.1\r\n", true},
        {"HOST: 127.0.0.1:1 \r\n", true},
        {"Host: [::1]\r\n", true},
        {"Host: [::1]:65535\r\n", true},
        {"Host: \tlocalhost\t\r\n", true},
        {"Host: evil.example\r\n", false},
        {"Host: evil.example:9001\r\n", false},
        {"Host: localhost.evil.example\r\n", false},
        {"Host: localhost:\r\n", false},
        {"Host: localhost:80x\r\n", false},
        {"Host: localhost:123456\r\n", false},
        {"Host: 127.0.0.2\r\n", false},
        {"Host: ::1\r\n", false},
        {"Host:\r\n", false},
        {"Host: localhost\r\nHost: evil.example\r\n", false},
    };
    const std::string forbidden = "This server only answers requests for localhost.\n";
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.head);
        log.clear();
        Client client("127.0.0.1", port);
        client.send(std::string("GET /h HTTP/1.0\r\n") + c.head + "\r\n");
        ASSERT_TRUE(pump_until([&] { return !requests.empty() || client.ended(); }, {&client}));
        if (c.passes) {
            ASSERT_EQ(requests.size(), 1u);
            answer(take_request(), 200, {}, "ok");
            ASSERT_TRUE(pump_until([&] { return client.ended(); }, {&client}));
            EXPECT_EQ(client.received(), response_head(200, {}, 2) + "ok");
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(client.received(), plain_answer(403, forbidden));
            EXPECT_TRUE(logged("127.0.0.1 sent a request for another host, answering 403.")) << log_text();
        }
    }
    // HEAD gets the 403's length without its body.
    Client head("127.0.0.1", port);
    head.send("HEAD / HTTP/1.0\r\nHost: evil.example\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return head.ended(); }, {&head}));
    EXPECT_EQ(head.received(), response_head(403, {PLAIN}, forbidden.size(), false));
}

// Only HTTP's own methods reach the caller, in any case; any other, a long
// one included, is answered 501 at once and logged.
TEST_F(HttpServer, MethodsNoOneAnswersGet501BeforeTheyReachTheCaller)
{
    start(false);
    struct MethodCase {
        std::string method;
        bool passes;
    };
    // The empty method gives a request that begins with a blank, and "GE" and "GETS" show that
    // neither a prefix nor a longer word counts as GET. The 70,000 letters are larger than one
    // tick needs to read, so the method spreads over many reads.
    const std::vector<MethodCase> cases = {
        {"GET", true},      {"get", true},      {"HEAD", true},      {"POST", true},   {"Post", true},
        {"PUT", true},      {"DELETE", true},   {"OPTIONS", true},   {"PATCH", true},  {"BREW", false},
        {"GETS", false},    {"GE", false},      {"", false},         {"G\x01T", false}, {"CONNECT", false},
        {std::string(70000, 'X'), false},       {std::string(300, 'g'), false},
    };
    const std::string not_implemented = "This server does not implement that method.\n";
    for (const MethodCase &c : cases) {
        SCOPED_TRACE(c.method.substr(0, 20));
        // Asks the method check directly as well, so it and the server's answer over the socket
        // are held to the same list.
        EXPECT_EQ(httpserver_method_known(c.method.c_str()), c.passes);
        log.clear();
        Client client("127.0.0.1", port);
        client.send(c.method + " /m HTTP/1.0\r\nHost: localhost\r\n\r\n");
        ASSERT_TRUE(pump_until([&] { return !requests.empty() || client.ended(); }, {&client}, 30000));
        if (c.passes) {
            ASSERT_EQ(requests.size(), 1u);
            answer(take_request(), 200, {}, "ok");
            ASSERT_TRUE(pump_until([&] { return client.ended(); }, {&client}));
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(client.received(), plain_answer(501, not_implemented));
            // The log line gives the method's length and not its bytes, so 70,000 letters or a
            // control character do not end up in the log.
            EXPECT_TRUE(logged("127.0.0.1 sent a request with a method this server does not know (" +
                               std::to_string(c.method.size()) + " bytes), answering 501."))
                << log_text();
        }
    }
}

TEST_F(HttpServer, AnyHostPassesWhenRemoteClientsAreOn)
{
    start(true);
    // A foreign name that gets a 403 in loopback mode is an ordinary request here.
    EXPECT_EQ(exchange("GET / HTTP/1.0\r\nHost: evil.example\r\n\r\n", 200, {}, "ok"),
              response_head(200, {}, 2) + "ok");
}

// Limits and accept errors

TEST_F(HttpServer, PastTheConnectionCapTheLongestWaitingHeadGivesWay)
{
    start(false);
    std::vector<Client *> clients;
    // Goes three past the cap. Each client is accepted before the next one is made, so the index
    // in `clients` is also the order in which the connections have waited.
    for (int i = 0; i < HTTPSERVER_MAX_CONNECTIONS + 3; i++) {
        clients.push_back(new Client("127.0.0.1", port));
        size_t want = (size_t)i + 1;
        ASSERT_TRUE(pump_until([&] { return (size_t)count_logged("New HTTP connection from 127.0.0.1!") == want; },
                               {clients.back()}));
        // The second one has sent a whole head: it is never the one to go.
        if (i == 1) {
            clients[1]->send("GET /held HTTP/1.0\r\n\r\n");
            ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, clients));
        }
    }
    // Pumps all clients, since the loop above moved mostly the newest one and the closed ones have
    // yet to notice their end.
    pump_for(100, clients);
    const std::string gave_way =
        "Already 128 connections, closing the one from 127.0.0.1 that has waited longest for its request head.";
    EXPECT_EQ(count_logged(gave_way), 3) << log_text();
    EXPECT_EQ(level_of(gave_way), LOG_LEVEL_ERROR);
    // The oldest headless ones, 0, 2 and 3, went, unanswered.
    for (size_t i = 0; i < clients.size(); i++) {
        EXPECT_EQ(clients[i]->ended(), i == 0 || i == 2 || i == 3) << i;
        EXPECT_EQ(clients[i]->received(), "");
    }
    // The newest is served.
    clients.back()->send("GET /newest HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return requests.size() == 2; }, clients));
    EXPECT_STREQ(requests.back()->uri, "/newest");
    // The newest request is answered out of order, from the back. The pop has to follow, because
    // answer() has freed the request and TearDown would free it again if the pointer stayed in the
    // queue.
    answer(requests.back(), 200, {}, "n");
    requests.pop_back();
    ASSERT_TRUE(pump_until([&] { return clients.back()->ended(); }, clients));
    EXPECT_EQ(clients.back()->received(), response_head(200, {}, 1) + "n");
    answer(take_request(), 200, {}, "h");
    ASSERT_TRUE(pump_until([&] { return clients[1]->ended(); }, clients));
    EXPECT_EQ(clients[1]->received(), response_head(200, {}, 1) + "h");
    for (Client *c : clients) {
        delete c;
    }
}

TEST_F(HttpServer, PastTheConnectionCapWithEveryHeadInANewConnectionIsClosedAtOnce)
{
    start(false);
    std::vector<Client *> clients;
    for (int i = 0; i < HTTPSERVER_MAX_CONNECTIONS; i++) {
        clients.push_back(new Client("127.0.0.1", port));
        clients.back()->send("GET /" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
        size_t want = (size_t)i + 1;
        // Waits until the request has come out of the server, so that this connection has its
        // whole head in before the next is made. None of the 128 is then left waiting for a head,
        // and none can give way.
        ASSERT_TRUE(pump_until([&] { return requests.size() == want; }, {clients.back()})) << log_text();
    }
    Client late("127.0.0.1", port);
    ASSERT_TRUE(pump_until([&] { return late.ended(); }, {&late}));
    const std::string limit = "Already 128 connections, closing the new one from 127.0.0.1.";
    EXPECT_EQ(count_logged(limit), 1) << log_text();
    EXPECT_EQ(level_of(limit), LOG_LEVEL_ERROR);
    EXPECT_EQ(late.received(), "");
    // Answered connections finish; a new one is taken again.
    while (HttpServerRequest *r = take_request()) {
        answer(r, 200, {}, "1");
    }
    ASSERT_TRUE(pump_until([&] { return clients[0]->ended(); }, clients));
    pump_for(50, clients);
    EXPECT_EQ(exchange("GET /next HTTP/1.0\r\n\r\n", 200, {}, "n"), response_head(200, {}, 1) + "n");
    for (Client *c : clients) {
        delete c;
    }
}

// Past the cap with every connection in its body: the oldest body that
// arrives slower than the least rate gives way, never one whose bytes are
// there (read or waiting in its socket), nor one within its grace.
TEST_F(HttpServer, PastTheConnectionCapTheOldestSlowBodyGivesWay)
{
    start(false);
    // 500,000 bytes stay under the request limit, so these connections are accepted as normal and
    // simply remain unfinished: nobody sends the full body.
    const std::string head = "POST /b HTTP/1.0\r\nContent-Length: 500000\r\n\r\n";
    std::vector<Client *> clients;
    for (int i = 0; i < HTTPSERVER_MAX_CONNECTIONS; i++) {
        clients.push_back(new Client("127.0.0.1", port));
        // The first sends most of its body at once: it is not slow.
        clients.back()->send(head + std::string(i == 0 ? 400000 : 1, 'b'));
        size_t want = (size_t)i + 1;
        ASSERT_TRUE(pump_until([&] { return (size_t)count_logged("New HTTP connection from 127.0.0.1!") == want; },
                               {clients.back()}));
    }
    const std::string gave_way = "Already 128 connections, closing the oldest one whose request body arrives slower "
                                 "than 1024 bytes a second, from 127.0.0.1.";
    // Lets the grace of all the connections run out. By then one byte is far below 1,024 a second,
    // while the 400,000 bytes of the first client would cover that rate for about 390 seconds.
    pump_for(HTTPSERVER_RATE_GRACE_MS + 500, clients);
    // In the first round the real request is one connection too many and client 1 goes. The
    // request then leaves too, which makes 127, so the second round adds a newcomer to reach 128
    // again before the next real request pushes out client 2. The newcomer is slow as well but
    // still within its grace.
    for (int round = 0; round < 2; round++) {
        if (round > 0) {
            // Back to the cap: a slow newcomer, within its grace.
            int seen = count_logged("New HTTP connection from 127.0.0.1!");
            clients.push_back(new Client("127.0.0.1", port));
            clients.back()->send(head + "b");
            ASSERT_TRUE(pump_until([&] { return count_logged("New HTTP connection from 127.0.0.1!") > seen; },
                                   clients));
        }
        Client real("127.0.0.1", port);
        real.send("GET /real HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&real})) << log_text();
        EXPECT_STREQ(requests.front()->uri, "/real");
        answer(take_request(), 200, {}, "r");
        ASSERT_TRUE(pump_until([&] { return real.ended(); }, {&real}));
        EXPECT_EQ(real.received(), response_head(200, {}, 1) + "r");
        EXPECT_EQ(count_logged(gave_way), round + 1) << log_text();
        EXPECT_EQ(level_of(gave_way), LOG_LEVEL_ERROR);
        pump_for(50, clients);
        // The oldest slow ones, 1 then 2, went; the fast one stays.
        for (size_t i = 0; i < clients.size(); i++) {
            // The range grows by one each round: just index 1 in round 0, then 1 and 2. The first
            // client and the newcomer at the end of the list must still be connected.
            EXPECT_EQ(clients[i]->ended(), i >= 1 && i <= (size_t)round + 1) << i;
        }
    }
    for (Client *c : clients) {
        delete c;
    }
}

TEST_F(HttpServer, OutOfDescriptorsInAcceptKeepsTheListener)
{
    start(false);
    Client c("127.0.0.1", port);
    c.send("GET /late HTTP/1.0\r\n\r\n");
    // The kernel finishes the handshake and queues the connection without the server's help, so it
    // is waiting when the ticks below try to accept it.
    usleep(20000);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The lowest free descriptor number becomes the limit: nothing new opens.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    // Descriptor numbers must be below the limit, so with a lowest free number of 9, for example,
    // 0 to 8 go on working and opening a ninth fails. Just the soft limit changes; the hard one is
    // kept from `saved`, so the old value can be set again without privileges.
    tight.rlim_cur = (rlim_t)lowest;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Three ticks on two listeners give the six log lines expected below. The listener without a
    // waiting client reports it too, as Linux reserves the new descriptor number before it looks
    // for a connection.
    for (int i = 0; i < 3; i++) {
        tick();
    }
    // Put back before the checks, so that the connection can be accepted by the later ticks: it
    // must still be in the queue and its request must arrive.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // Both listeners, every tick.
    EXPECT_EQ(count_logged("accept() is out of resources, trying again next tick. (Too many open files)"), 6)
        << log_text();
    EXPECT_TRUE(requests.empty());
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&c}));
    EXPECT_STREQ(requests.front()->uri, "/late");
    EXPECT_EQ(listening_addresses(port).size(), 2u);
}

// Stalls and peers leaving (the limit lowered)

TEST_F(HttpServer, SilentAndNonReadingClientsAreDroppedAfterTheLimit)
{
    httpserver_set_stall_ms(400);
    start(false);
    const std::string stalled = "127.0.0.1 appears to have stalled out, dropping.";
    Client silent("127.0.0.1", port);
    Client partial("127.0.0.1", port);
    // One client sends nothing at all and this one stops in the middle of its head; both count as
    // stalled and give the same log line, hence the 2 below.
    partial.send("GET / HTTP/1.0\r\n");
    Uint32 started = SDL_GetTicks();
    ASSERT_TRUE(pump_until([&] { return silent.ended() && partial.ended(); }, {&silent, &partial}));
    // The 10 ms below the limit leave room for the rounding of the millisecond clock.
    EXPECT_GE(SDL_GetTicks() - started, 390u);
    EXPECT_EQ(count_logged(stalled), 2) << log_text();
    EXPECT_EQ(silent.received(), "");

    // A client that never reads: the answer stops fitting in its socket.
    Client deaf("127.0.0.1", port, nullptr, 4096);
    // The small receive buffer and the missing reads block the way to the client. An answer of 32
    // MiB is more than the sockets on both sides hold, so the server is left with bytes it cannot
    // write, and the limit must apply to writing as it does to reading.
    deaf.reading = false;
    deaf.send("GET /big HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&deaf}));
    std::string body(32 * 1024 * 1024, 'd');
    answer(take_request(), 200, {}, body);
    ASSERT_TRUE(pump_until([&] { return count_logged(stalled) == 3; }, {&deaf})) << log_text();
}

TEST_F(HttpServer, ATricklingClientWellInsideTheLimitIsKeptOnTheWallClock)
{
    // A byte every 300 ms against a 1.5 s stall limit: the request as a whole
    // takes longer than the limit, each gap a fifth of it, so a loaded
    // machine that stretches a gap does not reach it.
    httpserver_set_stall_ms(1500);
    start(false);
    Client c("127.0.0.1", port);
    // Eight bytes at 300 ms each take 2.4 seconds, more than the 1.5 second limit. The request
    // gets through only if each byte starts the stall time afresh.
    const std::string request = "GET /t\n\n";
    for (char ch : request) {
        c.send(std::string(1, ch));
        pump_for(300, {&c});
        ASSERT_FALSE(c.ended()) << log_text();
    }
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&c}));
    EXPECT_STREQ(requests.front()->uri, "/t");
}

// The head limit counts from the accept, whatever progress the peer makes;
// a body may take longer.
TEST_F(HttpServer, AHeadNotInWithinTheHeadLimitIsDroppedWhileTrickling)
{
    httpserver_set_head_ms(700);
    start(false);
    const std::string dropped = "127.0.0.1 did not send its request head within 700 ms, dropping.";
    Client trickle("127.0.0.1", port);
    Client body("127.0.0.1", port);
    // This head is complete at once and just the body is late, so the connection must outlive the
    // head limit that ends the other one.
    body.send("POST /b HTTP/1.0\r\nContent-Length: 4\r\n\r\nbo");
    Uint32 started = SDL_GetTicks();
    // 123 bytes at 50 ms each would take over 6 seconds, so the limit of 700 ms strikes after some
    // 14 bytes, long before the head could end. Each gap is short, so it is not the stall limit
    // that closes the connection.
    const std::string head = "GET /slow HTTP/1.0\r\nX: " + std::string(100, 'x');
    for (size_t i = 0; i < head.size() && !trickle.ended(); i++) {
        trickle.send(std::string(1, head[i]));
        pump_for(50, {&trickle, &body});
    }
    EXPECT_TRUE(trickle.ended()) << log_text();
    EXPECT_GE(SDL_GetTicks() - started, 690u);
    EXPECT_EQ(trickle.received(), "");
    EXPECT_EQ(count_logged(dropped), 1) << log_text();
    EXPECT_EQ(level_of(dropped), LOG_LEVEL_ERROR);
    EXPECT_FALSE(body.ended()) << log_text();
    body.send("dy");
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&body})) << log_text();
    EXPECT_EQ(std::string(requests.front()->body), "body");
}

TEST_F(HttpServer, ARequestWaitingForRubyIsNeverDropped)
{
    httpserver_set_stall_ms(200);
    start(false);
    Client c("127.0.0.1", port);
    c.send("GET /wait HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&c}));
    // Waits five times the stall limit while the answer is outstanding. The delay is the caller's
    // and not the peer's, so the limit must not count it.
    pump_for(1000, {&c});
    EXPECT_FALSE(c.ended()) << log_text();
    answer(take_request(), 200, {}, "late");
    ASSERT_TRUE(pump_until([&] { return c.ended(); }, {&c}));
    EXPECT_EQ(c.received(), response_head(200, {}, 4) + "late");
}

TEST_F(HttpServer, APeerLeavingInAnyStateHarmsNothing)
{
    start(false);
    // Client and server share this process, so the count covers both ends of a connection. Coming
    // back to this number shows that the server has closed its socket after the peer left.
    int baseline = open_descriptors();
    struct LeaveCase {
        const char *name;
        std::string sent;
        // 2: leaves while the request waits; 3: while the answer is written.
        int state;
        bool reset;
        const char *logged;
    };
    // States 0 and 1 leave while the request is still being read, in the head or in the body. A
    // null `logged` means the log is not checked for that case.
    const std::vector<LeaveCase> cases = {
        {"reading the head", "GET / HT", 0, false, "127.0.0.1 appears to have dropped us."},
        {"reading the head, reset", "GET / HT", 0, true, nullptr},
        {"reading the body", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc", 1, false,
         "127.0.0.1 appears to have dropped us."},
        {"waiting for Ruby", "GET / HTTP/1.0\r\n\r\n", 2, false, nullptr},
        {"waiting for Ruby, reset", "GET / HTTP/1.0\r\n\r\n", 2, true, nullptr},
        {"writing, reset", "GET / HTTP/1.0\r\n\r\n", 3, true, nullptr},
    };
    for (const LeaveCase &lc : cases) {
        SCOPED_TRACE(lc.name);
        log.clear();
        {
            // The inner block ends the client's life before the descriptors are counted. Its small
            // receive buffer keeps the large answer of state 3 from fitting into the sockets.
            Client c("127.0.0.1", port, nullptr, 4096);
            c.send(lc.sent);
            if (lc.state < 2) {
                pump_for(30, {&c});
                c.close_now(lc.reset);
            } else {
                ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&c}));
                HttpServerRequest *r = take_request();
                if (lc.state == 2) {
                    c.close_now(lc.reset);
                    // Lets the end or reset reach the server's socket before the answer is given,
                    // so that the write meets a peer that is already gone. A SIGPIPE from it would
                    // end the test program.
                    usleep(10000);
                    answer(r, 200, {}, std::string(1024 * 1024, 'x'));
                } else {
                    // 16 MiB cannot be written in one go to a client that has stopped reading, so
                    // after the 30 ms of pumping the server is still in the middle of its answer
                    // when the reset comes.
                    answer(r, 200, {}, std::string(16 * 1024 * 1024, 'x'));
                    c.reading = false;
                    pump_for(30, {&c});
                    c.close_now(lc.reset);
                }
            }
        }
        ASSERT_TRUE(pump_until([&] { return open_descriptors() == baseline; }, {})) << log_text();
        if (lc.logged) {
            EXPECT_TRUE(logged(lc.logged)) << log_text();
        }
        // Still serving.
        EXPECT_EQ(exchange("GET / HTTP/1.0\r\n\r\n", 200, {}, "ok"), response_head(200, {}, 2) + "ok");
        ASSERT_TRUE(pump_until([&] { return open_descriptors() == baseline; }, {}));
    }
}

// Quit

TEST_F(HttpServer, QuitAnswersWaitingRequests503AndClosesTheRest)
{
    start(false);
    Client held("127.0.0.1", port);
    held.send("GET /held HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&held}));
    HttpServerRequest *kept = take_request();
    Client unseen("::1", port);
    Client partial("127.0.0.1", port);
    ASSERT_TRUE(pump_until(
        [&] {
            return count_logged("New HTTP connection from 127.0.0.1!") == 2 &&
                   count_logged("New HTTP connection from ::1!") == 1;
        },
        {&unseen, &partial}));
    partial.send("GET /part");
    // Complete, but no tick has read it yet.
    unseen.send("GET /unseen HTTP/1.0\r\n\r\n");
    usleep(20000);

    // With connections still open the quit takes time to deal with them, but must stay bounded:
    // about 300 ms at least and under a second. The next test holds a quit without connections to
    // less than 100 ms.
    Uint32 started = SDL_GetTicks();
    httpserver_quit();
    Uint32 took = SDL_GetTicks() - started;
    EXPECT_GE(took, 290u);
    EXPECT_LT(took, 1000u);
    EXPECT_FALSE(httpserver_is_running());
    EXPECT_TRUE(listening_addresses(port).empty());

    const std::string sorry = plain_answer(503, "This server is shutting down, sorry.\n");
    for (Client *c : {&held, &unseen, &partial}) {
        // There is no server left to tick, so just the clients are pumped, up to 200 times a
        // millisecond apart, to collect what the quit had already written.
        for (int i = 0; i < 200 && !c->ended(); i++) {
            c->pump();
            usleep(1000);
        }
        EXPECT_TRUE(c->ended());
    }
    EXPECT_EQ(held.received(), sorry);
    EXPECT_EQ(unseen.received(), sorry);
    // A request that was not complete gets no 503, only the close.
    EXPECT_EQ(partial.received(), "");

    // Ruby's handle outlived its connection: answering it does nothing.
    EXPECT_EQ(kept->connection, nullptr);
    httpserver_respond(kept->connection, 200, nullptr, 0, "x", 1);
    httpserver_request_free(kept);
}

TEST_F(HttpServer, QuitWithNothingPendingReturnsAtOnce)
{
    start(false);
    Uint32 started = SDL_GetTicks();
    httpserver_quit();
    EXPECT_LT(SDL_GetTicks() - started, 100u);
}

TEST_F(HttpServer, ARestartLetsGoOfHeldRequests)
{
    start(false);
    Client c("127.0.0.1", port);
    c.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); }, {&c}));
    HttpServerRequest *kept = take_request();
    // Starting while a server is running must first end the old one: the held request loses its
    // connection and its client gets the 503 of a quit. The same port is then bound again at once.
    start(false);
    EXPECT_EQ(kept->connection, nullptr);
    httpserver_request_free(kept);
    for (int i = 0; i < 200 && !c.ended(); i++) {
        c.pump();
        usleep(1000);
    }
    EXPECT_EQ(c.received(), plain_answer(503, "This server is shutting down, sorry.\n"));
    EXPECT_EQ(exchange("GET / HTTP/1.0\r\n\r\n", 200, {}, "again"), response_head(200, {}, 5) + "again");
}

// Local address

struct FakeInterface {
    // A null name or address stands for an entry that lacks it, the word "packet" for an entry
    // that is not an IP address, and `scope` matters for IPv6 addresses alone.
    const char *name;
    const char *address;
    uint32_t scope;
};

// A hand-made interface list, as getifaddrs gives one.
class InterfaceList
{
  public:
    explicit InterfaceList(const std::vector<FakeInterface> &list)
    {
        // Both vectors get their full size before any pointer is taken: the nodes point at each
        // other and into addrs_, and growing a vector later would move the elements and leave
        // those pointers dangling.
        nodes_.resize(list.size());
        addrs_.resize(list.size());
        for (size_t i = 0; i < list.size(); i++) {
            ifaddrs &n = nodes_[i];
            memset(&n, 0, sizeof n);
            // The node borrows the name, so the string must outlive the list; the tests pass
            // literals. The cast is needed because ifaddrs declares the field without const.
            n.ifa_name = (char *)list[i].name;
            if (list[i].address) {
                sockaddr_storage &a = addrs_[i];
                memset(&a, 0, sizeof a);
                if (strcmp(list[i].address, "packet") == 0) {
                    a.ss_family = AF_PACKET;
                } else {
                    make_address(list[i].address, 0, &a);
                    if (a.ss_family == AF_INET6) {
                        ((sockaddr_in6 *)&a)->sin6_scope_id = list[i].scope;
                    }
                }
                n.ifa_addr = (sockaddr *)&a;
            }
            n.ifa_next = i + 1 < list.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    const ifaddrs *head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

  private:
    std::vector<ifaddrs> nodes_;
    std::vector<sockaddr_storage> addrs_;
};

TEST(NetworkLocalAddress, ChoosesOverTheInterfaceList)
{
    struct Case {
        const char *name;
        std::vector<FakeInterface> list;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, nullptr},
        {"only lo", {{"lo", "127.0.0.1", 0}, {"lo", "::1", 0}, {"lo", "packet", 0}}, nullptr},
        {"IPv4 and IPv6 give the IPv4",
         {{"lo", "127.0.0.1", 0}, {"eth0", "fd00::2", 0}, {"eth0", "10.1.2.3", 0}, {"eth1", "10.9.9.9", 0}},
         "10.1.2.3"},
        {"IPv6 alone, with its scope",
         {{"lo", "::1", 0}, {"eth0", "packet", 0}, {"eth0", "fe80::1", 77}},
         "fe80::1%77"},
        {"a 127. address elsewhere is loopback too", {{"dummy0", "127.0.0.5", 0}, {"eth0", "fd00::3", 0}}, "fd00::3"},
        {"::1 elsewhere is loopback too", {{"eth0", "::1", 0}}, nullptr},
        {"lo is only the exact name", {{"lo0", "10.0.0.7", 0}}, "10.0.0.7"},
        {"no name or no address",
         {{nullptr, "10.0.0.1", 0}, {"eth0", nullptr, 0}, {"eth1", "10.0.0.2", 0}},
         "10.0.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceList list(c.list);
        char buffer[64];
        // Filled with a letter so that the comparison with "" proves the function wrote the empty
        // string itself when it found nothing.
        memset(buffer, 'x', sizeof buffer);
        bool found = network_choose_local_address(list.head(), buffer, sizeof buffer);
        EXPECT_EQ(found, c.expected != nullptr);
        EXPECT_STREQ(buffer, c.expected ? c.expected : "");
    }
}

TEST(NetworkLocalAddress, ASmallBufferGivesFalse)
{
    InterfaceList list({{"eth0", "10.1.2.3", 0}});
    char buffer[16];
    EXPECT_TRUE(network_choose_local_address(list.head(), buffer, 9));
    EXPECT_STREQ(buffer, "10.1.2.3");
    EXPECT_FALSE(network_choose_local_address(list.head(), buffer, 8));
    // With a size of 0 there is no room even for the NUL, so the marker letter has to survive both
    // functions.
    buffer[0] = 'x';
    EXPECT_FALSE(network_choose_local_address(list.head(), buffer, 0));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_FALSE(network_get_local_address(buffer, 0));
    EXPECT_EQ(buffer[0], 'x');
}

TEST(NetworkLocalAddress, TheRealCallAnswersFalseOrANonLoopbackAddress)
{
    char buffer[1100];
    if (!network_get_local_address(buffer, sizeof buffer)) {
        EXPECT_STREQ(buffer, "");
        return;
    }
    std::string text = buffer;
    // Cuts off a scope such as %77, which inet_pton does not accept. Without a percent sign,
    // find() gives npos and the whole text is kept.
    std::string bare = text.substr(0, text.find('%'));
    in6_addr v6;
    in_addr v4;
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
        // The search is bound to position 0, so this rejects addresses that begin with 127. and
        // not those that merely contain it.
        EXPECT_NE(text.rfind("127.", 0), 0u) << text;
    } else {
        ASSERT_EQ(inet_pton(AF_INET6, bare.c_str(), &v6), 1) << text;
        EXPECT_FALSE(IN6_IS_ADDR_LOOPBACK(&v6)) << text;
    }
}

// Head scan and cutting over a buffer

TEST(HttpServerHeadScan, PiecesGiveTheSameResultAsTheWhole)
{
    // The heads mix finished, bogus, doubled and oversized ones. The length 524270 is below the
    // limit by itself, but with its 29-byte head the request comes to 524,299 bytes, more than
    // 524,288.
    const std::vector<std::string> heads = {
        "GET / HTTP/1.0\r\n\r\n",
        "\n",
        "\r\n",
        "POST / HTTP/1.0\nContent-Length: 12\n\n",
        "A\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\n",
        "A\r\nContent-Length: q\r\n\r\n",
        "A\r\nContent-Length: 524270\r\n\r\n",
        "A\r\n\r\r\n\r\n",
    };
    for (const std::string &h : heads) {
        SCOPED_TRACE(h);
        // A zeroed struct is the state before the first byte; each sequence of calls over one
        // buffer needs its own.
        httpserver_head_scan whole = {};
        uint32_t lines = 99, expected = 99;
        httpserver_head_result r = httpserver_head_scan_run(&whole, h.data(), (uint32_t)h.size(), &lines, &expected);
        for (size_t cut = 0; cut <= h.size(); cut++) {
            httpserver_head_scan scan = {};
            uint32_t l2 = 99, e2 = 99;
            httpserver_head_result first = httpserver_head_scan_run(&scan, h.data(), (uint32_t)cut, &l2, &e2);
            // The second call gets the buffer from its start again, not just the new bytes, along
            // with the state of the first call. A result other than MORE is final, so in that case
            // there is no second call and the first verdict has to match.
            httpserver_head_result second =
                first == HTTPSERVER_HEAD_MORE ? httpserver_head_scan_run(&scan, h.data(), (uint32_t)h.size(), &l2, &e2)
                                              : first;
            EXPECT_EQ(second, r) << cut;
            // The line count and the expected length are compared for a finished head alone, as
            // the other results are judged by their code.
            if (r == HTTPSERVER_HEAD_DONE) {
                EXPECT_EQ(l2, lines);
                EXPECT_EQ(e2, expected);
            }
        }
    }
}

TEST(HttpServerHeadScan, ExpectedLengthsAndLineCounts)
{
    struct Case {
        std::string head;
        httpserver_head_result result;
        uint32_t lines;
        uint32_t expected;
    };
    // `expected` is head and body together and `lines` includes the request line: "GET /" with
    // Content-Length 10 has a head of 26 bytes, which gives 36 bytes and 2 lines. The first fault
    // met decides: a bad number before a second header is BOGUS_LENGTH, while a good one followed
    // by another header is TWO_LENGTHS, whatever the second says.
    const std::vector<Case> cases = {
        {"\n", HTTPSERVER_HEAD_DONE, 0, 1},
        {"\r\n", HTTPSERVER_HEAD_DONE, 0, 2},
        {"GET / HTTP/1.0\r\nA: b\r\n\r\n", HTTPSERVER_HEAD_DONE, 2, 24},
        {"GET /\n\n", HTTPSERVER_HEAD_DONE, 1, 7},
        {"GET /\nContent-Length: 10\n\n", HTTPSERVER_HEAD_DONE, 2, 36},
        {"GET /\nContent-Length:  \t7 \t\n\n", HTTPSERVER_HEAD_DONE, 2, 36},
        // Junk after the digits is refused, not read as its leading digits.
        {"GET /\nContent-Length:  \t7 junk\n\n", HTTPSERVER_HEAD_BOGUS_LENGTH, 0, 0},
        {"GET /\nContent-Length: 1e3\n\n", HTTPSERVER_HEAD_BOGUS_LENGTH, 0, 0},
        {"GET /\nContent-Length: 0x10\n\n", HTTPSERVER_HEAD_BOGUS_LENGTH, 0, 0},
        {"GET /\nContent-Length: 5abc\n\n", HTTPSERVER_HEAD_BOGUS_LENGTH, 0, 0},
        {"GET /\nContent-Length: 5 5\n\n", HTTPSERVER_HEAD_BOGUS_LENGTH, 0, 0},
        {"GET /\nContent-Length: +5\n\n", HTTPSERVER_HEAD_BOGUS_LENGTH, 0, 0},
        {"GET /\nContent-Length: 524288\n\n", HTTPSERVER_HEAD_TOO_MUCH, 0, 0},
        {"GET /\nContent-Length: 4294967296\n\n", HTTPSERVER_HEAD_TOO_MUCH, 0, 0},
        {"GET /\nContent-Length: q\nContent-Length: 1\n\n", HTTPSERVER_HEAD_BOGUS_LENGTH, 0, 0},
        {"GET /\nContent-Length: 1\nContent-Length: q\n\n", HTTPSERVER_HEAD_TWO_LENGTHS, 0, 0},
        {"GET /\nContent-Length: 1\n", HTTPSERVER_HEAD_MORE, 0, 0},
        {"POST /\nTransfer-Encoding: chunked\n\n", HTTPSERVER_HEAD_NO_LENGTH, 0, 0},
        {"POST /\nTRANSFER-ENCODING:gzip\nContent-Length: 1\n\n", HTTPSERVER_HEAD_NO_LENGTH, 0, 0},
        // Only a whole header name counts.
        {"POST /\nTransfer-Encodin: x\n\n", HTTPSERVER_HEAD_DONE, 2, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        httpserver_head_scan scan = {};
        // Both start at 0, the value the table lists for each head that is not done, so a scan
        // that stops early must not leave other numbers there.
        uint32_t lines = 0, expected = 0;
        EXPECT_EQ(httpserver_head_scan_run(&scan, c.head.data(), (uint32_t)c.head.size(), &lines, &expected), c.result);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(expected, c.expected);
    }
}

} // namespace

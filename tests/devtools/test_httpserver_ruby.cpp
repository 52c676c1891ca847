// The developer HTTP server's requests in Ruby: the delivery of completed
// requests to a booted VM (header Hash, body bytes, the tick-count rule and
// the requests it holds back), FWX::Runtime::HTTPRequest and its answers,
// the FFI::Misc natives and their argument checks, handles left stale by a
// quit, a restart or a reboot; then the real executable on a fixture game,
// driven over loopback by raw clients and curl: answers byte for byte, the
// 1,800-tick rejection, quit and reboot with requests pending, the game's
// random numbers, when the server does not start, and a load of bad clients
// under a small descriptor limit.

#include "devtools/httpserver.h"
#include "devtools/httpserver_cvars.h"
#include "devtools/httpserver_ffi.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/game_state.h"
#include "support/e2e.h"
#include "support/live_game.h"
#include "support/net_process.h"
#include "support/engine_text.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"
#include "version.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace
{

// A socket connected (or connecting, when `blocking` is false) to
// `address`:`port`; -1 when that failed at once.
int connect_to(const char *address, uint16_t port, bool blocking = true)
{
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    sockaddr_in *v4 = (sockaddr_in *)&ss;
    sockaddr_in6 *v6 = (sockaddr_in6 *)&ss;
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
    } else {
        inet_pton(AF_INET6, address, &v6->sin6_addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
    }
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, (sockaddr *)&ss, len) != 0 && !(errno == EINPROGRESS && !blocking)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

// Reads what arrives on `fd` until the peer closes, `pump` running between
// reads (the in-process server only moves when ticked), for at most
// `seconds`.
std::string read_until_close(int fd, double seconds, const std::function<void()> &pump = nullptr)
{
    std::string got;
    double deadline = now_seconds() + seconds;
    while (now_seconds() < deadline) {
        if (pump) {
            pump();
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, pump ? 5 : 50) <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, (size_t)n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

// Whatever is waiting on `fd` now, without blocking.
std::string read_now(int fd)
{
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        got.append(buf, (size_t)n);
    }
    return got;
}

std::string expected_response(int status, const char *reason, const std::string &body,
                              const std::string &type = "Content-Type: text/html; charset=utf-8",
                              const std::vector<std::string> &after = {})
{
    std::string r = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    r += std::string("Server: fenwhistle-httpd/") + FWH_SOURCE_REVISION + "\r\n";
    if (!type.empty()) {
        r += type + "\r\n";
    }
    r += "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const std::string &line : after) {
        r += line + "\r\n";
    }
    return r + "\r\n" + body;
}

const std::string PLAIN_UTF8 = "Content-Type: text/plain; charset=utf-8";

// An answer whose caller gave the plain-text type: after the fixed lines.
std::string plain_response(int status, const char *reason, const std::string &body)
{
    return expected_response(status, reason, body, "", {PLAIN_UTF8});
}
const std::string SHUTDOWN_BODY = "This server is shutting down, sorry.\n";
const std::string REJECTED_BODY = "This request was rejected, sorry.\n";

// In the VM

// A booted VM with the server started through its native, and the tick's
// delivery step run by hand. The global tick counts only grow over the
// process, as they would in one run.
class HttpRuby : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(log_init(), 1);
        register_httpserver_cvars();
        port_ = free_port();
        ASSERT_NE(port_, 0);
        vm_ = std::make_unique<RubyVm>();
        ASSERT_EQ(vm_->eval("def reqs; $fwx.instance_variable_get(:@http_requests); end; "
                            "$fwx.ffi_misc.httpserver_init(" +
                            std::to_string(port_) + ", false)"),
                  "true");
        ASSERT_TRUE(httpserver_is_running());
    }
    void TearDown() override
    {
        for (int fd : fds_) {
            close(fd);
        }
        httpserver_quit();
        vm_.reset();
        log_quit_quietly();
    }

    // One tick's server step and delivery, at the next global tick count
    // (or at `count`).
    void pump() { pump_at(++next_count_); }
    void pump_at(int32_t count) { httpserver_deliver(game.mrb, game.runtime, httpserver_tick(), count); }
    // Ticks until Ruby holds `n` requests (at most 200 ticks).
    bool pump_until(int n)
    {
        for (int i = 0; i < 200; i++) {
            pump();
            if (vm_->eval("reqs.length") == std::to_string(n)) {
                return true;
            }
            SDL_Delay(2);
        }
        return false;
    }
    // A client that sent `request`, closed with the fixture.
    int send_request(const std::string &request, const char *address = "127.0.0.1")
    {
        int fd = connect_to(address, port_);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(send_all(fd, request));
        fds_.push_back(fd);
        return fd;
    }
    std::string answer_of(int fd) { return read_until_close(fd, 10, [this] { pump(); }); }

    std::unique_ptr<RubyVm> vm_;
    uint16_t port_ = 0;
    std::vector<int> fds_;
    static int32_t next_count_;
};

int32_t HttpRuby::next_count_ = 100;

TEST_F(HttpRuby, DeliversHeadersAsAHashAndTheBodyByteForByte)
{
    std::string body("\0\xff\r\nab\0", 7);
    int fd = send_request("POST /p?q=1 HTTP/1.0\r\nX:1\r\nx-Case: A\r\nDup: first\r\nDup: \t second\r\n"
                          "NoColon\r\nEmpty:\r\nContent-Length: 7\r\n\r\n" +
                          body);
    ASSERT_TRUE(pump_until(1));
    expect_ruby(*vm_, {
                          {"r = reqs[0]; [r.class, r.method, r.uri, r.address]",
                           "[FWX::Runtime::HTTPRequest, \"POST\", \"/p?q=1\", \"127.0.0.1\"]"},
                          {"reqs[0].headers",
                           "{\"X\"=>\"1\", \"x-Case\"=>\"A\", \"Dup\"=>\"second\", \"NoColon\"=>\"\", "
                           "\"Empty\"=>\"\", \"Content-Length\"=>\"7\"}"},
                          {"reqs[0].raw_body.bytes", "[0, 255, 13, 10, 97, 98, 0]"},
                          {"reqs[0].ignore_tick_count == Kernel.tick_count + 1800", "true"},
                          {"reqs[0].instance_variable_get(:@reqcptr).class", "FFI::CPtr"},
                      });
    // The id: the time in seconds and three numbers of six digits.
    expect_ruby(*vm_, {
                          {"p = reqs[0].id.split('-'); [p.length, (p[0].to_i - Time.now.to_i).abs <= 2, "
                           "p[1..3].all? { |n| n.length == 6 && n.to_i >= 100000 && n.to_i < 200000 }]",
                           "[4, true, true]"},
                      });
    // The answer carries the body's bytes back as they came.
    ASSERT_EQ(vm_->eval("r = reqs[0]; r.respond(200, r.raw_body, { 'Content-Type' => 'application/x-bytes' })"),
              "nil");
    EXPECT_EQ(answer_of(fd), expected_response(200, "happy face", body, "", {"Content-Type: application/x-bytes"}));
}

TEST_F(HttpRuby, RequestsReachRubyInTheOrderTheyCameWithTheirPeer)
{
    send_request("GET /first HTTP/1.0\r\n\r\n", "::1");
    pump();
    send_request("GET /second HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(2));
    EXPECT_EQ(vm_->eval("reqs.map { |r| [r.uri, r.address] }"),
              "[[\"/first\", \"::1\"], [\"/second\", \"127.0.0.1\"]]");
}

// Requests completed while the count is -1 or has fallen wait in the
// server, and reach Ruby, oldest first, at the first tick that passes.
TEST_F(HttpRuby, RequestsWaitForATickCountThatPasses)
{
    struct Case {
        const char *name;
        // Steps after the base count, each long enough for the request to
        // arrive and complete: -1, or the base less the number.
        std::vector<int32_t> holding;
    };
    const std::vector<Case> cases = {
        {"minus one", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"falling", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"fallen, then minus one", {1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t base = next_count_ += 20;
        pump_at(base);
        int early = send_request("GET /early HTTP/1.0\r\n\r\n");
        int32_t last = base;
        for (int32_t step : c.holding) {
            last = step == -1 ? -1 : base - step;
            pump_at(last);
            SDL_Delay(10);
        }
        EXPECT_EQ(vm_->eval("reqs.length"), "0");
        EXPECT_EQ(read_now(early), "");
        int late = send_request("GET /late HTTP/1.0\r\n\r\n");
        // The count is recorded at every step, so it passes against the last.
        last = last == -1 ? 0 : last;
        for (int i = 0; i < 200 && vm_->eval("reqs.length") != "2"; i++) {
            pump_at(last);
            SDL_Delay(2);
        }
        EXPECT_EQ(vm_->eval("reqs.map(&:uri)"), "[\"/early\", \"/late\"]");
        vm_->eval("reqs.dup.each { |r| r.respond(204) }");
        EXPECT_EQ(status_line(answer_of(early)), "HTTP/1.0 204 happy face");
        EXPECT_EQ(status_line(answer_of(late)), "HTTP/1.0 204 happy face");
    }
}

TEST_F(HttpRuby, TheBodyLeavesOutMultipartBoundariesAndDispositions)
{
    const std::string multipart = "----------------------------4ad1e0\r\n"
                                  "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                                  "Content-Type: text/plain\r\n"
                                  "\r\n"
                                  "hello\r\n"
                                  "world\n"
                                  "----------------------------4ad1e0--\r\n";
    send_request("POST /up HTTP/1.0\r\nContent-Length: " + std::to_string(multipart.size()) + "\r\n\r\n" + multipart);
    ASSERT_TRUE(pump_until(1));
    EXPECT_EQ(vm_->eval("reqs[0].body"), "\"Content-Type: text/plain\\r\\n\\r\\nhello\\r\\nworld\\n\"");
    EXPECT_EQ(vm_->eval("reqs[0].raw_body.length"), std::to_string(multipart.size()));
    // Made by hand: no body without a raw body; an empty one stays empty.
    expect_ruby(*vm_, {
                          {"FWX::Runtime::HTTPRequest.new($fwx, 'a', 'GET', '/', {}, nil, nil).body", "nil"},
                          {"FWX::Runtime::HTTPRequest.new($fwx, 'a', 'GET', '/', {}, '', nil).body", "\"\""},
                          {"FWX::Runtime::HTTPRequest.new($fwx, 'a', 'GET', '/', {}, \"-------------------------x\\n"
                           "Content-Dispositionx\\nContent-disposition\", nil).body",
                           "\"-------------------------x\\nContent-disposition\""},
                      });
}

TEST_F(HttpRuby, SerializeInspectAndToSShowTheRequest)
{
    vm_->eval("$r = FWX::Runtime::HTTPRequest.new($fwx, '127.0.0.1', 'POST', '/u', { 'A' => 'b', 'C' => 'd' }, "
              "\"x\\ny\", nil); $r.instance_variable_set(:@id, 'the-id')");
    expect_ruby(*vm_, {
                          {"$r.serialize.keys", "[:id, :uri, :address, :method, :headers, :raw_body, :body]"},
                          {"$r.inspect == $r.serialize.to_s", "true"},
                          {"$r.serialize[:body]", "\"x\\ny\""},
                          {"$r.to_s",
                           "\"* HTTPRequest\\n** id\\nthe-id\\n** uri\\n/u\\n** address\\n127.0.0.1\\n"
                           "** method\\nPOST\\n"
                           "** headers\\n*** A\\nb\\n*** C\\nd\\n** raw_body\\nx\\ny\\n** body\\nx\\ny\""},
                      });
}

TEST_F(HttpRuby, ARequestIsAnsweredOnceAndLeavesTheList)
{
    int fd = send_request("GET /once HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    expect_ruby(*vm_, {
                          {"$q = reqs[0]; $q.respond(200, 'first')", "nil"},
                          {"reqs.length", "0"},
                          {"$q.respond(500, 'second')", "nil"},
                          {"$q.instance_variable_get(:@reqcptr)", "nil"},
                      });
    EXPECT_EQ(answer_of(fd), expected_response(200, "happy face", "first"));

    int rejected = send_request("GET /rejected HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    EXPECT_EQ(vm_->eval("reqs[0].reject"), "nil");
    EXPECT_EQ(answer_of(rejected), plain_response(400, "sad face", REJECTED_BODY));
}

// Whatever `respond` is given, nothing leaves before every argument was
// checked, so a bad answer never goes out half-built or split.
TEST_F(HttpRuby, BadAnswersRaiseBeforeAnythingIsSent)
{
    int fd = send_request("GET /checked HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    vm_->eval("$c = reqs[0].instance_variable_get(:@reqcptr)");
    const std::vector<RubyCase> cases = {
        {"$fwx.ffi_misc.http_respond($c, 200, 5, [])", "\"TypeError: Integer cannot be converted to String\""},
        {"$fwx.ffi_misc.http_respond($c, 200, 'x', 'A: b')", "\"TypeError: String cannot be converted to Array\""},
        {"$fwx.ffi_misc.http_respond($c, 200, 'x', ['A: b', 3])", "\"TypeError: Header line 3 is not a String\""},
        {"$fwx.ffi_misc.http_respond($c, 200, 'x', [\"A: b\\r\\nSet-Cookie: x=1\"])",
         "\"TypeError: Header line \\\"A: b\\\\r\\\\nSet-Cookie: x=1\\\" holds a carriage return or line feed\""},
        {"$fwx.ffi_misc.http_respond($c, 200, 'x', [\"A: b\\nX: y\"])",
         "\"TypeError: Header line \\\"A: b\\\\nX: y\\\" holds a carriage return or line feed\""},
        {"$fwx.ffi_misc.http_respond($c, 200, 'x', [\"A: b\\r\"])",
         "\"TypeError: Header line \\\"A: b\\\\r\\\" holds a carriage return or line feed\""},
        {"$fwx.ffi_misc.http_respond($c, 200, 'x', [\"A: b\\0c\"])", "\"ArgumentError: string contains null byte\""},
        {"reqs[0].respond(200, 'x', { 'X-Split' => \"a\\r\\n\\r\\n<html>\" })",
         "\"TypeError: Header line \\\"X-Split: a\\\\r\\\\n\\\\r\\\\n<html>\\\" "
         "holds a carriage return or line feed\""},
    };
    for (const RubyCase &c : cases) {
        EXPECT_EQ(vm_->eval("begin; " + std::string(c.code) + "; rescue => e; \"#{e.class}: #{e.message}\"; end"),
                  c.expected)
            << c.code;
        for (int i = 0; i < 3; i++) {
            pump();
        }
        EXPECT_EQ(read_now(fd), "") << c.code;
    }
    // The handle still answers, once.
    EXPECT_EQ(vm_->eval("$fwx.ffi_misc.http_respond($c, 201, nil, ['X-Fine: yes'])"), "nil");
    EXPECT_EQ(answer_of(fd), expected_response(201, "happy face", "", "Content-Type: text/html; charset=utf-8",
                                                {"X-Fine: yes"}));
}

TEST_F(HttpRuby, HandlesMadeElsewhereAnswerNothing)
{
    int fd = send_request("GET /foreign HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    expect_ruby(*vm_, {
                          {"$fwx.ffi_misc.http_respond(FFI::CPtr.new, 200, 'x', [])", "nil"},
                          {"$fwx.ffi_misc.http_respond(5, 200, 'x', nil)", "nil"},
                          {"$fwx.ffi_misc.http_respond('text', 200, nil, nil)", "nil"},
                          {"$fwx.ffi_misc.http_respond(reqs[0].instance_variable_get(:@reqcptr).dup, 200, 'x', [])",
                           "nil"},
                      });
    for (int i = 0; i < 5; i++) {
        pump();
    }
    EXPECT_EQ(read_now(fd), "");
    vm_->eval("reqs[0].respond(202, 'mine')");
    EXPECT_EQ(status_line(answer_of(fd)), "HTTP/1.0 202 happy face");
}

// A quit or a restart answers what Ruby holds with 503 and lets go of the
// connection; the handle then answers nothing and touches nothing (the
// sanitizer build runs this).
TEST_F(HttpRuby, HandlesOutlivingTheirConnectionTouchNothing)
{
    struct Case {
        const char *name;
        std::function<void()> stop;
    };
    const std::vector<Case> cases = {
        {"quit", [] { httpserver_quit(); }},
        {"restart", [this] { vm_->eval("$fwx.ffi_misc.httpserver_init(" + std::to_string(port_) + ", false)"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!httpserver_is_running()) {
            vm_->eval("$fwx.ffi_misc.httpserver_init(" + std::to_string(port_) + ", false)");
        }
        int fd = send_request("GET /stale HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(pump_until(1));
        c.stop();
        // The quit wrote the 503 out itself.
        EXPECT_EQ(read_until_close(fd, 20), plain_response(503, "sad face", SHUTDOWN_BODY));
        EXPECT_EQ(vm_->eval("reqs[0].respond(200, 'late'); reqs.length"), "0");
        for (int i = 0; i < 5; i++) {
            pump();
        }
    }
    // The server that the restart left running still answers.
    int fd = send_request("GET /after HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    vm_->eval("reqs[0].respond(200, 'fresh')");
    EXPECT_EQ(body_of(answer_of(fd)), "fresh");
}

TEST_F(HttpRuby, ARebootAnswersWhatTheOldVmHeldWith503)
{
    int held = send_request("GET /held HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    vm_->reboot();
    vm_->eval("def reqs; $fwx.instance_variable_get(:@http_requests); end");
    // Answered at once, not after the 1,800 ticks.
    std::string got;
    for (int i = 0; i < 20 && got.find("\r\n\r\n") == std::string::npos; i++) {
        pump();
        got += read_now(held);
        SDL_Delay(2);
    }
    EXPECT_EQ(got + read_until_close(held, 5, [this] { pump(); }),
              plain_response(503, "sad face", SHUTDOWN_BODY));
    // The new VM gets the requests that come after.
    int fresh = send_request("GET /fresh HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    EXPECT_EQ(vm_->eval("reqs.map(&:uri)"), "[\"/fresh\"]");
    vm_->eval("reqs[0].respond(200, 'new vm')");
    EXPECT_EQ(body_of(answer_of(fresh)), "new vm");
}

TEST_F(HttpRuby, ARequestLeavesTheGamesRandomNumbersAlone)
{
    vm_->eval("srand(77); $expected = Array.new(4) { rand(1_000_000) }; srand(77); $got = [rand(1_000_000)]");
    send_request("GET /random HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    vm_->eval("FWX::Runtime::HTTPRequest.new($fwx, 'a', 'GET', '/', {}, '', nil)");
    EXPECT_EQ(vm_->eval("3.times { $got << rand(1_000_000) }; $got == $expected"), "true");
    vm_->eval("reqs[0].respond(200)");
}

TEST_F(HttpRuby, TheStartNativeTakesOnlyPortsItCanListenOn)
{
    // Port 0 starts nothing and leaves the running server alone.
    EXPECT_EQ(vm_->eval("$fwx.ffi_misc.httpserver_init(0, true)"), "nil");
    EXPECT_TRUE(httpserver_is_running());
    int fd = send_request("GET /still HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    vm_->eval("reqs[0].respond(200, 'still')");
    EXPECT_EQ(body_of(answer_of(fd)), "still");

    // Cut to 16 bits, these would listen on another port.
    for (const char *port : {"70000", "-1", "65536"}) {
        std::string log = log_of([&] {
            EXPECT_EQ(vm_->eval(std::string("$fwx.ffi_misc.httpserver_init(") + port + ", false)"), "false");
        });
        EXPECT_NE(log.find(std::string("Port ") + port + " is not between 1 and 65535"), std::string::npos) << log;
        EXPECT_TRUE(httpserver_is_running()) << port;
    }
    expect_ruby(*vm_, {
                          {"$fwx.ffi_misc.httpserver_init('9001', false)",
                           "TypeError: String cannot be converted to Integer"},
                      });
}

TEST_F(HttpRuby, TheLocalAddressIsTheServersChoice)
{
    char address[64];
    std::string expected = network_get_local_address(address, sizeof address) ? "\"" + std::string(address) + "\""
                                                                              : "nil";
    EXPECT_EQ(vm_->eval("$fwx.ffi_misc.get_local_ip_address"), expected);
}

TEST_F(HttpRuby, StartServerWaitsForAReadyGameAndStartsOnce)
{
    httpserver_quit();
    std::string port = std::to_string(port_);
    // Not ready: the game has not booted.
    EXPECT_EQ(vm_->eval("$fwx.start_server!(port: " + port + ")"), "nil");
    EXPECT_EQ(vm_->eval("$fwx.instance_variable_get(:@server_started)"), "nil");
    EXPECT_FALSE(httpserver_is_running());
    vm_->eval("$fwx.instance_variable_set(:@load_status, :ready); $fwx.instance_variable_set(:@production, true)");
    EXPECT_EQ(vm_->eval("$fwx.start_server!(port: " + port + ")"), "nil");
    EXPECT_FALSE(httpserver_is_running());
    vm_->eval("$fwx.instance_variable_set(:@production, false)");
    ASSERT_EQ(cvar_set("webserver.port", port.c_str()), 1);
    // The port comes from the cvar; the peers stay local.
    EXPECT_EQ(vm_->eval("$fwx.start_server!"), "true");
    EXPECT_TRUE(httpserver_is_running());
    EXPECT_EQ(vm_->eval("$fwx.instance_variable_get(:@server_started)"), "true");
    int fd = send_request("GET /started HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    vm_->eval("reqs[0].respond(200, 'started')");
    EXPECT_EQ(body_of(answer_of(fd)), "started");
    // A second start does nothing, not even a restart.
    httpserver_quit();
    EXPECT_EQ(vm_->eval("$fwx.start_server!(port: " + port + ")"), "nil");
    EXPECT_FALSE(httpserver_is_running());
}

// A start on a port another program listens on answers false (the log
// says why) and counts as no start: a later call on a free port serves.
TEST_F(HttpRuby, AFailedStartSaysSoAndALaterStartServes)
{
    httpserver_quit();
    // Every address of the port, IPv4 and IPv6 alike, is taken.
    int busy = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (busy < 0) {
        GTEST_SKIP() << "no IPv6 socket to hold every address of a port";
    }
    int off = 0;
    setsockopt(busy, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(busy, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(busy, 4), 0);
    ASSERT_EQ(getsockname(busy, (sockaddr *)&a, &len), 0);
    std::string busy_port = std::to_string(ntohs(a.sin6_port));
    vm_->eval("$fwx.instance_variable_set(:@load_status, :ready); $fwx.instance_variable_set(:@production, false)");
    std::string log = log_of([&] { EXPECT_EQ(vm_->eval("$fwx.start_server!(port: " + busy_port + ")"), "false"); });
    EXPECT_NE(log.find("Failed to create a listen socket"), std::string::npos) << log;
    EXPECT_EQ(vm_->eval("$fwx.instance_variable_get(:@server_started)"), "nil");
    EXPECT_FALSE(httpserver_is_running());
    close(busy);
    EXPECT_EQ(vm_->eval("$fwx.start_server!(port: " + std::to_string(port_) + ")"), "true");
    EXPECT_TRUE(httpserver_is_running());
    int fd = send_request("GET /later HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(1));
    vm_->eval("reqs[0].respond(200, 'later')");
    EXPECT_EQ(body_of(answer_of(fd)), "later");
}

TEST_F(HttpRuby, TheDispatcherAnswersEveryRequestWithNotFound)
{
    int fd = send_request("GET /whistle/nope?x=1 HTTP/1.0\r\n\r\n");
    int head = send_request("HEAD / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump_until(2));
    EXPECT_EQ(vm_->eval("$fwx.args.inputs.http_requests = reqs.clone; $fwx.api.tick($fwx.args); reqs.length"), "0");
    EXPECT_EQ(answer_of(fd), expected_response(404, "sad face", "not found: /whistle/nope?x=1"));
    std::string head_answer = answer_of(head);
    EXPECT_NE(head_answer.find("\r\nContent-Length: 12\r\n"), std::string::npos) << head_answer;
    EXPECT_EQ(body_of(head_answer), "");
}

// The executable

std::vector<std::string> server_args(uint16_t port)
{
    return {"http_game", "--set", "webserver.enabled", "true", "--set", "webserver.port", std::to_string(port)};
}

// The game answers once the server runs (it starts at global tick 1).
bool wait_until_answering(uint16_t port, LiveGame &game, double seconds = 40)
{
    double deadline = now_seconds() + seconds;
    while (now_seconds() < deadline && game.running()) {
        if (status_line(get(port, "/game/ticks")) == "HTTP/1.0 200 happy face") {
            return true;
        }
        usleep(50000);
    }
    return false;
}

long ticks_of(uint16_t port)
{
    std::string answer = get(port, "/game/ticks");
    return status_line(answer) == "HTTP/1.0 200 happy face" ? std::stol(body_of(answer)) : -1;
}

TEST(HttpGame, AnswersByteForByteAndHandsTheGameWhatWasSent)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    EXPECT_NE(game.err().find("Starting Web Server on port " + std::to_string(port) + ", allow_remote_clients: 0"),
              std::string::npos)
        << game.err();

    // The dispatcher's stand-in, and HEAD.
    EXPECT_EQ(get(port, "/whistle/nope"), expected_response(404, "sad face", "not found: /whistle/nope"));
    std::string head = http(port, "HEAD / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(head, expected_response(404, "sad face", "not found: /").substr(0, head.size()));
    EXPECT_NE(head.find("\r\nContent-Length: 12\r\n"), std::string::npos);
    EXPECT_EQ(body_of(head), "");

    EXPECT_EQ(body_of(get(port, "/game/headers", "X:1\r\nx-Case: Kept\r\nDup: one\r\nDup: two\r\n")),
              "{\"Host\"=>\"localhost\", \"X\"=>\"1\", \"x-Case\"=>\"Kept\", \"Dup\"=>\"two\"}");
    std::string bytes("\0\xff\x01\r\n\xfe\0", 7);
    EXPECT_EQ(body_of(http(port, "POST /game/raw HTTP/1.0\r\nHost: localhost\r\nContent-Length: 7\r\n\r\n" + bytes)),
              bytes);
    const std::string multipart = "--------------------------d74496d66958873e\r\n"
                                  "Content-Disposition: form-data; name=\"code\"\r\n"
                                  "\r\n"
                                  "1 + 1\r\n"
                                  "--------------------------d74496d66958873e--\r\n";
    std::string post = "POST /game/body HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
                       std::to_string(multipart.size()) + "\r\n\r\n" + multipart;
    EXPECT_EQ(body_of(http(port, post)), "\r\n1 + 1\r\n");
    post.replace(post.find("/game/body"), 10, "/game/raw");
    EXPECT_EQ(body_of(http(port, post)), multipart);

    // Answered twice: one response, the first.
    EXPECT_EQ(http(port, "GET /game/twice HTTP/1.0\r\n\r\n"),
              expected_response(200, "happy face", "first", "", {"Content-Type: text/plain"}));

    // A page elsewhere that rebinds its name to us never reaches the game.
    EXPECT_EQ(status_line(http(port, "GET /game/rebound HTTP/1.0\r\nHost: rebind.example\r\n\r\n")),
              "HTTP/1.0 403 sad face");
    std::string seen = body_of(get(port, "/game/seen"));
    EXPECT_EQ(seen.find("rebound"), std::string::npos) << seen;
    EXPECT_NE(seen.find("/game/twice"), std::string::npos) << seen;

    // Requests between the seeding and the check draw no numbers of the game.
    EXPECT_EQ(body_of(get(port, "/game/rand_start")), "ok");
    for (int i = 0; i < 5; i++) {
        get(port, "/game/noop");
    }
    std::string check = body_of(get(port, "/game/rand_check"));
    EXPECT_EQ(check.substr(0, 5), "same ") << check;
    EXPECT_GT(atoi(check.substr(check.find(' ') + 1).c_str()), 5) << check;

    // Quitting with requests pending: what Ruby holds and what the server
    // still holds both hear that the server shuts down.
    ASSERT_EQ(body_of(get(port, "/game/null_api")), "ok");
    int partial = connect_to("127.0.0.1", port);
    ASSERT_GE(partial, 0);
    ASSERT_TRUE(send_all(partial, "GET /game/late HTTP/1.0\r\n"));
    int held = connect_to("127.0.0.1", port);
    ASSERT_TRUE(send_all(held, "GET /game/held HTTP/1.0\r\n\r\n"));
    usleep(300000);
    int quit = connect_to("127.0.0.1", port);
    ASSERT_TRUE(send_all(quit, "GET /game/quit HTTP/1.0\r\n\r\n"));
    // Ruby's answers go out while the server shuts down: the rest of the
    // partial request arrives then.
    EXPECT_EQ(read_until_close(held, 20), plain_response(503, "sad face", SHUTDOWN_BODY));
    send_all(partial, "\r\n");
    EXPECT_EQ(read_until_close(quit, 20), plain_response(503, "sad face", SHUTDOWN_BODY));
    EXPECT_EQ(read_until_close(partial, 20), plain_response(503, "sad face", SHUTDOWN_BODY));
    close(partial);
    close(held);
    close(quit);
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

TEST(HttpGame, RequestsNobodyAnswersAreRejectedAfter1800Ticks)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    ASSERT_EQ(body_of(get(port, "/game/null_api")), "ok");
    long before = ticks_of(port);
    int fd = connect_to("127.0.0.1", port);
    ASSERT_TRUE(send_all(fd, "GET /game/nobody HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    std::string answer = read_until_close(fd, 120);
    close(fd);
    long after = ticks_of(port);
    EXPECT_EQ(answer, plain_response(400, "sad face", REJECTED_BODY));
    EXPECT_GE(after - before, 1800);
    EXPECT_LT(after - before, 1900);
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// A request the game lets go of unanswered while the server runs is told
// why when its handle is collected: its answer was refused, or there was
// none.
TEST(HttpGame, RequestsTheGameLetsGoOfAreToldWhy)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    ASSERT_EQ(body_of(get(port, "/game/null_api")), "ok");
    struct Case {
        const char *uri;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/game/bad_header", "The game's answer to this request had a header line that cannot be sent, and no other "
                             "answer came, sorry.\n"},
        {"/game/dropped", "The game let go of this request without answering it, sorry.\n"},
    };
    for (const Case &c : cases) {
        double asked = now_seconds();
        // Long before the 1,800 ticks' rejection.
        EXPECT_EQ(get(port, c.uri), plain_response(500, "sad face", c.body)) << c.uri;
        EXPECT_LT(now_seconds() - asked, 20.0) << c.uri;
    }
    EXPECT_EQ(body_of(get(port, "/game/refused")),
              "Header line \"X-Split: a\\r\\n\\r\\n<html>\" holds a carriage return or line feed");
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

TEST(HttpGame, ARebootAnswersTheRequestItWaitedOnAtOnce)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    ASSERT_EQ(body_of(get(port, "/game/null_api")), "ok");
    int fd = connect_to("127.0.0.1", port);
    ASSERT_TRUE(send_all(fd, "GET /game/waiting HTTP/1.0\r\nHost: localhost\r\n\r\n"));
    usleep(300000);
    double asked = now_seconds();
    EXPECT_EQ(body_of(get(port, "/game/reboot")), "rebooting");
    EXPECT_EQ(read_until_close(fd, 20), plain_response(503, "sad face", SHUTDOWN_BODY));
    EXPECT_LT(now_seconds() - asked, 10.0);
    close(fd);
    // The rebooted game starts the server again and serves. Until that start
    // the old VM may still answer a tick, and a request it holds then gets
    // the reboot's 503.
    auto starts = [&game] {
        const std::string err = game.err(), line = "Starting Web Server on port";
        int n = 0;
        for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) {
            n++;
        }
        return n;
    };
    EXPECT_TRUE(wait_for([&] { return starts() >= 2 || !game.running(); }, 40)) << game.err();
    EXPECT_TRUE(wait_until_answering(port, game)) << game.err();
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// Runs whose server must stay off, beside one that starts it.
TEST(HttpGame, TheServerStartsOnlyForAReadyDeveloperGameWithAPort)
{
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        const char *main_rb;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"started", {}, nullptr, true},
        {"production", {"--production"}, nullptr, false},
        {"load failure", {}, "def tick args\n  if\nend\n", false},
        {"port 0", {"port 0"}, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Install install("http_game");
        if (c.main_rb) {
            install.put("http_game/app/main.rb", c.main_rb);
        }
        uint16_t port = free_port();
        std::vector<std::string> args = server_args(port);
        for (const std::string &e : c.extra) {
            if (e == "port 0") {
                args.back() = "0";
            } else {
                args.push_back(e);
            }
        }
        std::vector<std::string> env = {"XDG_DATA_HOME=" + install.path("xdg"), "HOME=" + install.path("home")};
        // Long enough for global tick 1 and more; the game never quits.
        GameRun run = install.run(args, 10, env);
        bool said = run.err.find("Starting Web Server on port") != std::string::npos;
        EXPECT_EQ(said, c.starts) << run.err;
    }
}

// True once the server has closed `fd` (end of stream or reset).
bool closed_by_peer(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

int count_of(const std::string &text, const std::string &line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        n++;
    }
    return n;
}

// More peers than the cap that trickle a head they never finish: a real
// request made after them is answered at once, and each of them is dropped
// once its head has taken the head limit, long before the 60-s progress
// rule would.
TEST(HttpGame, SlowPeersPastTheCapLeaveRoomForARealRequest)
{
    Install install("http_game");
    uint16_t port = free_port();
    std::vector<std::string> args = server_args(port);
    // Well beyond the time the peers take to connect on a loaded machine
    // (a full listen queue makes a connect wait for its SYN to be sent
    // again), so that none is dropped by it before the real request.
    args.insert(args.end(), {"--set", "webserver.head_timeout_ms", "20000"});
    LiveGame game(install, args);
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    const int peers = 140;
    std::vector<int> slow;
    for (int i = 0; i < peers; i++) {
        int fd = connect_to("127.0.0.1", port);
        ASSERT_GE(fd, 0) << i;
        slow.push_back(fd);
        send_all(fd, "GET /slow HTTP/1.0\r\nX-Slow: ");
        usleep(15000);
    }
    // Accepted in order, so the real one comes after every slow peer.
    double asked = now_seconds();
    std::string answer = get(port, "/game/ticks", "", 20);
    double took = now_seconds() - asked;
    EXPECT_EQ(status_line(answer), "HTTP/1.0 200 happy face") << answer;
    EXPECT_LT(took, 5.0);
    const std::string out_path = ".live-stdout";
    const std::string gave_way =
        "Already 128 connections, closing the one from 127.0.0.1 that has waited longest for its request head.";
    // The log reaches standard output a tick or more after the evictions.
    wait_for([&] { return count_of(install.read(out_path), gave_way) >= peers - 128; }, 60);
    EXPECT_GE(count_of(install.read(out_path), gave_way), peers - 128) << install.read(out_path);

    // They keep making progress; the head limit still ends them.
    double started = now_seconds();
    std::vector<bool> closed(slow.size(), false);
    size_t open = slow.size();
    while (open > 0 && now_seconds() - started < 60) {
        for (size_t i = 0; i < slow.size(); i++) {
            if (!closed[i] && closed_by_peer(slow[i])) {
                closed[i] = true;
                open--;
            } else if (!closed[i]) {
                send(slow[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        usleep(250000);
    }
    EXPECT_EQ(open, 0u);
    EXPECT_LT(now_seconds() - started, 50.0);
    EXPECT_NE(install.read(out_path).find("127.0.0.1 did not send its request head within 20000 ms, dropping."),
              std::string::npos);
    for (int fd : slow) {
        close(fd);
    }
    EXPECT_EQ(status_line(get(port, "/game/ticks")), "HTTP/1.0 200 happy face");
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// 200 peers that each send a whole head announcing 500,000 bytes, then a
// body byte now and then (each renewing the stall limit), fill every place
// the server keeps: real requests made meanwhile are answered, one after
// another, while the peers still hold their places; the oldest slow body
// gives way each time.
TEST(HttpGame, BodyTricklersPastTheCapLeaveRoomForRealRequests)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    const int peers = 200;
    std::vector<int> slow;
    for (int i = 0; i < peers; i++) {
        int fd = connect_to("127.0.0.1", port);
        ASSERT_GE(fd, 0) << i;
        slow.push_back(fd);
        send_all(fd, "POST /game/raw HTTP/1.0\r\nHost: localhost\r\nContent-Length: 500000\r\n\r\nb");
        usleep(15000);
    }
    std::vector<bool> closed(slow.size(), false);
    // One more byte from each still there; how many are.
    auto trickle = [&] {
        int open = 0;
        for (size_t i = 0; i < slow.size(); i++) {
            if (!closed[i] && closed_by_peer(slow[i])) {
                closed[i] = true;
            }
            if (!closed[i]) {
                send(slow[i], "b", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                open++;
            }
        }
        return open;
    };
    // Past their grace every one of them is slow.
    usleep(3000000);
    EXPECT_GE(trickle(), 100);
    for (int i = 0; i < 5; i++) {
        std::string answer = get(port, "/game/ticks", "", 30);
        EXPECT_EQ(status_line(answer), "HTTP/1.0 200 happy face") << i << ": " << answer;
        EXPECT_GE(trickle(), 100) << "the tricklers hold their places";
    }
    const std::string gave_way = "Already 128 connections, closing the oldest one whose request body arrives slower "
                                 "than 1024 bytes a second, from 127.0.0.1.";
    wait_for([&] { return count_of(install.read(".live-stdout"), gave_way) >= 1; }, 60);
    std::string out = install.read(".live-stdout");
    EXPECT_GE(count_of(out, gave_way), 1) << out.substr(0, 4000);
    for (int fd : slow) {
        close(fd);
    }
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// Peers of one kind that connect again whenever the server drops them,
// driven from their own thread until stopped.
class PeerSwarm {
public:
    enum Kind { HEAD_TRICKLE, SLOW_BODY, IDLE, HALF_CLOSED };

    PeerSwarm(uint16_t port, Kind kind, int count) : port_(port), kind_(kind), fds_((size_t)count, -1)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~PeerSwarm()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    PeerSwarm(const PeerSwarm &) = delete;
    PeerSwarm &operator=(const PeerSwarm &) = delete;
    // Connections made so far, the first of each peer included.
    int connects() const { return connects_; }

private:
    // What a peer sends right after connecting, and every 100 ms after.
    std::string opening() const
    {
        switch (kind_) {
        case HEAD_TRICKLE:
        case HALF_CLOSED:
            return "GET /game/ticks HTTP/1.0\r\nX-Slow: ";
        case SLOW_BODY:
            return "POST /game/raw HTTP/1.0\r\nHost: localhost\r\nContent-Length: 524000\r\n\r\n";
        case IDLE:
            break;
        }
        return "";
    }
    std::string every_100ms() const
    {
        // 1.3 KB a second: just past the least rate a body must keep.
        return kind_ == SLOW_BODY ? std::string(130, 'b') : kind_ == HEAD_TRICKLE ? "x" : "";
    }
    void open_peer(size_t i)
    {
        fds_[i] = connect_to("127.0.0.1", port_);
        if (fds_[i] < 0) {
            return;
        }
        connects_++;
        send(fds_[i], opening().data(), opening().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (kind_ == HALF_CLOSED) {
            shutdown(fds_[i], SHUT_WR);
        }
    }
    void run()
    {
        while (!stop_) {
            for (size_t i = 0; i < fds_.size() && !stop_; i++) {
                if (fds_[i] >= 0 && closed_by_peer(fds_[i])) {
                    close(fds_[i]);
                    fds_[i] = -1;
                }
                if (fds_[i] < 0) {
                    open_peer(i);
                } else if (!every_100ms().empty()) {
                    send(fds_[i], every_100ms().data(), every_100ms().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            usleep(100000);
        }
    }

    uint16_t port_;
    Kind kind_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connects_{0};
    std::thread thread_;
};

// A POST of `size` bytes sent at `bytes_a_second` to /game/raw; the whole
// answer, and the seconds from its last byte to the answer's end.
std::string post_slowly(uint16_t port, size_t size, size_t bytes_a_second, double *after_last_byte)
{
    int fd = connect_to("127.0.0.1", port);
    if (fd < 0) {
        return "no connection";
    }
    const std::string head = "POST /game/raw HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
    bool sent = send_all(fd, head);
    size_t piece = bytes_a_second / 10;
    for (size_t done = 0; sent && done < size; done += piece) {
        sent = send_all(fd, std::string(std::min(piece, size - done), 'p'));
        usleep(100000);
    }
    double last = now_seconds();
    std::string answer = sent ? read_until_close(fd, 60) : "send failed: " + std::string(strerror(errno));
    *after_last_byte = now_seconds() - last;
    close(fd);
    return answer;
}

// Past the cap, peers that connect again whenever they are dropped (heads
// trickled, bodies just above the least rate, idle and half-closed ones)
// keep no real client out: a GET every half second, a completion POST and
// a 20 KB POST sent at 2 KB a second are all answered, each within a limit
// far above what it takes (the server takes every connection waiting each
// tick and drops one of the peers for it).
TEST(HttpGame, RealClientsAreAnsweredWhilePeersPastTheCapConnectAgain)
{
    const struct {
        PeerSwarm::Kind kind;
        int count;
    } cases[] = {
        {PeerSwarm::HEAD_TRICKLE, 200},
        {PeerSwarm::SLOW_BODY, 130},
        {PeerSwarm::IDLE, 200},
        {PeerSwarm::HALF_CLOSED, 200},
    };
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        PeerSwarm swarm(port, c.kind, c.count);
        ASSERT_TRUE(wait_for([&] { return swarm.connects() >= c.count; }, 60));
        // Long enough for the peers to fill every place and be dropped.
        usleep(1500000);
        // On a machine so busy that the game ticks slowly, more peers come
        // back within one tick than the listen queue holds, and the kernel
        // resets the newest connection, a real client's among them. Such a
        // client asks again, once: before the server took every waiting
        // connection, none of 39 asked was ever answered.
        auto answered = [](const std::string &answer) { return status_line(answer) == "HTTP/1.0 200 happy face"; };
        double post_wait = -1;
        std::string posted;
        std::thread slow_post([&] {
            posted = post_slowly(port, 20000, 2000, &post_wait);
            if (!answered(posted) && (posted.empty() || posted.rfind("send failed", 0) == 0)) {
                posted = post_slowly(port, 20000, 2000, &post_wait);
            }
        });
        for (int i = 0; i < 8; i++) {
            std::string answer = get(port, "/game/ticks", "", 30);
            if (answer.empty()) {
                answer = get(port, "/game/ticks", "", 30);
            }
            EXPECT_TRUE(answered(answer)) << i << ": " << answer;
            answer = post(port, "/whistle/autocomplete/", "{\"index\": 11, \"text\": \"args.state.\"}",
                          "application/json");
            if (answer.empty()) {
                answer = post(port, "/whistle/autocomplete/", "{\"index\": 11, \"text\": \"args.state.\"}",
                              "application/json");
            }
            EXPECT_TRUE(answered(answer)) << i << ": " << answer;
            usleep(500000);
        }
        slow_post.join();
        EXPECT_EQ(status_line(posted), "HTTP/1.0 200 happy face") << posted.substr(0, 300);
        EXPECT_TRUE(body_of(posted) == std::string(20000, 'p')) << posted.size();
        // Read as it came: answered soon after its last byte, not once the
        // server got round to it at a kilobyte a tick.
        EXPECT_LT(post_wait, 20.0);
    }
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// The largest requests are read as fast as they arrive, at 60 ticks a
// second and at 20: a 515 KB body and a 524,000-byte head sent in one go
// are answered, and a 600 KB head gets its 413, each within a few ticks of
// the game's own count (a kilobyte a tick took hundreds, past the head
// limit at 20 a second).
TEST(HttpGame, LargeRequestsAreReadWithinAFewTicksAtAnyTickRate)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    const std::string head_start = "GET /game/ticks HTTP/1.0\r\nHost: localhost\r\nX-Pad: ";
    auto head_of = [&](size_t size) { return head_start + std::string(size - head_start.size() - 4, 'h') + "\r\n\r\n"; };
    const std::string body(515000, 'u');
    const struct {
        std::string request;
        const char *status;
        size_t body_size;
    } requests[] = {
        {"POST /game/raw HTTP/1.0\r\nHost: localhost\r\nContent-Length: 515000\r\n\r\n" + body,
         "HTTP/1.0 200 happy face", body.size()},
        {head_of(524000), "HTTP/1.0 200 happy face", 0},
        {head_of(600000), "HTTP/1.0 413 sad face", 0},
    };
    for (const char *rate : {"/game/tick_ms_0", "/game/tick_ms_50"}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(status_line(get(port, rate)), "HTTP/1.0 200 happy face");
        for (const auto &r : requests) {
            long before = ticks_of(port);
            std::string answer = http(port, r.request, 120);
            long after = ticks_of(port);
            EXPECT_EQ(status_line(answer), r.status) << answer.substr(0, 300);
            if (r.body_size) {
                EXPECT_EQ(body_of(answer), body);
            }
            // The two tick reads take a few ticks of their own.
            EXPECT_LT(after - before, 60) << r.request.size();
        }
    }
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// A request head past 512 KiB, one long line or 60,000 short ones, is
// answered 413 before the connection closes, and the game goes on.
TEST(HttpGame, AHeadPast512KiBIsAnswered413)
{
    Install install("http_game");
    uint16_t port = free_port();
    std::vector<std::string> args = server_args(port);
    // Read at about a kilobyte a tick: a loaded machine must not reach the
    // head limit first.
    args.insert(args.end(), {"--set", "webserver.head_timeout_ms", "300000"});
    LiveGame game(install, args);
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    std::string many;
    for (int i = 0; i < 60000; i++) {
        many += "X-Line-" + std::to_string(i) + ": v\r\n";
    }
    const std::string heads[] = {
        "GET /game/ticks HTTP/1.0\r\nHost: localhost\r\nX-Big: " + std::string(600000, 'x') + "\r\n\r\n",
        "GET /game/ticks HTTP/1.0\r\nHost: localhost\r\n" + many + "\r\n",
    };
    for (const std::string &head : heads) {
        ASSERT_GT(head.size(), 600000u);
        std::string answer = http(port, head, 240);
        EXPECT_EQ(status_line(answer), "HTTP/1.0 413 sad face") << answer.substr(0, 400);
        EXPECT_NE(body_of(answer).find("at most 524288 bytes (512 KiB)"), std::string::npos) << answer;
    }
    EXPECT_EQ(status_line(get(port, "/game/ticks")), "HTTP/1.0 200 happy face");
    // The log reaches standard output a tick or more after the answer.
    const std::string said = "127.0.0.1 is sending too much data! Answering 413: at most 524288 bytes (512 KiB).";
    wait_for([&] { return count_of(install.read(".live-stdout"), said) >= 2; }, 60);
    EXPECT_EQ(count_of(install.read(".live-stdout"), said), 2);
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// Methods no route or game answers are turned away before Ruby sees them:
// one of 70,000 bytes (whose Symbol stopped every tick), then 1,000
// distinct ones of 8 KB, each answered 501 while the game keeps ticking and
// its memory stays where it was (each became a Symbol that is never freed:
// 8 MB). Five at a time, as many as the listen queue holds: the server
// accepts one connection a tick, and a connection past the queue waits for
// its SYN to be sent again.
TEST(HttpGame, UnknownMethodsGet501WhileTheGameTicksWithMemoryFlat)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port));
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    const std::string rest = " /game/ticks HTTP/1.0\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(status_line(http(port, std::string(70000, 'X') + rest, 60)), "HTTP/1.0 501 sad face");
    EXPECT_EQ(status_line(http(port, "BREW" + rest)), "HTTP/1.0 501 sad face");
    EXPECT_EQ(status_line(http(port, "get" + rest)), "HTTP/1.0 200 happy face");
    // Any method of HTTP's own still reaches the game.
    EXPECT_EQ(body_of(http(port, "DELETE /game/raw HTTP/1.0\r\nHost: localhost\r\nContent-Length: 2\r\n\r\nok")), "ok");

    // Requests first .. first + count - 1; how many were answered 501.
    auto send_methods = [&](int first, int count) {
        std::deque<int> open;
        int refused = 0;
        for (int i = first; i < first + count || !open.empty();) {
            if (i < first + count && open.size() < 5) {
                int fd = connect_to("127.0.0.1", port);
                if (fd >= 0) {
                    send_all(fd, "M" + std::to_string(i) + std::string(8000, (char)('a' + i % 26)) + rest);
                    open.push_back(fd);
                }
                i++;
                continue;
            }
            refused += status_line(read_until_close(open.front(), 30)) == "HTTP/1.0 501 sad face";
            close(open.front());
            open.pop_front();
        }
        return refused;
    };
    // A first round brings the buffers and the heap to their size.
    EXPECT_EQ(send_methods(0, 200), 200);
    const long rss_before = process_resident_kib(game.pid());
    long ticks = ticks_of(port);
    ASSERT_GT(ticks, 0);
    int refused = 0;
    for (int b = 1; b <= 10; b++) {
        refused += send_methods(b * 1000, 100);
        long now = ticks_of(port);
        EXPECT_GT(now, ticks) << "round " << b;
        ticks = now;
    }
    [[maybe_unused]] const long rss_after = process_resident_kib(game.pid());
    EXPECT_EQ(refused, 1000);
    ASSERT_GT(rss_before, 0);
    // The address sanitizer keeps freed memory in quarantine, and the
    // thread sanitizer's shadow memory multiplies the process's own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(rss_after - rss_before, 3 * 1024) << rss_before << " KiB before, " << rss_after << " after";
#endif
    const std::string refused_long =
        "sent a request with a method this server does not know (70000 bytes), answering 501.";
    wait_for([&] { return install.read(".live-stdout").find(refused_long) != std::string::npos; }, 60);
    const std::string out = install.read(".live-stdout");
    EXPECT_EQ(out.find("symbol length too long"), std::string::npos);
    EXPECT_NE(out.find(refused_long), std::string::npos)
        << out.substr(0, 4000);
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// 1,000 bad or difficult clients and 50 curls at once, against an engine
// allowed 256 descriptors: it keeps ticking, and answers well-formed
// requests once they are gone.
TEST(HttpGame, SurvivesALoadOfBadClientsUnderADescriptorLimit)
{
    Install install("http_game");
    uint16_t port = free_port();
    LiveGame game(install, server_args(port), 256);
    ASSERT_TRUE(wait_until_answering(port, game)) << game.err();
    long ticks_before = ticks_of(port);
    double started = now_seconds();

    enum Kind { IDLE, MALFORMED, OVERSIZED, SHORT_BODY, LONG_BODY, SLOW, RESET, HIT_AND_RUN, BOGUS_LENGTH, KINDS };
    const int counts[KINDS] = {120, 150, 100, 100, 100, 80, 150, 150, 50};
    const char *const malformed[] = {"GARBAGE\r\n\r\n", "\n", "\r\n\r\n", "GET\r\n\r\n", "\x01\x02\xff\r\n\r\n"};
    const std::string valid = "GET /whistle/load HTTP/1.0\r\nHost: localhost\r\n\r\n";
    struct Conn {
        int fd;
        Kind kind;
        std::string payload;
        size_t sent;
        double next_at;
        double close_at;
    };
    std::vector<Kind> plan;
    for (int k = 0; k < KINDS; k++) {
        plan.insert(plan.end(), counts[k], (Kind)k);
    }
    // Interleaved, so that each kind meets every other.
    for (size_t i = 0; i < plan.size(); i++) {
        std::swap(plan[i], plan[(i * 7919) % plan.size()]);
    }
    ASSERT_EQ(plan.size(), 1000u);

    std::vector<Conn> live;
    size_t next = 0;
    int opened = 0;
    std::vector<std::unique_ptr<Program>> curls;
    double phase_end = now_seconds() + 150;
    while ((next < plan.size() || !live.empty()) && now_seconds() < phase_end) {
        double now = now_seconds();
        while (next < plan.size() && live.size() < 160) {
            Kind kind = plan[next];
            int fd = connect_to(next % 2 ? "::1" : "127.0.0.1", port, false);
            next++;
            if (fd < 0) {
                continue;
            }
            opened++;
            Conn c = {fd, kind, "", 0, now + 0.05, now + 20};
            switch (kind) {
            case IDLE: c.close_at = now + 5; break;
            case MALFORMED: c.payload = malformed[next % 5]; break;
            case OVERSIZED: c.payload = "POST /big HTTP/1.0\r\nContent-Length: 600000\r\n\r\n"; break;
            case SHORT_BODY: c.payload = "POST /short HTTP/1.0\r\nContent-Length: 100\r\n\r\nonly ten.."; break;
            case LONG_BODY:
                c.payload =
                    "POST /long HTTP/1.0\r\nHost: localhost\r\nContent-Length: 3\r\n\r\n" + std::string(5000, 'x');
                break;
            case SLOW: c.payload = valid; break;
            case RESET: c.payload = "GET /whistle/reset HTTP/1.0\r\nHo"; break;
            case HIT_AND_RUN: c.payload = valid; break;
            case BOGUS_LENGTH:
                c.payload = next % 2 ? "POST / HTTP/1.0\r\nContent-Length: abc\r\n\r\n"
                                     : "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx";
                break;
            default: break;
            }
            live.push_back(c);
            // Half-way through, 50 curls at once.
            if (next == 500) {
                for (int i = 0; i < 50; i++) {
                    curls.push_back(std::make_unique<Program>(
                        std::vector<std::string>{"curl", "-s", "-o", "/dev/null", "--max-time", "30",
                                                 "http://127.0.0.1:" + std::to_string(port) + "/whistle/curl"},
                        "/dev/null"));
                }
            }
        }
        for (size_t i = 0; i < live.size();) {
            Conn &c = live[i];
            bool done = now >= c.close_at;
            if (!done && now >= c.next_at && c.sent < c.payload.size()) {
                size_t n = c.kind == SLOW ? 1 : c.payload.size() - c.sent;
                ssize_t w = send(c.fd, c.payload.data() + c.sent, n, MSG_NOSIGNAL);
                if (w > 0) {
                    c.sent += (size_t)w;
                    c.next_at = now + (c.kind == SLOW ? 0.03 : 0);
                } else if (errno != EAGAIN && errno != ENOTCONN) {
                    done = true;
                }
                if (c.sent == c.payload.size()) {
                    done = done || c.kind == HIT_AND_RUN || c.kind == SHORT_BODY;
                    if (c.kind == RESET) {
                        linger hard = {1, 0};
                        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                        done = true;
                    }
                }
            }
            if (!done) {
                char buf[4096];
                ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                done = r == 0 || (r < 0 && errno != EAGAIN && errno != ENOTCONN);
            }
            if (done) {
                close(c.fd);
                live[i] = live.back();
                live.pop_back();
            } else {
                i++;
            }
        }
        usleep(2000);
    }
    for (Conn &c : live) {
        close(c.fd);
    }
    EXPECT_EQ(next, plan.size());
    EXPECT_GT(opened, 900);
    for (auto &curl : curls) {
        for (int i = 0; i < 400 && !curl->finished(); i++) {
            usleep(50000);
        }
        EXPECT_TRUE(curl->finished());
    }

    ASSERT_TRUE(game.running()) << game.err();
    // Well-formed requests are answered again once the load is gone.
    double deadline = now_seconds() + 30;
    long ticks_after = -1;
    while (ticks_after < 0 && now_seconds() < deadline) {
        ticks_after = ticks_of(port);
    }
    double elapsed = now_seconds() - started;
    ASSERT_GE(ticks_after, 0) << game.err();
    // The game ticked on through the load. How fast is the machine's
    // business, not the test's: a busy machine slows every tick alike.
    EXPECT_GT(ticks_after - ticks_before, 60) << elapsed << " s";
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(get(port, "/whistle/after"), expected_response(404, "sad face", "not found: /whistle/after"));
    }
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

} // namespace

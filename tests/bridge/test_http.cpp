// The HTTP client through a booted VM and real libcurl against small servers
// this file starts on 127.0.0.1 (proxy variables cleared): refused starts,
// form and body POSTs, PUT from the file system, header rules (user agent,
// content type, duplicates, empty values, line breaks), large, chunked and
// compressed bodies, redirects and their limits, 1xx responses, TLS
// verification against a self-signed certificate (tests/fixtures/http),
// failures, cancelling, the idle limit, secrets kept out of the log, the
// body limit, lengths past 32 bits, URLs, header lines and response headers
// past their limits, requests across a reboot and at quit; then the
// executable itself: the body limit set on the command line, rebooting and
// quitting with a request in flight.

#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "bridge/ffi.h"
#include "bridge/http.h"
#include "scene/threadstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <physfs.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

std::string lower(std::string s)
{
    for (char &c : s) {
        c = (char)tolower((unsigned char)c);
    }
    return s;
}

// Byte i of the large bodies: a period that does not divide the piece size.
std::string pattern_bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = (char)(i % 251);
    }
    return s;
}

// Text that compresses about eight to one, as the download did.
std::string big_text()
{
    std::string text;
    for (int i = 0; i < 60000; i++) {
        text += "compressed line " + std::to_string(i * 7919 % 100003) + "\n";
    }
    return text;
}

std::string gzip(const std::string &text)
{
    z_stream z = {};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = (Bytef *)text.data();
    z.avail_in = (uInt)text.size();
    z.next_out = (Bytef *)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

int listen_loopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// A port on which nothing listens (bound, then closed).
int unused_port()
{
    int port = 0;
    int fd = listen_loopback(&port);
    close(fd);
    return port;
}

bool send_all(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += (size_t)n;
    }
    return true;
}

struct ServedRequest {
    std::string method;
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Every value of the field `name` (any case), in order.
    std::vector<std::string> values(const std::string &name) const
    {
        std::vector<std::string> found;
        for (const auto &h : headers) {
            if (lower(h.first) == lower(name)) {
                found.push_back(h.second);
            }
        }
        return found;
    }
};

// A small HTTP/1.1 server, one request per connection, each in its own
// thread. It records what it received and answers by path.
class TestServer {
public:
    TestServer()
    {
        listen_fd_ = listen_loopback(&port_);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    ~TestServer()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        accept_thread_.join();
        close(listen_fd_);
        for (std::thread &t : workers_) {
            t.join();
        }
    }

    int port() const { return port_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::vector<ServedRequest> requests()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }

    // Lets the responses held by "/hold" go.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    void accept_loop()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (stopping_) {
                    return;
                }
            }
            pollfd p = {listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mu_);
            workers_.emplace_back([this, fd] {
                serve(fd);
                close(fd);
            });
        }
    }

    // Reads one request; false when the peer went away first.
    static bool read_request(int fd, ServedRequest *r)
    {
        timeval tv = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string data;
        size_t end;
        char buf[16384];
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return false;
            }
            data.append(buf, (size_t)n);
        }
        std::string head = data.substr(0, end);
        std::string rest = data.substr(end + 4);
        size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        size_t sp1 = request_line.find(' ');
        size_t sp2 = request_line.find(' ', sp1 + 1);
        r->method = request_line.substr(0, sp1);
        r->target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        size_t content_length = 0;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            std::string line = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            pos = next == std::string::npos ? head.size() : next + 2;
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') {
                value.erase(0, 1);
            }
            r->headers.emplace_back(name, value);
            if (lower(name) == "content-length") {
                content_length = (size_t)strtoull(value.c_str(), nullptr, 10);
            }
        }
        while (rest.size() < content_length) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            rest.append(buf, (size_t)n);
        }
        r->body = rest.substr(0, content_length);
        return true;
    }

    // Waits until stopping (or released, when `until_released`).
    void wait(bool until_released)
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || (until_released && released_); });
    }

    static std::string response(const std::string &status, const std::string &headers, const std::string &body)
    {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    }

    void serve(int fd)
    {
        ServedRequest r;
        if (!read_request(fd, &r)) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(r);
        }
        std::string path = r.target.substr(0, r.target.find('?'));
        if (path == "/hello") {
            send_all(fd, response("200 OK", "X-Final: yes\r\n", "hello"));
        } else if (path == "/big") {
            const size_t total = 3 * 1024 * 1024;
            std::string body = pattern_bytes(total);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                             "\r\nConnection: close\r\n\r\n");
            for (size_t at = 0; at < total; at += 65536) {
                if (!send_all(fd, body.substr(at, 65536))) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else if (path == "/chunked") {
            std::string body = pattern_bytes(40 * 4096);
            send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            for (size_t at = 0; at < body.size(); at += 4096) {
                send_all(fd, "1000\r\n" + body.substr(at, 4096) + "\r\n");
            }
            send_all(fd, "0\r\n\r\n");
        } else if (path == "/gzip") {
            std::string text;
            for (int i = 0; i < 200; i++) {
                text += "compressed line " + std::to_string(i) + "\n";
            }
            send_all(fd, response("200 OK", "Content-Encoding: gzip\r\n", gzip(text)));
        } else if (path == "/gzip-big" || path == "/gzip-big-chunked") {
            std::string packed = gzip(big_text());
            if (path == "/gzip-big") {
                send_all(fd, response("200 OK", "Content-Encoding: gzip\r\n", packed));
            } else {
                send_all(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n");
                for (size_t at = 0; at < packed.size(); at += 4096) {
                    std::string piece = packed.substr(at, 4096);
                    char size[16];
                    snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    send_all(fd, size + piece + "\r\n");
                }
                send_all(fd, "0\r\n\r\n");
            }
        } else if (path == "/redirect") {
            send_all(fd, response("302 Found", "Location: /hello\r\nX-Hop: 1\r\n", "hop"));
        } else if (path == "/redirect-file") {
            send_all(fd, response("302 Found", "Location: file:///etc/hostname\r\n", ""));
        } else if (path == "/redirect-ftp") {
            send_all(fd, response("302 Found", "Location: ftp://127.0.0.1:" + std::to_string(port_) + "/x\r\n", ""));
        } else if (path == "/redirect-loop") {
            send_all(fd, response("302 Found", "Location: /redirect-loop\r\n", ""));
        } else if (path == "/early") {
            send_all(fd, "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n");
            send_all(fd, response("200 OK", "X-Final: yes\r\n", "ok"));
        } else if (path == "/headers") {
            send_all(fd, response("201 Created", "X-Empty:\r\nSet-Cookie: id=setcookiesecret\r\nX-Long: a\r\n b\r\n",
                                  "made"));
        } else if (path == "/stall") {
            // Headers and two of ten bytes, then nothing.
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nab");
            wait(false);
        } else if (path == "/hold") {
            wait(true);
            send_all(fd, response("200 OK", "", "held"));
        } else if (path == "/release") {
            release();
            send_all(fd, response("200 OK", "", "released"));
        } else if (path == "/sized" || path == "/chunked-sized") {
            // n bytes of body, announced or chunked.
            size_t n = (size_t)strtoull(r.target.substr(r.target.find("n=") + 2).c_str(), nullptr, 10);
            std::string body = pattern_bytes(n);
            if (path == "/sized") {
                send_all(fd, response("200 OK", "", body));
            } else {
                send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
                for (size_t at = 0; at < n; at += 100) {
                    std::string piece = body.substr(at, 100);
                    char size[16];
                    snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    send_all(fd, size + piece + "\r\n");
                }
                send_all(fd, "0\r\n\r\n");
            }
        } else if (path == "/endless") {
            // Chunks until the client goes or the server stops.
            send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            std::string piece = "4000\r\n" + pattern_bytes(0x4000) + "\r\n";
            while (send_all(fd, piece)) {
                std::lock_guard<std::mutex> lock(mu_);
                if (stopping_) {
                    break;
                }
            }
        } else if (path == "/huge-length") {
            // Announces 2 GiB + 1 and sends a few bytes of it.
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2147483649\r\nConnection: close\r\n\r\nfirst");
            wait(false);
        } else if (path == "/huge-field") {
            send_all(fd, response("200 OK", "X-Huge: " + std::string(10 * 1024 * 1024, 'h') + "\r\n", "ok"));
        } else if (path == "/many-fields") {
            // 400 KiB of header in fields of 40 KiB.
            std::string fields;
            for (int i = 0; i < 10; i++) {
                fields += "X-Field-" + std::to_string(i) + ": " + std::string(40 * 1024, 'f') + "\r\n";
            }
            send_all(fd, response("200 OK", fields, "ok"));
        } else if (path == "/close") {
            // No answer at all.
        } else {
            send_all(fd, response("200 OK", "", "ok"));
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::thread accept_thread_;
    std::vector<std::thread> workers_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool released_ = false;
    std::vector<ServedRequest> requests_;
};

// A TLS server with the committed self-signed certificate; counts the
// client hellos it saw (each handshake then fails on the client's side).
class TlsServer {
public:
    TlsServer()
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        std::string dir = std::string(FWH_TEST_FIXTURES_DIR) + "/http/";
        loaded_ = SSL_CTX_use_certificate_file(ctx_, (dir + "self_signed_cert.pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
                  SSL_CTX_use_PrivateKey_file(ctx_, (dir + "self_signed_key.pem").c_str(), SSL_FILETYPE_PEM) == 1;
        listen_fd_ = listen_loopback(&port_);
        thread_ = std::thread([this] { loop(); });
    }
    ~TlsServer()
    {
        stopping_ = true;
        thread_.join();
        close(listen_fd_);
        SSL_CTX_free(ctx_);
    }
    bool loaded() const { return loaded_; }
    int hellos() const { return hellos_.load(); }
    std::string url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void loop()
    {
        while (!stopping_) {
            pollfd p = {listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            timeval tv = {5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char first = 0;
            // A TLS handshake record starts with 0x16.
            if (recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16) {
                hellos_++;
            }
            SSL *ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                char buf[4096];
                SSL_read(ssl, buf, sizeof buf);
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(ssl, answer, (int)sizeof answer - 1);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ERR_clear_error();
            close(fd);
        }
    }

    SSL_CTX *ctx_ = nullptr;
    bool loaded_ = false;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> hellos_{0};
};

void clear_proxy_environment()
{
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        unsetenv(name);
    }
}

// Counts the three callbacks on top of the runtime's own.
const char *const COUNTING_CALLBACKS =
    "class CountingCallbacks < FWX::Runtime::HTTPCallbacks\n"
    "  attr_reader :headers, :chunks, :dones\n"
    "  def initialize; @headers = 0; @chunks = 0; @dones = 0; end\n"
    "  def http_response_header(k, v); @headers += 1; super; end\n"
    "  def http_response_data(d); @chunks += 1; super; end\n"
    "  def http_done; @dones += 1; super; end\n"
    "end\n"
    "def start_counted(native, *args)\n"
    "  cb = CountingCallbacks.new\n"
    "  [cb, cb.ready($fwx.ffi_misc.send(native, cb, *args))]\n"
    "end\n"
    "true";

class Http : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_proxy_environment();
        ASSERT_EQ(SDL_Init(0), 0);
        ASSERT_EQ(threadstream_init(), 1);
        ASSERT_EQ(log_init(), 1);
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir.path().c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir.path().c_str(), nullptr, 0), 0);
        ASSERT_TRUE(write_file(dir / "metadata/game_metadata.txt",
                               "devid=dev1\ndevtitle=Dev One\ngameid=game1\ngametitle=Game One\nversion=1.2\n"));
        ASSERT_TRUE(write_file(dir / "logs/.keep", ""));
        ASSERT_EQ(register_metadata_cvars(), 1);
        ASSERT_EQ(register_http_cvars(), 1);
        ASSERT_EQ(load_metadata("metadata/game_metadata.txt"), 1);
        // Pending until log_ready registers it: everything is logged.
        cvar_set("log.level", "spam");
        cvar_set("log.stdout", "false");
        ASSERT_EQ(log_ready(), 1);
        vm.reset(new RubyVm(dir.path().c_str()));
        ASSERT_EQ(vm->eval(COUNTING_CALLBACKS), "true");
        take_log();
        log.clear();
    }

    void TearDown() override
    {
        http_quit();
        http_set_idle_timeout_ms(0);
        EXPECT_EQ(http_record_count(), 0);
        vm.reset();
        log_free_entries(log_take_entries());
        log_quit();
        PHYSFS_deinit();
        cvar_quit();
        threadstream_quit();
        SDL_Quit();
    }

    // Appends the queued entries to `log` as "subsystem|level|message".
    void take_log()
    {
        log_entry *list = log_take_entries();
        for (log_entry *e = list; e; e = e->next) {
            log.push_back(std::string(e->subsystem) + "|" + std::to_string(e->level) + "|" + e->message);
        }
        log_free_entries(list);
    }

    // Runs ticks (http_tick) until the Ruby condition holds; false at the
    // time limit.
    bool tick_until(const std::string &condition, double seconds = 20)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            http_tick();
            take_log();
            if (vm->eval(condition) == "true") {
                return true;
            }
            SDL_Delay(2);
        }
        return false;
    }

    // Ticks for a while (for checks that nothing more happens).
    void tick_for(int ms)
    {
        for (int waited = 0; waited < ms; waited += 5) {
            http_tick();
            SDL_Delay(5);
        }
        take_log();
    }

    // The request number of the last start line for `url`, or 0.
    unsigned request_id(const std::string &url)
    {
        take_log();
        unsigned id = 0;
        for (const std::string &line : log) {
            size_t at = line.find("] Starting HTTP ");
            if (at != std::string::npos && contains(line, " for '" + url + "'")) {
                size_t open = line.find('[');
                id = (unsigned)strtoul(line.c_str() + open + 1, nullptr, 10);
            }
        }
        return id;
    }

    bool logged(const std::string &line)
    {
        take_log();
        for (const std::string &l : log) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

    // Index of the first log line holding `text` (-1 when none).
    int log_index(const std::string &text)
    {
        take_log();
        for (size_t i = 0; i < log.size(); i++) {
            if (contains(log[i], text)) {
                return (int)i;
            }
        }
        return -1;
    }

    std::string quoted(const std::string &text) { return "'" + text + "'"; }

    TempDir dir;
    std::unique_ptr<RubyVm> vm;
    std::vector<std::string> log;
    TestServer server;
};

const std::string ERROR_LEVEL = std::to_string(LOG_LEVEL_ERROR);
const std::string INFO_LEVEL = std::to_string(LOG_LEVEL_INFO);

// Each case's input through `convert` gives its text, freed with SDL_free.
void expect_converted(char *(*convert)(const char *), const std::vector<std::pair<const char *, const char *>> &cases)
{
    for (const auto &c : cases) {
        char *text = convert(c.first);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.second) << c.first;
        SDL_free(text);
    }
}

TEST(HttpHelpers, PercentEscapeKeepsOnlyUnreservedBytes)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"", ""},
        {"b c&d", "b%20c%26d"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a=b+c/d?e", "a%3Db%2Bc%2Fd%3Fe"},
        {"\xc3\xa9\xff", "%C3%A9%FF"},
        {"100%", "100%25"},
    };
    expect_converted(http_percent_escape, cases);
}

TEST(HttpHelpers, UrlForLogLeavesOutUserAndPassword)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"http://example.com/a?b=c", "http://example.com/a?b=c"},
        {"https://user:pass@example.com/x", "https://example.com/x"},
        {"http://user@example.com", "http://example.com"},
        {"http://u:p@q@host:81/@x?y@z", "http://host:81/@x?y@z"},
        {"http://host/path@not-userinfo", "http://host/path@not-userinfo"},
        {"no scheme at all", "no scheme at all"},
    };
    expect_converted(http_url_for_log, cases);
    EXPECT_EQ(http_url_for_log(nullptr), nullptr);
}

// Each refused start answers nil, logs why under its request number, and
// nothing reaches the server.
TEST_F(Http, RefusedStartsAnswerNilAndSendNothing)
{
    ASSERT_TRUE(write_file(dir / "present.txt", "here"));
    struct Case {
        std::string ruby;
        std::string url;
        std::string error;  // after "[n] "; empty: no error line
    };
    const std::string ok = server.url("/ok");
    const std::vector<Case> cases = {
        {"$fwx.http_get('ftp://x/')", "ftp://x/",
         "Refusing to access URL that doesn't start with 'https://' or 'http://'"},
        {"$fwx.http_get('HTTP://x/')", "HTTP://x/",
         "Refusing to access URL that doesn't start with 'https://' or 'http://'"},
        {"$fwx.http_head('file:///etc/passwd')", "file:///etc/passwd",
         "Refusing to access URL that doesn't start with 'https://' or 'http://'"},
        {"$fwx.http_put(" + quoted(ok) + ", 'missing.bin')", ok,
         "Failed to load file 'missing.bin' for http PUT operation."},
        {"$fwx.http_post(" + quoted(ok) + ", nil)", ok, ""},
        {"$fwx.http_get(" + quoted(ok) + ", [\"X-Bad: a\\r\\nX-Injected: b\"])", ok,
         "Refusing a header line that holds a line break"},
        {"$fwx.http_post_body(" + quoted(ok) + ", 'x', [\"X-Bad\\n: a\", \"X-Bad: a\\nb\"])", ok,
         "Refusing a header line that holds a line break"},
        // No host: curl cannot read it, and the log says so.
        {"$fwx.http_get('http://')", "http://", "Refusing a URL that cannot be read as an http:// or https:// URL"},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(vm->eval(c.ruby), "nil") << c.ruby;
        unsigned id = request_id(c.url);
        ASSERT_NE(id, 0u) << c.ruby;
        int errors = 0;
        for (const std::string &l : log) {
            if (l.rfind("HTTP|" + ERROR_LEVEL + "|", 0) == 0) {
                errors++;
            }
        }
        if (c.error.empty()) {
            EXPECT_EQ(errors, 0) << c.ruby;
        } else {
            EXPECT_TRUE(logged("HTTP|" + ERROR_LEVEL + "|[" + std::to_string(id) + "] " + c.error)) << c.ruby;
        }
        EXPECT_EQ(http_record_count(), 0) << c.ruby;
    }
    tick_for(200);
    EXPECT_TRUE(server.requests().empty());
    // Bad arguments raise before anything starts.
    expect_ruby(*vm, {
                         {"$fwx.http_get('http://x/', [1])", "TypeError: wrong argument type Integer (expected String)"},
                         {"$fwx.http_get('http://x/', 'X-A: b')", "TypeError: String cannot be converted to Array"},
                         {"$fwx.http_get(\"http://x/\\0\")", "ArgumentError: string contains null byte"},
                     });
    EXPECT_EQ(http_record_count(), 0);
}

// What arrives at the server: methods, bodies, the user agent and the
// content type each request carries.
TEST_F(Http, RequestsCarryTheirBodyUserAgentAndContentType)
{
    ASSERT_TRUE(write_file(dir / "upload.bin", std::string("put\0bytes", 9)));
    const std::string ua = "Fenwhistle-dev1-game1/1.2 (Linux)";
    struct Case {
        std::string ruby;  // %U stands for the URL
        std::string method;
        std::string body;
        std::string content_type;
        std::string user_agent;
    };
    const std::vector<Case> cases = {
        {"$fwx.http_post(%U, {'a' => 'b c&d', 'e' => 'f'})", "POST", "a=b%20c%26d&e=f",
         "application/x-www-form-urlencoded", ua},
        {"$fwx.http_post(%U, {})", "POST", "", "application/x-www-form-urlencoded", ua},
        {"$fwx.http_post(%U, {a: 1, 'odd' => nil})", "POST", "a=1&odd=", "application/x-www-form-urlencoded", ua},
        {"(c = FWX::Runtime::HTTPCallbacks.new).ready($fwx.ffi_misc.http_post(c, %U, nil, ['k', 'v', 'lone']))", "POST",
         "k=v&lone=", "application/x-www-form-urlencoded", ua},
        {"$fwx.http_get(%U)", "GET", "", "application/octet-stream", ua},
        {"$fwx.http_head(%U)", "HEAD", "", "application/octet-stream", ua},
        {"$fwx.http_post_body(%U, 'raw body')", "POST", "raw body", "application/octet-stream", ua},
        {"$fwx.http_post_body(%U, 'text', ['Content-Type: text/plain'])", "POST", "text", "text/plain", ua},
        {"$fwx.http_post(%U, {'x' => 'y'}, ['Content-Type: text/plain'])", "POST", "x=y",
         "application/x-www-form-urlencoded", ua},
        {"$fwx.http_put(%U, 'upload.bin')", "PUT", std::string("put\0bytes", 9), "application/octet-stream", ua},
        {"$fwx.http_get(%U, ['User-Agent: mine/1'])", "GET", "", "application/octet-stream", "mine/1"},
        {"$fwx.http_get(%U, ['user-agent: first', '  User-Agent :  second  '])", "GET", "",
         "application/octet-stream", "second"},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        std::string url = server.url("/case" + std::to_string(i));
        std::string ruby = c.ruby;
        ruby.replace(ruby.find("%U"), 2, quoted(url));
        ASSERT_EQ(vm->eval("$r = " + ruby + "; $r.class"), "Hash") << ruby;
        ASSERT_TRUE(tick_until("$r[:complete]")) << ruby;
        EXPECT_EQ(vm->eval("$r[:http_response_code]"), "200") << ruby;
        EXPECT_EQ(vm->eval("$r[:request_total]"), std::to_string(c.body.size())) << ruby;
        std::vector<ServedRequest> seen = server.requests();
        ASSERT_EQ(seen.size(), i + 1) << ruby;
        const ServedRequest &r = seen.back();
        EXPECT_EQ(r.target, "/case" + std::to_string(i)) << ruby;
        EXPECT_EQ(r.method, c.method) << ruby;
        EXPECT_EQ(r.body, c.body) << ruby;
        EXPECT_EQ(r.values("Content-Type"), std::vector<std::string>{c.content_type}) << ruby;
        EXPECT_EQ(r.values("User-Agent"), std::vector<std::string>{c.user_agent}) << ruby;
        EXPECT_TRUE(r.values("Expect").empty()) << ruby;
        EXPECT_TRUE(r.values("Cookie").empty()) << ruby;
    }
    EXPECT_TRUE(logged("HTTP|" + std::to_string(LOG_LEVEL_DEBUG) + "|User agent: '" + ua + "'"));
}

TEST_F(Http, HeaderLinesAreTrimmedSplitAndSentOnce)
{
    std::string url = server.url("/fields");
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(url) +
                       ", ['X-Empty:', 'X-Bare', ' X-Spaced :  v w  ', 'X-Twice: 1', 'x-twice: 2', "
                       "'X-Colon: a:b', 'Accept: text/html']); $r.class"),
              "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    ASSERT_EQ(server.requests().size(), 1u);
    ServedRequest r = server.requests()[0];
    EXPECT_EQ(r.values("X-Empty"), std::vector<std::string>{""});
    EXPECT_EQ(r.values("X-Bare"), std::vector<std::string>{""});
    EXPECT_EQ(r.values("X-Spaced"), std::vector<std::string>{"v w"});
    EXPECT_EQ(r.values("X-Twice"), std::vector<std::string>{"2"});
    EXPECT_EQ(r.values("X-Colon"), std::vector<std::string>{"a:b"});
    EXPECT_EQ(r.values("Accept"), std::vector<std::string>{"text/html"});
}

// A large body in pieces: header and data callbacks over several ticks,
// one http_done, and the bytes as sent.
TEST_F(Http, LargeBodyArrivesWholeInPiecesWithOneDone)
{
    const size_t total = 3 * 1024 * 1024;
    std::string url = server.url("/big");
    ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(url) + ", nil); $r.class"), "Hash");
    EXPECT_EQ(vm->eval("[$r[:complete], $r[:http_response_code], $r[:response_read], $r[:cancel], "
                       "$r[:response_headers], $r[:response_data]]"),
              "[false, 0, 0, false, {}, \"\"]");
    ASSERT_TRUE(tick_until("$r[:complete]", 60));
    EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_read], $r[:response_total], $r[:response_data].size]"),
              "[200, 3145728, 3145728, 3145728]");
    EXPECT_EQ(vm->eval("s = (0...251).map { |i| i.chr }.join; exp = s * (3145728 / 251) + s[0, 3145728 % 251]; "
                       "$r[:response_data] == exp"),
              "true");
    EXPECT_EQ(vm->eval("[$cb.headers >= 1, $cb.chunks > 1, $cb.dones, $cb.state]"), "[true, true, 1, nil]");
    EXPECT_EQ(vm->eval("$r[:response_headers]['Content-Length']"), "\"" + std::to_string(total) + "\"");
    unsigned id = request_id(url);
    EXPECT_TRUE(logged("HTTP|" + INFO_LEVEL + "|[" + std::to_string(id) + "] Transaction is complete (result=200)"));
    EXPECT_TRUE(logged("HTTP|" + INFO_LEVEL + "|[" + std::to_string(id) + "] Starting HTTP GET for '" + url + "'"));
    tick_for(200);
    EXPECT_EQ(vm->eval("$cb.dones"), "1");
    EXPECT_EQ(http_record_count(), 0);
}

TEST_F(Http, ChunkedCompressedAndHeadResponses)
{
    struct Case {
        std::string native;
        std::string path;
        std::string expected;  // [code, response_read, response_total, data size]
    };
    std::string text;
    for (int i = 0; i < 200; i++) {
        text += "compressed line " + std::to_string(i) + "\n";
    }
    const std::vector<Case> cases = {
        {"http_get", "/chunked", "[200, 163840, 0, 163840]"},
        // The body reaches Ruby decoded; both counts are of the bytes as
        // sent, the compressed ones.
        {"http_get", "/gzip",
         "[200, " + std::to_string(gzip(text).size()) + ", " + std::to_string(gzip(text).size()) + ", " +
             std::to_string(text.size()) + "]"},
        {"http_head", "/hello", "[200, 0, 5, 0]"},
    };
    for (const Case &c : cases) {
        std::string url = server.url(c.path);
        ASSERT_EQ(vm->eval("$cb, $r = start_counted(:" + c.native + ", " + quoted(url) + ", nil); $r.class"), "Hash");
        ASSERT_TRUE(tick_until("$r[:complete]")) << c.path;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_read], $r[:response_total], "
                           "$r[:response_data].size]"),
                  c.expected)
            << c.path;
        EXPECT_EQ(vm->eval("$cb.dones"), "1") << c.path;
    }
    EXPECT_EQ(vm->eval("$r[:response_headers].key?('Content-Length')"), "true");
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(server.url("/gzip")) + "); $r.class"), "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    EXPECT_EQ(vm->eval("$r[:response_data] == (0...200).map { |i| \"compressed line #{i}\\n\" }.join"), "true");
}

// A compressed download counts its progress in the bytes as sent: at every
// chunk the count stays within the announced length and ends on it (or,
// with no length announced, on the compressed size), while the data is
// the decoded text.
TEST_F(Http, ACompressedDownloadsProgressStaysWithinItsLength)
{
    ASSERT_EQ(vm->eval("class Watch < CountingCallbacks\n"
                       "  attr_reader :seen\n"
                       "  def http_response_data(d); (@seen ||= []) << [@state[:response_read], @state[:response_total]]; super; end\n"
                       "end\n"
                       "true"),
              "true");
    const std::string text = big_text(), packed = gzip(text);
    ASSERT_GT(text.size(), 6 * packed.size());
    struct Case {
        const char *path;
        size_t total;
    } cases[] = {{"/gzip-big", packed.size()}, {"/gzip-big-chunked", 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(vm->eval("$cb = Watch.new; $r = $cb.ready($fwx.ffi_misc.http_get($cb, " + quoted(server.url(c.path)) +
                           ", nil)); $r.class"),
                  "Hash");
        ASSERT_TRUE(tick_until("$r[:complete]")) << c.path;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_read], $r[:response_total], $r[:response_data].size]"),
                  "[200, " + std::to_string(packed.size()) + ", " + std::to_string(c.total) + ", " +
                      std::to_string(text.size()) + "]")
            << c.path;
        EXPECT_EQ(vm->eval("$cb.seen.size > 2"), "true") << c.path;
        // curl counts a chunked body's bytes after it hands them on: there
        // the count trails by a piece until the end.
        EXPECT_EQ(vm->eval("$cb.seen.all? { |read, total| total == 0 || read <= total }"), "true")
            << vm->eval("$cb.seen.inspect");
        EXPECT_EQ(vm->eval("$cb.seen.last[0] > 0"), "true") << vm->eval("$cb.seen.inspect");
        EXPECT_EQ(vm->eval("$cb.seen.each_cons(2).all? { |a, b| a[0] <= b[0] }"), "true") << c.path;
    }
}

// Only the final response's headers reach Ruby: not a redirect's, not a
// 1xx's. Repeated and empty response fields come through as sent.
TEST_F(Http, OnlyTheFinalResponseReachesRuby)
{
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/redirect",
         "[200, \"hello\", {\"Content-Length\"=>\"5\", \"Connection\"=>\"close\", \"X-Final\"=>\"yes\"}]"},
        {"/early", "[200, \"ok\", {\"Content-Length\"=>\"2\", \"Connection\"=>\"close\", \"X-Final\"=>\"yes\"}]"},
        {"/headers", "[201, \"made\", {\"Content-Length\"=>\"4\", \"Connection\"=>\"close\", \"X-Empty\"=>\"\", "
                     "\"Set-Cookie\"=>\"id=setcookiesecret\", \"X-Long\"=>\"a b\"}]"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(server.url(c.path)) + "); $r.class"), "Hash");
        ASSERT_TRUE(tick_until("$r[:complete]")) << c.path;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_data], $r[:response_headers]]"), c.expected)
            << c.path;
    }
    std::vector<ServedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].target, "/redirect");
    EXPECT_EQ(seen[1].target, "/hello");
}

// Failures end with -1 after the error line: redirects off http and https,
// endless redirects, an untrusted certificate, a closed port, a dropped
// connection.
TEST_F(Http, FailedTransfersCompleteWithMinusOne)
{
    TlsServer tls;
    ASSERT_TRUE(tls.loaded());
    struct Case {
        std::string url;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {server.url("/redirect-file"), ""},
        {server.url("/redirect-ftp"), ""},
        {server.url("/redirect-loop"), ""},
        {tls.url("/secure"), "certificate"},
        {"http://127.0.0.1:" + std::to_string(unused_port()) + "/", ""},
        {server.url("/close"), ""},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(c.url) + ", nil); $r.class"), "Hash")
            << c.url;
        ASSERT_TRUE(tick_until("$r[:complete]", 30)) << c.url;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_headers], $r[:response_data], $cb.dones]"),
                  "[-1, {}, \"\", 1]")
            << c.url;
        unsigned id = request_id(c.url);
        std::string prefix = "[" + std::to_string(id) + "] ";
        int error_at = log_index("HTTP|" + ERROR_LEVEL + "|" + prefix + "task completed with an error: ");
        int complete_at = log_index("HTTP|" + INFO_LEVEL + "|" + prefix + "Transaction is complete (result=-1)");
        EXPECT_GE(error_at, 0) << c.url;
        EXPECT_GT(complete_at, error_at) << c.url;
        if (!c.error_part.empty() && error_at >= 0) {
            EXPECT_TRUE(contains(log[(size_t)error_at], c.error_part)) << log[(size_t)error_at];
        }
    }
    // The handshake was tried: the client refused the certificate.
    EXPECT_GE(tls.hellos(), 1);
    // The redirect to ftp was not followed to the server's port.
    for (const ServedRequest &r : server.requests()) {
        EXPECT_NE(r.target, "/x");
    }
}

// cancel set before the first header: the next callback says stop, the
// transfer is cancelled and the request ends once with -1.
TEST_F(Http, CancelBeforeTheFirstHeaderAbortsOnce)
{
    for (const char *path : {"/big", "/hello", "/stall"}) {
        std::string url = server.url(path);
        ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(url) + ", nil); $r[:cancel] = true"),
                  "true");
        ASSERT_TRUE(tick_until("$r[:complete]")) << path;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $cb.headers, $cb.chunks, $cb.dones, $r[:response_data]]"),
                  "[-1, 1, 0, 1, \"\"]")
            << path;
        std::string prefix = "[" + std::to_string(request_id(url)) + "] ";
        EXPECT_TRUE(logged("HTTP|" + ERROR_LEVEL + "|" + prefix + "Callback requested abort!")) << path;
        EXPECT_TRUE(logged("HTTP|" + INFO_LEVEL + "|" + prefix + "Transaction is complete (result=-1)")) << path;
        tick_for(300);
        EXPECT_EQ(vm->eval("[$cb.headers, $cb.chunks, $cb.dones]"), "[1, 0, 1]") << path;
        int aborts = 0;
        for (const std::string &l : log) {
            aborts += contains(l, prefix + "Callback requested abort!") ? 1 : 0;
        }
        EXPECT_EQ(aborts, 1) << path;
        EXPECT_EQ(http_record_count(), 0) << path;
    }
}

// A callback that raises or answers anything but true stops the request.
TEST_F(Http, CallbacksThatDoNotAnswerTrueAbort)
{
    for (const char *body : {"raise 'no headers today'", "1", "nil"}) {
        ASSERT_EQ(vm->eval(std::string("class Grumpy; attr_reader :dones; def http_response_header(k, v); ") + body +
                           "; end; def http_response_data(d); true; end; def http_done; @dones = (@dones || 0) + 1; "
                           "end; end; $g = Grumpy.new; $r = $fwx.ffi_misc.http_get($g, " +
                           quoted(server.url("/hello")) + ", nil); $r.class"),
                  "Hash");
        ASSERT_TRUE(tick_until("$r[:complete]")) << body;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $g.dones]"), "[-1, 1]") << body;
    }
    EXPECT_NE(log_index("no headers today"), -1);
}

// Past a megabyte curl would ask for "100 Continue" first; no Expect goes.
TEST_F(Http, PutSendsTheFileAndCountsTheBytesWritten)
{
    std::string data = pattern_bytes(1200000);
    ASSERT_TRUE(write_file(dir / "data/upload.bin", data));
    ASSERT_EQ(vm->eval("$r = $fwx.http_put(" + quoted(server.url("/put")) + ", 'data/upload.bin'); $r.class"),
              "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:request_written], $r[:request_total]]"),
              "[200, 1200000, 1200000]");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "PUT");
    EXPECT_TRUE(server.requests()[0].values("Expect").empty());
    EXPECT_TRUE(server.requests()[0].body == data);
}

// With nothing arriving for longer than the limit the request fails.
TEST_F(Http, NoProgressForTheIdleLimitFailsTheTransfer)
{
    http_set_idle_timeout_ms(400);
    std::string url = server.url("/stall");
    ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(url) + ", nil); $r.class"), "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]", 15));
    EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_data], $cb.dones]"), "[-1, \"ab\", 1]");
    std::string prefix = "[" + std::to_string(request_id(url)) + "] ";
    EXPECT_NE(log_index("HTTP|" + ERROR_LEVEL + "|" + prefix + "task completed with an error: The request timed out"),
              -1);
    // A transfer that keeps moving is not cut off by the same limit.
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(server.url("/big")) + "); $r.class"), "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]", 60));
    EXPECT_EQ(vm->eval("$r[:http_response_code]"), "200");
}

// Credentials never reach the log, even at spam level, though they are
// sent.
TEST_F(Http, SecretsStayOutOfTheLog)
{
    std::string url = "http://user:urlsecret@127.0.0.1:" + std::to_string(server.port()) + "/headers";
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(url) +
                       ", ['Authorization: Bearer authsecret', 'proxy-authorization: Basic proxysecret', "
                       "'Cookie: c=cookiesecret', 'X-Visible: shown']); $r.class"),
              "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].values("Authorization"), std::vector<std::string>{"Bearer authsecret"});
    EXPECT_EQ(server.requests()[0].values("Cookie"), std::vector<std::string>{"c=cookiesecret"});
    EXPECT_EQ(vm->eval("$r[:response_headers]['Set-Cookie']"), "\"id=setcookiesecret\"");
    take_log();
    for (const std::string &l : log) {
        for (const char *secret : {"urlsecret", "authsecret", "proxysecret", "cookiesecret", "setcookiesecret"}) {
            EXPECT_FALSE(contains(l, secret)) << l;
        }
    }
    // The start line names the URL without its user and password.
    EXPECT_NE(request_id(server.url("/headers")), 0u);
    EXPECT_NE(log_index("Request header: 'Authorization: [redacted]'"), -1);
    EXPECT_NE(log_index("Request header: 'proxy-authorization: [redacted]'"), -1);
    EXPECT_NE(log_index("Request header: 'X-Visible: shown'"), -1);
    EXPECT_NE(log_index("RESPONSE HEADER: Set-Cookie: [redacted]"), -1);
}

// The body limit's cvar, 256 MiB unless set.
TEST_F(Http, TheBodyLimitIs256MiBByDefault)
{
    cvar_value v = {};
    ASSERT_EQ(cvar_get("http.max_body_bytes", &v), 1);
    EXPECT_EQ(v.type, CVAR_TYPE_UINT);
    EXPECT_EQ(v.u, 268435456u);
}

// A body past http.max_body_bytes ends its request with -1 and the reason,
// whether its length was announced, it came chunked, it decoded from fewer
// bytes or it never ends; what had arrived of it is let go. A body at the
// limit arrives whole.
TEST_F(Http, BodiesPastTheLimitFailWithTheReason)
{
    ASSERT_EQ(cvar_set("http.max_body_bytes", "1000"), 1);
    struct Case {
        std::string path;
        std::string expected;  // [code, data size, response_too_large, dones]
        std::string reason;    // after the limit; empty: no error
    };
    const std::string over = "The response body is larger than http.max_body_bytes (1000 bytes): ";
    const std::vector<Case> cases = {
        {"/sized?n=1000", "[200, 1000, nil, 1]", ""},
        {"/chunked-sized?n=1000", "[200, 1000, nil, 1]", ""},
        {"/sized?n=1001", "[-1, 0, true, 1]", "1001 bytes announced"},
        {"/chunked-sized?n=1001", "[-1, 0, true, 1]", " bytes received"},
        // 4 KiB decoded from well under 1000 bytes.
        {"/gzip", "[-1, 0, true, 1]", " bytes received"},
        {"/endless", "[-1, 0, true, 1]", " bytes received"},
    };
    for (const Case &c : cases) {
        std::string url = server.url(c.path);
        ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(url) + ", nil); $r.class"), "Hash")
            << c.path;
        ASSERT_TRUE(tick_until("$r[:complete]", 30)) << c.path;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_data].size, $r[:response_too_large], $cb.dones]"),
                  c.expected)
            << c.path;
        EXPECT_EQ(vm->eval("$r[:response_read] <= 1000"), "true") << c.path;
        std::string prefix = "HTTP|" + ERROR_LEVEL + "|[" + std::to_string(request_id(url)) + "] ";
        int error_at = log_index(prefix + "task completed with an error: ");
        if (c.reason.empty()) {
            EXPECT_EQ(error_at, -1) << c.path;
        } else {
            ASSERT_GE(error_at, 0) << c.path;
            const std::string &line = log[(size_t)error_at];
            EXPECT_TRUE(contains(line, over)) << line;
            EXPECT_EQ(line.substr(line.size() - c.reason.size()), c.reason) << line;
        }
        tick_for(50);
        EXPECT_EQ(http_record_count(), 0) << c.path;
    }
    // The endless body's server saw its client go.
    EXPECT_EQ(server.requests().size(), cases.size());
}

// Lengths past 32 bits come through whole: announced 2 GiB + 1 (without
// sending it), a HEAD reports it, a GET past the default limit fails at
// once with it, and under a raised limit the transfer goes on with it.
TEST_F(Http, LengthsPast32BitsAreReportedWhole)
{
    ASSERT_EQ(vm->eval("$r = $fwx.http_head(" + quoted(server.url("/huge-length")) + "); $r.class"), "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_read], $r[:response_total]]"), "[200, 0, 2147483649]");

    std::string url = server.url("/huge-length?get");
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(url) + "); $r.class"), "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_read], $r[:response_total], $r[:response_data]]"),
              "[-1, 0, 2147483649, \"\"]");
    EXPECT_NE(log_index("[" + std::to_string(request_id(url)) +
                        "] task completed with an error: The response body is larger than http.max_body_bytes "
                        "(268435456 bytes): 2147483649 bytes announced"),
              -1);

    ASSERT_EQ(cvar_set("http.max_body_bytes", "4294967295"), 1);
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(server.url("/huge-length?raised")) + "); $r.class"), "Hash");
    ASSERT_TRUE(tick_until("$r[:response_read] == 5"));
    EXPECT_EQ(vm->eval("[$r[:complete], $r[:http_response_code], $r[:response_total], $r[:response_data]]"),
              "[false, 200, 2147483649, \"first\"]");
}

// A response header past curl's limits fails and says so, not "Out of
// memory": one field over 100 KiB, or more than curl takes in all.
TEST_F(Http, ResponseHeadersPastTheLimitSayWhatWasTooLarge)
{
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/huge-field", "The response header is too large (a field longer than 102400 bytes)"},
        {"/many-fields", "Too large response headers"},
    };
    for (const Case &c : cases) {
        std::string url = server.url(c.path);
        ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(url) + ", nil); $r.class"), "Hash")
            << c.path;
        ASSERT_TRUE(tick_until("$r[:complete]", 30)) << c.path;
        EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_data], $cb.dones]"), "[-1, \"\", 1]") << c.path;
        EXPECT_NE(log_index("[" + std::to_string(request_id(url)) + "] task completed with an error: " + c.reason),
                  -1)
            << c.path;
    }
    EXPECT_EQ(log_index("Out of memory"), -1);
}

// A URL or header lines longer than curl's request head takes are refused
// before anything is sent, saying which and how long, and so is a URL
// holding a line break or one curl cannot read; the start line shows only
// the URL's beginning. Just under the limits a request goes.
TEST_F(Http, LongUrlsAndHeaderLinesAreRefusedByName)
{
    const std::string base = server.url("/ok?");
    struct Case {
        std::string ruby;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"$fwx.http_get(" + quoted(base) + " + 'u' * 3_000_000)",
         "Refusing a URL of " + std::to_string(base.size() + 3000000) + " bytes, more than 524288"},
        {"$fwx.http_get(" + quoted(base) + ", ['X-Big: ' + 'b' * 300_000])",
         "Refusing header lines of 300007 bytes in all, more than 262144"},
        // A URL no request can carry is refused with its reason, not in
        // silence.
        {"$fwx.http_get(" + quoted(base) + " + \"a\\r\\nX-Injected: 1\")",
         "Refusing a URL that holds a carriage return or line feed"},
        {"$fwx.http_get(" + quoted(base) + " + \"a\\n\")", "Refusing a URL that holds a carriage return or line feed"},
        {"$fwx.http_get('http://exa mple.invalid/')",
         "Refusing a URL that cannot be read as an http:// or https:// URL"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm->eval(c.ruby), "nil") << c.ruby;
        int at = log_index("] " + c.error);
        ASSERT_NE(at, -1) << c.ruby;
        EXPECT_EQ(log[(size_t)at].rfind("HTTP|" + ERROR_LEVEL + "|[", 0), 0u) << log[(size_t)at];
        EXPECT_EQ(http_record_count(), 0);
    }
    take_log();
    int starts = 0;
    for (const std::string &l : log) {
        if (contains(l, "Starting HTTP GET")) {
            starts++;
            EXPECT_LT(l.size(), 2200u);
        }
    }
    EXPECT_EQ(starts, (int)cases.size());
    EXPECT_NE(log_index("...' (" + std::to_string(base.size() + 3000000) + " bytes)"), -1);
    tick_for(100);
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(base) + " + 'u' * 500_000, ['X-Big: ' + 'b' * 200_000]); "
                       "$r.class"),
              "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_data]]"), "[200, \"ok\"]");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target.size(), 4 + 500000u);
}

// Every boot is a new generation, even two in the same millisecond.
TEST_F(Http, EveryBootIsANewGeneration)
{
    uint32_t first = ffi_vm_generation();
    vm->reboot();
    vm->reboot();
    EXPECT_EQ(ffi_vm_generation(), first + 2);
}

// A request of an earlier VM finishes without a Ruby call (the old VM is
// closed: a call would touch freed memory) and its record is freed.
TEST_F(Http, RequestAcrossARebootMakesNoRubyCall)
{
    std::string url = server.url("/hold");
    ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(url) + ", nil); $r.class"), "Hash");
    unsigned id = request_id(url);
    tick_for(100);
    vm->reboot();
    ASSERT_EQ(vm->eval("$called = []; class Object; def http_done; $called << :done; end; "
                       "def http_response_data(d); $called << :data; true; end; "
                       "def http_response_header(k, v); $called << :header; true; end; end; true"),
              "true");
    server.release();
    std::string complete = "HTTP|" + INFO_LEVEL + "|[" + std::to_string(id) + "] Transaction is complete (result=200)";
    for (int i = 0; i < 2000 && !logged(complete); i++) {
        http_tick();
        SDL_Delay(5);
    }
    EXPECT_TRUE(logged(complete));
    tick_for(100);
    EXPECT_EQ(http_record_count(), 0);
    EXPECT_EQ(vm->eval("$called"), "[]");
    for (const std::string &l : log) {
        EXPECT_EQ(l.rfind("Engine|" + ERROR_LEVEL, 0), std::string::npos) << l;
    }
    // The new VM's requests work as ever.
    ASSERT_EQ(vm->eval(COUNTING_CALLBACKS), "true");
    ASSERT_EQ(vm->eval("$cb, $r = start_counted(:http_get, " + quoted(server.url("/hello")) + ", nil); $r.class"),
              "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    EXPECT_EQ(vm->eval("[$r[:http_response_code], $r[:response_data], $cb.dones]"), "[200, \"hello\", 1]");
}

// Quitting with requests in flight stops the worker, frees every record
// and calls no callback; the next request starts everything afresh.
TEST_F(Http, QuitWithRequestsInFlightFreesEverything)
{
    ASSERT_EQ(vm->eval("$cb1, $r1 = start_counted(:http_get, " + quoted(server.url("/stall")) + ", nil); " +
                       "$cb2, $r2 = start_counted(:http_get, " + quoted(server.url("/hold")) + ", nil); " +
                       "$cb3, $r3 = start_counted(:http_post_body, " + quoted(server.url("/hold")) + ", nil, 'b'); "
                       "[$r1, $r2, $r3].map(&:class)"),
              "[Hash, Hash, Hash]");
    tick_for(300);
    EXPECT_EQ(http_record_count(), 3);
    auto started = std::chrono::steady_clock::now();
    http_quit();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(http_record_count(), 0);
    EXPECT_EQ(vm->eval("[$cb1.dones, $cb2.dones, $r1[:complete]]"), "[0, 0, false]");
    http_tick();
    ASSERT_EQ(vm->eval("$r = $fwx.http_get(" + quoted(server.url("/hello")) + "); $r.class"), "Hash");
    ASSERT_TRUE(tick_until("$r[:complete]"));
    EXPECT_EQ(vm->eval("$r[:response_data]"), "\"hello\"");
}

// Many requests at once all end, each with its own body.
TEST_F(Http, ConcurrentRequestsEachGetTheirOwnResponse)
{
    ASSERT_EQ(vm->eval("$rs = (0...12).map { |i| $fwx.http_get(" + quoted(server.url("/hello")) +
                       " + \"?#{i}\") }; $rs.map(&:class).uniq"),
              "[Hash]");
    ASSERT_TRUE(tick_until("$rs.all? { |r| r[:complete] }"));
    EXPECT_EQ(vm->eval("$rs.map { |r| [r[:http_response_code], r[:response_data]] }.uniq"), "[[200, \"hello\"]]");
    EXPECT_EQ(server.requests().size(), 12u);
}

// A game that GETs `url`, runs `each_tick` (Ruby lines) every tick, and
// `after` ticks after the request completed writes `result` (a Ruby String
// expression) to result.txt and quits.
std::string download_game(const std::string &url, int after, const std::string &result,
                          const std::string &each_tick = "")
{
    return "def tick args\n"
           "  $r ||= $fwx.http_get('" + url + "')\n" + each_tick +
           "  args.state.after ||= 0\n"
           "  args.state.after += 1 if $r[:complete]\n"
           "  if args.state.after == " + std::to_string(after) + "\n"
           "    $fwx.write_file('result.txt', " + result + ")\n"
           "    $fwx.request_quit\n"
           "  end\n"
           "end\n";
}

// The executable: --set http.max_body_bytes ends an endless body, and the
// game ticks on through it.
TEST(HttpRun, TheBodyLimitIsSetOnTheCommandLine)
{
    clear_proxy_environment();
    TestServer server;
    Install install;
    std::string main_rb = download_game(server.url("/endless"), 30,
                                        "\"#{$r[:http_response_code]} #{$r[:response_read]} \" \\\n"
                                        "\"#{$r[:response_data].size} #{$r[:response_too_large]}\"");
    ASSERT_TRUE(install.put("mygame/app/main.rb", main_rb));
    GameRun run = install.run({"mygame", "--set", "http.max_body_bytes", "100000"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string result = install.read("mygame/result.txt");
    EXPECT_EQ(result.substr(0, 3), "-1 ") << result;
    EXPECT_TRUE(contains(result, " 0 true")) << result;
    std::string log = install.read("logs/mygame.log");
    EXPECT_TRUE(contains(log, "[1] task completed with an error: The response body is larger than "
                              "http.max_body_bytes (100000 bytes): "))
        << log;
}

// The executable: a game showing a compressed download's progress never
// sees it pass 100%, and ends on 100%.
TEST(HttpRun, ACompressedDownloadsProgressEndsAtItsLength)
{
    clear_proxy_environment();
    TestServer server;
    Install install;
    std::string main_rb = download_game(
        server.url("/gzip-big"), 10,
        "\"#{$r[:http_response_code]} #{$r[:response_read]} #{$r[:response_total]} \" \\\n"
        "\"#{$r[:response_data].size} #{$most.to_i}\"",
        "$most ||= 0\n"
        "$most = [$most, $r[:response_read] * 100 / $r[:response_total]].max if $r[:response_total] > 0\n");
    ASSERT_TRUE(install.put("mygame/app/main.rb", main_rb));
    GameRun run = install.run({"mygame"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string packed = std::to_string(gzip(big_text()).size());
    EXPECT_EQ(install.read("mygame/result.txt"),
              "200 " + packed + " " + packed + " " + std::to_string(big_text().size()) + " 100");
}

// The executable: a request in flight across $fwx.reboot finishes without a
// Ruby call, and quitting with one in flight exits 0 (in the sanitizer
// build, with nothing touched after it was freed and nothing leaked).
TEST(HttpRun, RequestInFlightAcrossARebootAndAtQuit)
{
    clear_proxy_environment();
    TestServer server;
    Install install;
    std::string main_rb =
        "def tick args\n"
        "  if $fwx.stat_file('rebooted.txt').nil?\n"
        "    if args.state.tick_count == 2\n"
        "      $held = $fwx.http_get('" + server.url("/hold") + "')\n"
        "    elsif args.state.tick_count == 20\n"
        "      $fwx.write_file('rebooted.txt', 'yes')\n"
        "      $fwx.reboot\n"
        "    end\n"
        "  else\n"
        "    args.state.after ||= 0\n"
        "    $release ||= $fwx.http_get('" + server.url("/release") + "')\n"
        "    $stalled ||= $fwx.http_get('" + server.url("/stall") + "')\n"
        "    args.state.after += 1 if $release[:complete]\n"
        "    if args.state.after == 60\n"
        "      $fwx.write_file('second.txt', \"#{$release[:http_response_code]} #{$release[:response_data]} \" \\\n"
        "                      \"#{$stalled[:complete]}\")\n"
        "      $fwx.request_quit\n"
        "    end\n"
        "  end\n"
        "end\n";
    ASSERT_TRUE(install.put("mygame/app/main.rb", main_rb));
    GameRun run = install.run({}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(install.read("mygame/second.txt"), "200 released false");
    std::string log = install.read("logs/mygame.log");
    EXPECT_TRUE(contains(log, "[1] Starting HTTP GET for '" + server.url("/hold") + "'")) << log;
    EXPECT_TRUE(contains(log, "[1] Transaction is complete (result=200)")) << log;
    EXPECT_TRUE(contains(log, "[2] Transaction is complete (result=200)")) << log;
    EXPECT_FALSE(contains(log, "[3] Transaction is complete")) << log;
    EXPECT_FALSE(contains(run.err, "ERROR: AddressSanitizer")) << run.err;
    EXPECT_FALSE(contains(run.err, "LeakSanitizer")) << run.err;
}

} // namespace

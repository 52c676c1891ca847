// Remote hot load through the real executable: a client engine (a game
// holding the marker) following a server engine's edits on loopback, and
// the client against a small server of the test's own for the change-list
// rules and the faults (refused paths, failed, oversized and unanswered
// requests, boot retries), and without the marker.

#include "support/e2e.h"
#include "support/live_game.h"
#include "support/net_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace
{

const char *GAME = "remote_hotload";
const char *LOG = "logs/remote_hotload.log";
const size_t MIB = 1024 * 1024;

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        n++;
    }
    return n;
}

bool all_digits(const std::string &s)
{
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// What the fake server answers one request with.
struct Answer {
    int status = 200;
    std::string body;
    bool hang = false;            // read the request, never answer
    bool announce_length = true;  // send Content-Length
};

// A loopback HTTP/1.0 server on its own thread: every request's path is
// recorded, and `answer` (called under the lock) says what to send.
class FakeServer {
public:
    // Listens on 127.0.0.1, or on ::1 when `ipv6`.
    explicit FakeServer(std::function<Answer(const std::string &path)> answer, bool ipv6 = false)
        : answer_(std::move(answer))
    {
        listen_fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage st;
        memset(&st, 0, sizeof st);
        socklen_t len = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (ipv6) {
            sockaddr_in6 *a = (sockaddr_in6 *)&st;
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
        } else {
            sockaddr_in *a = (sockaddr_in *)&st;
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        if (bind(listen_fd_, (sockaddr *)&st, len) == 0 && listen(listen_fd_, 16) == 0 &&
            getsockname(listen_fd_, (sockaddr *)&st, &len) == 0) {
            port_ = ntohs(ipv6 ? ((sockaddr_in6 *)&st)->sin6_port : ((sockaddr_in *)&st)->sin_port);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        thread_.join();
        for (int fd : held_) {
            close(fd);
        }
        close(listen_fd_);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> paths()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    size_t count(const std::string &path)
    {
        size_t n = 0;
        for (const std::string &p : paths()) {
            n += p == path;
        }
        return n;
    }
    size_t connections() const { return connections_.load(); }
    void set_answer(std::function<Answer(const std::string &path)> answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    struct Conn {
        int fd;
        std::string got;
    };

    void serve()
    {
        std::vector<Conn> conns;
        while (!stop_) {
            std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
            for (const Conn &c : conns) {
                fds.push_back({c.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    connections_++;
                    conns.push_back({fd, ""});
                }
            }
            for (size_t i = fds.size() - 1; i >= 1; i--) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                Conn &c = conns[i - 1];
                char buf[4096];
                ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    c.got.append(buf, (size_t)n);
                }
                bool whole = contains(c.got, "\r\n\r\n");
                if (n <= 0 || whole) {
                    if (whole) {
                        respond(c);
                    } else {
                        close(c.fd);
                    }
                    conns.erase(conns.begin() + (long)(i - 1));
                }
            }
        }
        for (const Conn &c : conns) {
            close(c.fd);
        }
    }

    void respond(const Conn &c)
    {
        size_t sp1 = c.got.find(' ');
        size_t sp2 = c.got.find(' ', sp1 + 1);
        std::string path = sp1 == std::string::npos ? "" : c.got.substr(sp1 + 1, sp2 - sp1 - 1);
        Answer a;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.push_back(path);
            a = answer_(path);
        }
        if (a.hang) {
            held_.push_back(c.fd);
            return;
        }
        std::string head = "HTTP/1.0 " + std::to_string(a.status) + " X\r\nContent-Type: text/plain\r\n";
        if (a.announce_length) {
            head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
        }
        std::string out = head + "\r\n" + a.body;
        // The peer may stop reading (a cancelled download): give up then.
        int flags = fcntl(c.fd, F_GETFL);
        fcntl(c.fd, F_SETFL, flags & ~O_NONBLOCK);
        timeval tv = {5, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = send(c.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            done += (size_t)n;
        }
        close(c.fd);
    }

    std::function<Answer(const std::string &)> answer_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::vector<int> held_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connections_{0};
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A change-list line as the source backup writes it.
std::string change_line(const std::string &key, long time)
{
    std::string flat = key;
    for (char &c : flat) {
        if (c == '/') {
            c = '_';
        }
    }
    size_t rb = flat.find(".rb");
    if (rb != std::string::npos) {
        flat.erase(rb, 3);
    }
    return "tmp/src_backup/src_backup_" + flat + ".rb, " + std::to_string(time) + ", " + key;
}

const long BOOT = 1700000000;

// The files that make the fixture game log each global tick.
const std::map<std::string, std::string> MARK_TICKS = {{"app/mark_ticks.txt", "1"}};

// The global ticks at which a client that marks its ticks asked for `url`,
// from the log's order: the client asks before the game's tick, so a
// request follows the mark of the tick before its own.
std::vector<int> request_ticks(const std::string &log, const std::string &url)
{
    std::vector<int> ticks;
    int mark = -1;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = line.find("at global tick ");
        if (at != std::string::npos) {
            mark = atoi(line.c_str() + at + 15);
        } else if (contains(line, "Attempting http_get of " + url)) {
            ticks.push_back(mark + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return ticks;
}

// The client engine: an installation of the fixture game with a marker
// (unless `marker` is null), pointed at `port`, logging everything.
class Client {
public:
    // `files` (game-relative path, contents) are put in before it starts.
    Client(uint16_t port, const char *marker, const std::map<std::string, std::string> &files = {})
        : install_(GAME)
    {
        if (marker) {
            install_.put(std::string(GAME) + "/metadata/fenwhistle_remote_hotload", marker);
        }
        for (const auto &f : files) {
            install_.put(std::string(GAME) + "/" + f.first, f.second);
        }
        game_ = std::make_unique<LiveGame>(install_, std::vector<std::string>{GAME, "--set", "webserver.port",
                                                                            std::to_string(port), "--set",
                                                                            "log.level", "spam"});
    }
    std::string log() const { return install_.read(LOG); }
    bool log_has(const std::string &text, double seconds) const
    {
        return wait_for([&] { return contains(log(), text); }, seconds);
    }
    std::string game_file(const std::string &rel) const { return install_.read(std::string(GAME) + "/" + rel); }
    bool game_file_exists(const std::string &rel) const
    {
        return path_exists(install_.path(std::string(GAME) + "/" + rel));
    }
    const Install &install() const { return install_; }
    LiveGame &game() { return *game_; }

private:
    Install install_;
    std::unique_ptr<LiveGame> game_;
};

// A fake server whose boot stamp is BOOT, whose change list is `changes`
// (changeable while it runs) and whose backup files answer from `files`
// (by request path; others 404).
class ListServer {
public:
    ListServer()
        : server_([this](const std::string &path) { return answer(path); })
    {
    }
    void set_changes(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_ = text;
    }
    void set_file(const std::string &key, const Answer &a)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[file_path(key)] = a;
    }
    // The file answers `answers` in turn, the last one from then on.
    void set_file_in_turn(const std::string &key, const std::vector<Answer> &answers)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turns_[file_path(key)] = answers;
    }
    static std::string file_path(const std::string &key)
    {
        std::string line = change_line(key, 0);
        return "//whistle/" + line.substr(15, line.find(',') - 15);
    }
    FakeServer &server() { return server_; }

private:
    Answer answer(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Answer a;
        if (path == "/whistle/boot/") {
            a.body = std::to_string(BOOT) + "\n";
        } else if (path == "/whistle/changes/") {
            a.body = changes_;
        } else if (turns_.count(path)) {
            std::vector<Answer> &turns = turns_[path];
            a = turns.front();
            if (turns.size() > 1) {
                turns.erase(turns.begin());
            }
        } else if (files_.count(path)) {
            a = files_[path];
        } else {
            a.status = 404;
            a.body = "not found";
        }
        return a;
    }
    std::mutex mutex_;
    std::string changes_;
    std::map<std::string, Answer> files_;
    std::map<std::string, std::vector<Answer>> turns_;
    FakeServer server_;
};

Answer ok(const std::string &body)
{
    Answer a;
    a.body = body;
    return a;
}

} // namespace

// The server engine runs the fixture game with its developer server; the
// client follows its edits of Ruby source and of bytecode.
TEST(RemoteHotload, AClientFollowsTheServersEditsOfSourceAndBytecode)
{
    TempDir src;
    ASSERT_TRUE(write_file(src / "lib1.rb", "$lib_version = 1\n"));
    ASSERT_TRUE(write_file(src / "lib2.rb", "$lib_version = 2\n"));
    ASSERT_TRUE(compile_with_mrbc(FWH_TEST_MRBC, {}, src / "lib1.rb", src / "lib1.rbc"));
    ASSERT_TRUE(compile_with_mrbc(FWH_TEST_MRBC, {}, src / "lib2.rb", src / "lib2.rbc"));
    std::string lib1 = read_file(src / "lib1.rbc");
    std::string lib2 = read_file(src / "lib2.rbc");
    ASSERT_NE(lib1, lib2);

    uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    Install server_install(GAME);
    ASSERT_TRUE(server_install.put(std::string(GAME) + "/app/lib.rbc", lib1));
    LiveGame server(server_install, {GAME, "--set", "webserver.enabled", "true", "--set", "webserver.port",
                                     std::to_string(port), "--set", "webserver.remote_clients", "false"});
    std::string boot;
    ASSERT_TRUE(wait_for(
        [&] {
            boot = body_of(get(port, "/whistle/boot/", "", 10));
            while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) {
                boot.pop_back();
            }
            return all_digits(boot);
        },
        40))
        << server.err();

    // The client's game holds the same bytecode.
    Client client(port, "  127.0.0.1\n", {{"app/lib.rbc", lib1}});
    ASSERT_TRUE(client.log_has("tick runs v1 with lib 1", 40)) << client.log();
    std::string log = client.log();
    EXPECT_TRUE(contains(log, "- [Game] * INFO: Remote Hotload Client server_available? true")) << log;
    EXPECT_TRUE(contains(log, "# [Game] * WARNING: Remote hotload is on: this build runs code fetched from "
                              "http://127.0.0.1:" + std::to_string(port)))
        << log;
    ASSERT_TRUE(client.log_has("notify_extended! Remote hotload enabled. :prod at 60", 20)) << client.log();
    ASSERT_TRUE(client.log_has(". [Game] * REMOTE HOTLOAD INFO: Looking for changes after: " + boot + ".", 20))
        << client.log();
    log = client.log();
    EXPECT_TRUE(contains(log, ". [Game] * REMOTE HOTLOAD INFO: Attempting http_get of http://127.0.0.1:" +
                                  std::to_string(port) + "/whistle/boot/"))
        << log;
    EXPECT_TRUE(contains(log, ". [Game] * REMOTE HOTLOAD INFO: HTTP GET for local_state. boot.txt succeeded."));
    EXPECT_EQ(count_of(log, "notify_extended!"), 1u);

    // An edit a second or more after the server's boot.
    sleep(2);
    std::string main_v2 = server_install.read(std::string(GAME) + "/app/main.rb");
    size_t at = main_v2.find("'v1'");
    ASSERT_NE(at, std::string::npos);
    main_v2.replace(at, 4, "'v2'");
    ASSERT_TRUE(server_install.put(std::string(GAME) + "/app/main.rb", main_v2));
    ASSERT_TRUE(client.log_has("# [Game] * REMOTE HOTLOAD INFO: writing file app/main.rb", 20)) << client.log();
    EXPECT_EQ(client.game_file("app/main.rb"), main_v2);
    ASSERT_TRUE(client.log_has("tick runs v2 with lib 1", 20)) << client.log();
    log = client.log();
    size_t written = log.find("writing file app/main.rb");
    size_t reloaded = log.find("=app/main.rb= reloaded", written);
    EXPECT_NE(reloaded, std::string::npos) << log;
    EXPECT_LT(reloaded, log.find("tick runs v2")) << log;
    EXPECT_TRUE(contains(log, "* REMOTE HOTLOAD INFO: Getting new version of src_backup_app_main.rb (http://127.0.0.1:" +
                                  std::to_string(port) + "//whistle/src_backup_app_main.rb)."))
        << log;
    EXPECT_TRUE(contains(log, "- [Game] * REMOTE HOTLOAD INFO: Loading app/main.rb: src_backup_app_main.rb (" +
                                  std::to_string(main_v2.size()) + " bytes)\n"))
        << log;
    // The name and size, never the text itself.
    EXPECT_FALSE(contains(log, main_v2)) << log;
    EXPECT_EQ(count_of(log, "Getting new version of src_backup_app_main.rb"), 1u) << log;

    // New bytecode arrives byte for byte and loads as bytecode.
    sleep(1);
    ASSERT_TRUE(server_install.put(std::string(GAME) + "/app/lib.rbc", lib2));
    ASSERT_TRUE(client.log_has("writing file app/lib.rbc", 20)) << client.log();
    EXPECT_EQ(client.game_file("app/lib.rbc"), lib2);
    ASSERT_TRUE(client.log_has("tick runs v2 with lib 2", 20)) << client.log();
    log = client.log();
    EXPECT_TRUE(contains(log, "* REMOTE HOTLOAD INFO: Loading app/lib.rbc: ")) << log;
    EXPECT_TRUE(contains(log, " (" + std::to_string(lib2.size()) + " bytes of bytecode)\n")) << log;
    EXPECT_TRUE(contains(log, "=app/lib.rbc= reloaded")) << log;
    EXPECT_FALSE(contains(log, "! [Game]")) << log;
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(client.game().running());
}

// The server engine on `port`, started in `install`; its boot stamp, once
// it answers one, in `boot` ("" when it never did).
std::unique_ptr<LiveGame> start_server(const Install &install, uint16_t port, std::string &boot)
{
    auto server = std::make_unique<LiveGame>(install, std::vector<std::string>{
                                                          GAME, "--set", "webserver.enabled", "true", "--set",
                                                          "webserver.port", std::to_string(port)});
    boot.clear();
    wait_for(
        [&] {
            std::string b = body_of(get(port, "/whistle/boot/", "", 10));
            while (!b.empty() && (b.back() == '\n' || b.back() == ' ')) {
                b.pop_back();
            }
            boot = all_digits(b) ? b : "";
            return !boot.empty();
        },
        40);
    return server;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// How many change lists the client asked for so far.
size_t change_polls(Client &client, uint16_t port)
{
    return count_of(client.log(), "Attempting http_get of http://127.0.0.1:" + std::to_string(port) + "/whistle/changes/");
}

// Another save of a file in the second of its last fetch, the newest of
// that pass: the second look a second later brings it.
TEST(RemoteHotload, ASecondSaveInTheSecondOfTheFetchReachesTheCopy)
{
    ListServer list;
    // The second save lands right after the first fetch.
    list.set_file_in_turn("app/one.rb", {ok("# first save\n"), ok("# second save, same second\n")});
    list.set_changes(change_line("app/one.rb", BOOT + 3));
    Client client(list.server().port(), "127.0.0.1");
    ASSERT_TRUE(client.log_has("writing file app/one.rb", 40)) << client.log();
    EXPECT_TRUE(wait_for([&] { return client.game_file("app/one.rb") == "# second save, same second\n"; }, 30))
        << client.log();
    FakeServer &s = list.server();
    size_t polls = s.count("/whistle/changes/");
    ASSERT_TRUE(wait_for([&] { return s.count("/whistle/changes/") >= polls + 3; }, 30));
    // Looked at twice, never again while nothing newer is listed.
    EXPECT_EQ(s.count(ListServer::file_path("app/one.rb")), 2u);
    EXPECT_EQ(count_of(client.log(), "writing file app/one.rb"), 2u) << client.log();
}

// Files whose backup copies once shared a name (app/a_b.rb and app/a/b.rb,
// app/x.rbc and app/xc.rb), all edited on the server at once: each reaches
// the copy with its own text and loads there, and the server keeps an
// archived copy of each.
TEST(RemoteHotload, FilesWhoseBackupNamesOnceMetEachReachTheCopyWithTheirOwnText)
{
    // The four files at version `v`, the bytecode compiled from its source.
    auto version = [](int v) {
        TempDir src;
        const std::string n = std::to_string(v);
        std::map<std::string, std::string> files = {{"app/a_b.rb", "$ab = 'a_b " + n + "'\n"},
                                                    {"app/a/b.rb", "$a_b = 'a/b " + n + "'\n"},
                                                    {"app/xc.rb", "$xc = 'xc " + n + "'\n"}};
        if (write_file(src / "x.rb", "$x = 'x.rbc " + n + "'\n") &&
            compile_with_mrbc(FWH_TEST_MRBC, {}, src / "x.rb", src / "x.rbc")) {
            files["app/x.rbc"] = read_file(src / "x.rbc");
        }
        return files;
    };
    const std::map<std::string, std::string> first = version(1);
    const std::map<std::string, std::string> second = version(2);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    Install server_install(GAME);
    std::string main_rb = "require 'app/a_b.rb'\nrequire 'app/a/b.rb'\nrequire 'app/x.rbc'\nrequire 'app/xc.rb'\n" +
                          server_install.read(std::string(GAME) + "/app/main.rb");
    main_rb = replaced(main_rb, "def tick args\n",
                       "def tick args\n  s = \"#{$ab}, #{$a_b}, #{$x}, #{$xc}\"\n"
                       "  (puts \"shows #{s}\"; $s = s) if $s != s\n");
    std::map<std::string, std::string> game_files = first;
    game_files["app/main.rb"] = main_rb;
    for (const auto &f : game_files) {
        ASSERT_TRUE(server_install.put(std::string(GAME) + "/" + f.first, f.second));
    }
    uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    std::string boot;
    std::unique_ptr<LiveGame> server = start_server(server_install, port, boot);
    ASSERT_FALSE(boot.empty()) << server->err();
    Client client(port, "127.0.0.1", game_files);
    ASSERT_TRUE(client.log_has("shows a_b 1, a/b 1, x.rbc 1, xc 1", 60)) << client.log();
    ASSERT_TRUE(client.log_has("Looking for changes after: " + boot + ".", 60)) << client.log();
    sleep(2);
    for (const auto &f : second) {
        ASSERT_TRUE(server_install.put(std::string(GAME) + "/" + f.first, f.second));
    }
    ASSERT_TRUE(client.log_has("shows a_b 2, a/b 2, x.rbc 2, xc 2", 60)) << client.log();
    for (const auto &f : second) {
        EXPECT_EQ(client.game_file(f.first), f.second) << f.first;
    }
    std::string log = client.log();
    EXPECT_FALSE(contains(log, "uninitialized constant")) << log;
    EXPECT_FALSE(contains(log, "! [Game]")) << log;

    // The server's own copies: one latest and one archived copy each.
    std::string folder = backup_folder(server_install, GAME);
    ASSERT_NE(folder, "");
    const std::map<std::string, std::string> names = {{"app/a_b.rb", "app_a~_b.rb"},
                                                      {"app/a/b.rb", "app_a_b"},
                                                      {"app/x.rbc", "app_x.rbc"},
                                                      {"app/xc.rb", "app_xc"}};
    std::vector<std::string> archived;
    for (const std::string &day : list_dir(folder + "archived")) {
        for (const std::string &name : list_dir(folder + "archived/" + day)) {
            archived.push_back(read_file(folder + "archived/" + day + "/" + name));
        }
    }
    for (const auto &n : names) {
        EXPECT_EQ(read_file(folder + "src_backup_" + n.second + ".rb"), second.at(n.first)) << n.first;
        EXPECT_EQ(std::count(archived.begin(), archived.end(), second.at(n.first)), 1) << n.first;
        // The developer server's route for a game file's latest copy takes .rb files.
        if (n.first.size() > 3 && n.first.compare(n.first.size() - 3, 3, ".rb") == 0) {
            EXPECT_EQ(body_of(get(port, "/whistle/" + n.first)), second.at(n.first)) << n.first;
        }
    }
    EXPECT_EQ(archived.size(), names.size());
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(client.game().running());
}

// New files made on the server two a second, half a second apart, each
// loaded there by a require: every one reaches the copy, however many
// share a second of the change list's times.
TEST(RemoteHotload, ChangesThatShareASecondAllReachTheCopy)
{
    Install server_install(GAME);
    std::string main_rb = replaced(server_install.read(std::string(GAME) + "/app/main.rb"), "def tick args\n",
                                   "def tick args\n"
                                   "  $n ||= 1\n"
                                   "  while $fwx.stat_file(\"app/f#{$n}.rb\")\n"
                                   "    require \"app/f#{$n}.rb\"\n"
                                   "    $n += 1\n"
                                   "  end\n");
    ASSERT_TRUE(server_install.put(std::string(GAME) + "/app/main.rb", main_rb));
    uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    std::string boot;
    std::unique_ptr<LiveGame> server = start_server(server_install, port, boot);
    ASSERT_FALSE(boot.empty()) << server->err();
    Client client(port, "127.0.0.1", {{"app/main.rb", main_rb}});
    ASSERT_TRUE(client.log_has("Looking for changes after: " + boot + ".", 60)) << client.log();
    sleep(2);
    const int files = 32;
    auto text = [](int i) { return "$f ||= []\n$f << " + std::to_string(i) + "\n"; };
    for (int i = 1; i <= files; i++) {
        std::string rel = std::string(GAME) + "/app/f" + std::to_string(i) + ".rb";
        ASSERT_TRUE(server_install.put(rel + ".saving", text(i)));
        ASSERT_EQ(rename(server_install.path(rel + ".saving").c_str(), server_install.path(rel).c_str()), 0);
        usleep(500 * 1000);
    }
    std::string changes;
    ASSERT_TRUE(wait_for(
        [&] {
            changes = body_of(get(port, "/whistle/changes/"));
            return count_of(changes, ", app/f") == (size_t)files;
        },
        60))
        << changes;
    std::vector<std::string> missing;
    wait_for(
        [&] {
            missing.clear();
            for (int i = 1; i <= files; i++) {
                std::string rel = "app/f" + std::to_string(i) + ".rb";
                if (client.game_file(rel) != text(i)) {
                    missing.push_back(rel);
                }
            }
            return missing.empty();
        },
        60);
    EXPECT_TRUE(missing.empty()) << missing.size() << " never arrived, the first " << missing[0] << "\n"
                                 << changes;
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(client.game().running());
}

// Two games run from one installation, the first followed by a remote
// copy: the second game's edits reach neither the first's backups nor its
// copy, whose own edits still arrive.
TEST(RemoteHotload, AnotherGameOfTheInstallationNeverReachesTheCopy)
{
    uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    Install server_install(GAME);
    const std::string main_a = server_install.read(std::string(GAME) + "/app/main.rb");
    const std::string main_b = replaced(main_a, "'v1'", "'game-b'");
    ASSERT_NE(main_a, main_b);
    ASSERT_TRUE(server_install.put("other_game/app/main.rb", main_b));
    ASSERT_TRUE(server_install.put("other_game/app/helper.rb", "$helper = 'b'\n"));
    ASSERT_TRUE(server_install.put("other_game/metadata/game_metadata.txt",
                                   "devid=fixtures\ndevtitle=Fixture Studio\ngameid=other_game\n"
                                   "gametitle=Other Game\nversion=1.0\n"));
    std::string boot;
    std::unique_ptr<LiveGame> server = start_server(server_install, port, boot);
    ASSERT_FALSE(boot.empty()) << server->err();
    Client client(port, "127.0.0.1");
    ASSERT_TRUE(client.log_has("Looking for changes after: " + boot + ".", 60)) << client.log();

    // Game B, from the same installation, saves its app/main.rb and
    // requires a new file: both are backed up in B's own folder.
    LiveGame b(server_install, {"other_game"});
    ASSERT_TRUE(wait_for([&] { return contains(server_install.read("logs/other_game.log"), "tick runs game-b"); }, 40))
        << server_install.read("logs/other_game.log");
    sleep(2);
    const std::string main_b2 = "require 'app/helper.rb'\n" + replaced(main_b, "'game-b'", "'game-b2'");
    ASSERT_TRUE(server_install.put("other_game/app/main.rb", main_b2));
    std::string b_folder;
    ASSERT_TRUE(wait_for(
        [&] {
            b_folder = backup_folder(server_install, "other_game");
            return !b_folder.empty() && read_file(b_folder + "src_backup_app_main.rb") == main_b2 &&
                   read_file(b_folder + "src_backup_app_helper.rb") == "$helper = 'b'\n";
        },
        30))
        << server_install.read("logs/other_game.log");
    std::string a_folder = backup_folder(server_install, GAME);
    EXPECT_NE(a_folder, b_folder);
    // A's server knows nothing of B's files: no change, no copy.
    size_t polls = change_polls(client, port);
    ASSERT_TRUE(wait_for([&] { return change_polls(client, port) >= polls + 3; }, 30)) << client.log();
    EXPECT_EQ(body_of(get(port, "/whistle/changes/")), "");
    for (const char *path : {"//whistle/src_backup_app_main.rb", "/src_backup_app_helper.rb", "/whistle/app/main.rb"}) {
        EXPECT_EQ(status_line(get(port, path)), "HTTP/1.0 404 sad face") << path;
    }
    EXPECT_EQ(client.game_file("app/main.rb"), main_a);
    EXPECT_FALSE(client.game_file_exists("app/helper.rb"));
    EXPECT_FALSE(contains(client.log(), "writing file")) << client.log();
    EXPECT_TRUE(a_folder.empty() || !path_exists(a_folder + "src_backup_app_main.rb")) << a_folder;
    EXPECT_TRUE(b.running());

    // A's own edit still reaches its copy.
    const std::string main_a2 = replaced(main_a, "'v1'", "'v2'");
    ASSERT_TRUE(server_install.put(std::string(GAME) + "/app/main.rb", main_a2));
    ASSERT_TRUE(client.log_has("tick runs v2 with lib nil", 40)) << client.log();
    EXPECT_EQ(client.game_file("app/main.rb"), main_a2);
    a_folder = backup_folder(server_install, GAME);
    ASSERT_NE(a_folder, "");
    EXPECT_EQ(read_file(a_folder + "src_backup_app_main.rb"), main_a2);
    EXPECT_EQ(read_file(b_folder + "src_backup_app_main.rb"), main_b2);
    EXPECT_TRUE(server->running());
}

// A new file that an edited file requires: the server's first load of it
// counts as a change, so the copy gets it and loads it whichever of the two
// arrives first.
TEST(RemoteHotload, ANewRequiredFileReachesTheCopyAndLoads)
{
    uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    Install server_install(GAME);
    const std::string main_a = server_install.read(std::string(GAME) + "/app/main.rb");
    std::string boot;
    std::unique_ptr<LiveGame> server = start_server(server_install, port, boot);
    ASSERT_FALSE(boot.empty()) << server->err();
    Client client(port, "127.0.0.1");
    ASSERT_TRUE(client.log_has("Looking for changes after: " + boot + ".", 60)) << client.log();
    sleep(2);
    const std::string extra = "module Lib\n  EXTRA = 'extra1'\nend\n";
    const std::string main_v2 = "require \"lib/extra.rb\"\n" + replaced(main_a, "'v1'", "\"v2 #{Lib::EXTRA}\"");
    ASSERT_TRUE(server_install.put(std::string(GAME) + "/lib/extra.rb", extra));
    ASSERT_TRUE(server_install.put(std::string(GAME) + "/app/main.rb", main_v2));
    ASSERT_TRUE(wait_for([&] { return contains(body_of(get(port, "/whistle/changes/")), ", lib/extra.rb"); }, 30))
        << server_install.read(LOG);
    std::string changes = body_of(get(port, "/whistle/changes/"));
    EXPECT_TRUE(contains(changes, ", app/main.rb")) << changes;
    ASSERT_TRUE(client.log_has("tick runs v2 extra1 with lib nil", 60)) << client.log();
    EXPECT_EQ(client.game_file("lib/extra.rb"), extra);
    EXPECT_EQ(client.game_file("app/main.rb"), main_v2);
    EXPECT_FALSE(contains(client.log(), "uninitialized constant")) << client.log();
    EXPECT_TRUE(client.game().running());
}

// Only lines newer than the last pass's newest time are changes, whatever
// their order; a key listed twice is fetched once, at its newer time.
TEST(RemoteHotload, TheChangeListQueuesOnlyWhatChangedAfterTheLastPass)
{
    ListServer list;
    const std::vector<std::pair<std::string, long>> first = {
        {"app/old.rb", BOOT - 5},  {"app/same.rb", BOOT},      {"app/late.rb", BOOT + 9},
        {"app/early.rb", BOOT + 3}, {"app/twice.rb", BOOT + 2}, {"app/twice.rb", BOOT + 4},
    };
    std::string text;
    for (const auto &line : first) {
        list.set_file(line.first, ok("# " + line.first + " at " + std::to_string(line.second) + "\n"));
        text += change_line(line.first, line.second) + "\n\n";
    }
    list.set_changes(text);
    Client client(list.server().port(), "127.0.0.1", MARK_TICKS);
    for (const char *key : {"app/late.rb", "app/early.rb", "app/twice.rb"}) {
        EXPECT_TRUE(wait_for([&] { return client.game_file_exists(key); }, 40)) << key << client.log();
    }
    EXPECT_EQ(client.game_file("app/twice.rb"), "# app/twice.rb at " + std::to_string(BOOT + 4) + "\n");
    EXPECT_EQ(client.game_file("app/late.rb"), "# app/late.rb at " + std::to_string(BOOT + 9) + "\n");
    FakeServer &s = list.server();
    EXPECT_EQ(s.count(ListServer::file_path("app/twice.rb")), 1u);
    EXPECT_EQ(s.count(ListServer::file_path("app/early.rb")), 1u);

    // The next list: a newer change of one file, and one older than the
    // newest time seen so far, which is not a change any more.
    list.set_file("app/twice.rb", ok("# twice again\n"));
    list.set_file("app/stale.rb", ok("# stale\n"));
    list.set_changes(text + change_line("app/twice.rb", BOOT + 20) + "\n" + change_line("app/stale.rb", BOOT + 5));
    EXPECT_TRUE(wait_for([&] { return client.game_file("app/twice.rb") == "# twice again\n"; }, 15)) << client.log();
    size_t polls = s.count("/whistle/changes/");
    ASSERT_TRUE(wait_for([&] { return s.count("/whistle/changes/") >= polls + 3; }, 15));
    // The newest second of a pass may not have ended when it was asked
    // for: its files are fetched once more a second later, and written
    // only when they changed.
    EXPECT_EQ(s.count(ListServer::file_path("app/twice.rb")), 3u);
    EXPECT_EQ(s.count(ListServer::file_path("app/late.rb")), 2u);
    EXPECT_EQ(s.count(ListServer::file_path("app/early.rb")), 1u);
    EXPECT_EQ(count_of(client.log(), "writing file app/twice.rb"), 2u) << client.log();
    EXPECT_EQ(count_of(client.log(), "writing file app/late.rb"), 1u) << client.log();
    EXPECT_EQ(s.count(ListServer::file_path("app/stale.rb")), 0u);
    EXPECT_EQ(s.count(ListServer::file_path("app/old.rb")), 0u);
    EXPECT_EQ(s.count(ListServer::file_path("app/same.rb")), 0u);
    EXPECT_FALSE(client.game_file_exists("app/old.rb"));
    EXPECT_FALSE(client.game_file_exists("app/same.rb"));
    EXPECT_EQ(s.count("/whistle/boot/"), 1u);
    std::string log = client.log();
    // Polls come at global ticks that are multiples of 60, one at a time.
    std::vector<int> t = request_ticks(log, "http://127.0.0.1:" + std::to_string(s.port()) + "/whistle/changes/");
    ASSERT_GE(t.size(), 3u) << log;
    for (size_t i = 0; i < t.size(); i++) {
        EXPECT_EQ(t[i] % 60, 0) << t[i];
        EXPECT_GT(t[i], 300) << t[i];
        if (i > 0) {
            EXPECT_GE(t[i] - t[i - 1], 60) << i;
        }
    }
    EXPECT_TRUE(contains(log, ". [Game] * REMOTE HOTLOAD INFO: Queueing file src_backup_app_late.rb for update."));
    EXPECT_TRUE(contains(log, ". [Game] * REMOTE HOTLOAD INFO: Hotload server found at 127.0.0.1:" +
                                  std::to_string(s.port()) + "."))
        << log;
    EXPECT_EQ(count_of(log, "Hotload server found at"), 1u);
}

// The server chooses each file's path: anything but a relative .rb or .rbc
// outside metadata/ and native/ is refused with an error and never fetched,
// and the files after it still come.
TEST(RemoteHotload, PathsOutsideTheGamesRubyFilesAreRefused)
{
    const std::vector<std::string> refused = {
        "../x.rb",          "/abs.rb",
        "metadata/cvars.txt", "metadata/fenwhistle_remote_hotload",
        "metadata/x.rb",    "Native/linux-amd64/x.rb",
        "native/linux-amd64/x.so", "app/x.txt",
        std::string("app/a\0b.rb", 10), "app\\x.rb",
        "app/../../x.rb",   "./app/x.rb",
        "app//x.rb",        "app/x",
    };
    ListServer list;
    std::string text;
    long t = BOOT + 1;
    for (const std::string &key : refused) {
        list.set_file(key, ok("$evil = true\n"));
        text += change_line(key, t++) + "\n";
    }
    list.set_file("app/good.rb", ok("# good\n"));
    list.set_file("lib/good.rbc", ok(std::string("RITE\0\1", 6)));
    text += change_line("app/good.rb", t) + "\n" + change_line("lib/good.rbc", t + 1) + "\n";
    list.set_changes(text);
    Client client(list.server().port(), "127.0.0.1");
    ASSERT_TRUE(wait_for([&] { return client.game_file_exists("lib/good.rbc"); }, 40)) << client.log();
    // The log reaches its file after the game's files do.
    ASSERT_TRUE(client.log_has("writing file lib/good.rbc", 40)) << client.log();
    EXPECT_EQ(client.game_file("app/good.rb"), "# good\n");
    EXPECT_EQ(client.game_file("lib/good.rbc"), std::string("RITE\0\1", 6));
    std::string log = client.log();
    EXPECT_EQ(count_of(log, "! [Game] * REMOTE HOTLOAD ERROR: Refusing to write "), refused.size()) << log;
    EXPECT_TRUE(contains(log, "Refusing to write \"app/a\\x00b.rb\"")) << log;
    EXPECT_TRUE(contains(log, "Refusing to write \"../x.rb\": the server may only send relative .rb and .rbc "
                              "files outside metadata/ and native/."))
        << log;
    for (const std::string &path : list.server().paths()) {
        EXPECT_TRUE(path == "/whistle/boot/" || path == "/whistle/changes/" ||
                    path == ListServer::file_path("app/good.rb") || path == ListServer::file_path("lib/good.rbc"))
            << path;
    }
    EXPECT_EQ(client.game_file("metadata/fenwhistle_remote_hotload"), "127.0.0.1");
    for (const char *rel : {"metadata/cvars.txt", "metadata/x.rb", "native", "Native", "app/x.txt", "app/x",
                            "x.rb", "app/a", "app\\x.rb"}) {
        EXPECT_FALSE(client.game_file_exists(rel)) << rel;
    }
    EXPECT_FALSE(path_exists(client.install().path("x.rb")));
    EXPECT_FALSE(path_exists(client.install().path("../x.rb")));
    EXPECT_FALSE(path_exists("/abs.rb"));
    EXPECT_TRUE(contains(log, "# [Game] * REMOTE HOTLOAD INFO: writing file app/good.rb")) << log;
    EXPECT_EQ(count_of(log, "writing file"), 2u) << log;
}

// A file that does not come whole with a 200 is dropped with an error and
// the queue goes on; a body over 4 MiB is cancelled and never written,
// announced or not.
TEST(RemoteHotload, FailedAndOversizedFilesAreDroppedAndTheQueueGoesOn)
{
    struct Case {
        const char *key;
        Answer answer;
        bool written;
        const char *reason;
    };
    Answer missing;
    missing.status = 404;
    missing.body = "not found";
    Answer failed;
    failed.status = 500;
    failed.body = "$evil = true\n";
    Answer big = ok(std::string(4 * MIB + 1, '#'));
    Answer big_unannounced = big;
    big_unannounced.announce_length = false;
    Answer limit = ok(std::string(4 * MIB, '#'));
    Answer limit_unannounced = limit;
    limit_unannounced.announce_length = false;
    const std::vector<Case> cases = {
        {"app/missing.rb", missing, false, "status 404"},
        {"app/failed.rb", failed, false, "status 500"},
        {"app/big.rb", big, false, "larger than 4194304 bytes"},
        {"app/big_unannounced.rb", big_unannounced, false, "larger than 4194304 bytes"},
        {"app/limit.rb", limit, true, nullptr},
        {"app/limit_unannounced.rb", limit_unannounced, true, nullptr},
        {"app/after.rb", ok("# after\n"), true, nullptr},
    };
    ListServer list;
    std::string text;
    long t = BOOT + 1;
    for (const Case &c : cases) {
        list.set_file(c.key, c.answer);
        text += change_line(c.key, t++) + "\n";
    }
    list.set_changes(text);
    Client client(list.server().port(), "127.0.0.1");
    ASSERT_TRUE(wait_for([&] { return client.game_file_exists("app/after.rb"); }, 40)) << client.log();
    ASSERT_TRUE(client.log_has("writing file app/after.rb", 40)) << client.log();
    std::string log = client.log();
    for (const Case &c : cases) {
        EXPECT_EQ(list.server().count(ListServer::file_path(c.key)), 1u) << c.key;
        if (c.written) {
            EXPECT_EQ(client.game_file(c.key), c.answer.body) << c.key;
        } else {
            EXPECT_FALSE(client.game_file_exists(c.key)) << c.key;
            std::string flat = ListServer::file_path(c.key).substr(10);
            EXPECT_TRUE(contains(log, "! [Game] * REMOTE HOTLOAD ERROR: Could not get " + flat + " (" + c.reason +
                                          "). It is not written."))
                << c.key << log.substr(0, 20000);
        }
    }
    EXPECT_TRUE(client.game().running());
}

// A boot stamp that does not come with a 200, or is no time, is asked
// again 120 ticks later; a server that never answers holds one request.
TEST(RemoteHotload, BootRequestsRetryAndNeverPileUp)
{
    std::atomic<int> asked{0};
    FakeServer server([&](const std::string &path) {
        Answer a;
        if (path != "/whistle/boot/") {
            a.body = "";
            return a;
        }
        int n = asked++;
        if (n == 0) {
            a.status = 500;
            a.body = "1700000000";
        } else if (n == 1) {
            a.body = "";
        } else if (n == 2) {
            a.body = "later";
        } else {
            a.body = "1700000000\n";
        }
        return a;
    });
    Client client(server.port(), "127.0.0.1", MARK_TICKS);
    ASSERT_TRUE(client.log_has("Looking for changes after: 1700000000.", 40)) << client.log();
    EXPECT_EQ(server.count("/whistle/boot/"), 4u);
    std::vector<int> t = request_ticks(client.log(), "http://127.0.0.1:" + std::to_string(server.port()) +
                                                         "/whistle/boot/");
    ASSERT_EQ(t.size(), 4u) << client.log();
    for (size_t i = 1; i < t.size(); i++) {
        EXPECT_GE(t[i] - t[i - 1], 120) << i;
    }
    EXPECT_EQ(count_of(client.log(), ". [Game] * REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying."), 3u);
    EXPECT_TRUE(wait_for([&] { return server.count("/whistle/changes/") >= 2; }, 20));
    EXPECT_EQ(server.count("/whistle/boot/"), 4u);
}

TEST(RemoteHotload, AServerThatNeverAnswersHoldsOneRequest)
{
    struct Case {
        const char *hung;  // the path that is never answered
        const char *counted;
    };
    const std::vector<Case> cases = {
        {"/whistle/boot/", "/whistle/boot/"},
        {"/whistle/changes/", "/whistle/changes/"},
        {"//whistle/src_backup_app_a.rb", "//whistle/src_backup_app_a.rb"},
    };
    // The cases run side by side: each has its own server and client, all
    // started first and then awaited.
    std::vector<std::unique_ptr<ListServer>> lists;
    std::vector<std::unique_ptr<Client>> clients;
    for (const Case &c : cases) {
        lists.push_back(std::make_unique<ListServer>());
        ListServer &list = *lists.back();
        list.set_changes(change_line("app/a.rb", BOOT + 1) + "\n" + change_line("app/b.rb", BOOT + 2) + "\n");
        list.set_file("app/b.rb", ok("# b\n"));
        std::string hung = c.hung;
        list.server().set_answer([hung](const std::string &path) {
            Answer a;
            if (path == hung) {
                a.hang = true;
                return a;
            }
            if (path == "/whistle/boot/") {
                return ok(std::to_string(BOOT));
            }
            if (path == "/whistle/changes/") {
                return ok(change_line("app/a.rb", BOOT + 1) + "\n" + change_line("app/b.rb", BOOT + 2) + "\n");
            }
            return ok("# b\n");
        });
        clients.push_back(std::make_unique<Client>(list.server().port(), "127.0.0.1"));
    }
    // Well past the first polls (global tick 360) and several retry windows.
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_TRUE(clients[i]->log_has("client global FWX::RemoteHotloadClientWrapper started true", 60))
            << cases[i].hung << clients[i]->log();
    }
    sleep(4);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        EXPECT_EQ(lists[i]->server().count(c.counted), 1u) << c.hung;
        // Nothing after the hung file is fetched: one fetch at a time.
        EXPECT_EQ(lists[i]->server().count("//whistle/src_backup_app_b.rb"), 0u) << c.hung;
        EXPECT_FALSE(clients[i]->game_file_exists("app/b.rb")) << c.hung;
        EXPECT_TRUE(clients[i]->game().running()) << c.hung;
    }
}

// Without the marker nothing is asked and the global is still set once the
// game is ready; a marker of blanks names no server.
TEST(RemoteHotload, WithoutAnAddressNothingIsRequested)
{
    struct Case {
        const char *marker;
        const char *available_line;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr},
        {" \t\n \n", "- [Game] * INFO: Remote Hotload Client server_available? false"},
        // Not a host: it would make another URL.
        {"http://127.0.0.1:9001\n", "! [Game] * REMOTE HOTLOAD ERROR: =metadata/fenwhistle_remote_hotload= holds "
                                    "\"http://127.0.0.1:9001\", which is not a host name or address. "
                                    "Remote hotload is off."},
        {"127.0.0.1/x", "Remote Hotload Client server_available? false"},
        {"127.0.0.1:9001", "Remote Hotload Client server_available? false"},
        {"127.0.0.1 #x", "Remote Hotload Client server_available? false"},
    };
    // The cases run side by side: each has its own server and client, all
    // started first and then awaited.
    std::vector<std::unique_ptr<FakeServer>> servers;
    std::vector<std::unique_ptr<Client>> clients;
    for (const Case &c : cases) {
        servers.push_back(std::make_unique<FakeServer>([](const std::string &) { return ok("1700000000"); }));
        clients.push_back(std::make_unique<Client>(servers.back()->port(), c.marker));
    }
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_TRUE(clients[i]->log_has(cases[i].marker ? "client global FWX::RemoteHotloadClientWrapper started true"
                                                        : "client global FWX::RemoteHotloadClientWrapper started false",
                                        60))
            << clients[i]->log();
    }
    // Two polls' time past the first ones (global tick 360).
    sleep(2);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        EXPECT_EQ(servers[i]->connections(), 0u);
        std::string log = clients[i]->log();
        if (c.available_line) {
            EXPECT_TRUE(contains(log, c.available_line)) << log;
        } else {
            EXPECT_FALSE(contains(log, "Remote Hotload Client")) << log;
        }
        EXPECT_FALSE(contains(log, "REMOTE HOTLOAD INFO")) << log;
        EXPECT_FALSE(contains(log, "[HTTP]")) << log;
        // The marker alone turns the notice on.
        EXPECT_EQ(contains(log, "notify_extended! Remote hotload enabled. :prod at 60"), c.marker != nullptr) << log;
        EXPECT_FALSE(contains(log, "runs code fetched")) << log;
    }
}

// A production build that holds the marker is a client too: it warns that
// it runs fetched code, and does run it.
TEST(RemoteHotload, AProductionBuildWithTheMarkerFollowsTheServer)
{
    ListServer list;
    list.set_file("app/main.rb", ok("def tick args\n  puts 'fetched code runs in production'\n"
                                    "  $fwx.request_quit\nend\n"));
    list.set_changes(change_line("app/main.rb", BOOT + 1) + "\n");
    Install install(GAME);
    ASSERT_TRUE(install.put(std::string(GAME) + "/metadata/fenwhistle_remote_hotload", "127.0.0.1"));
    ASSERT_TRUE(install.put(std::string(GAME) + "/metadata/fenwhistle_production_build", "1"));
    TempDir home;
    GameRun run = install.run({GAME, "--set", "webserver.port", std::to_string(list.server().port()), "--set",
                               "log.stdout", "true"},
                              40, {"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "Production Build: yes")) << run.out;
    EXPECT_TRUE(contains(run.out, "# [Game] * WARNING: Remote hotload is on: this build runs code fetched from "
                                  "http://127.0.0.1:" + std::to_string(list.server().port())))
        << run.out;
    EXPECT_TRUE(contains(run.out, "# [Game] * REMOTE HOTLOAD INFO: writing file app/main.rb")) << run.out;
    EXPECT_TRUE(contains(run.out, "fetched code runs in production")) << run.out;
    EXPECT_EQ(list.server().count(ListServer::file_path("app/main.rb")), 1u);
}

// An IPv6 address is a host too: bracketed in the URL when the marker
// leaves the brackets out.
TEST(RemoteHotload, AnIpv6AddressReachesTheServer)
{
    if (access("/proc/net/if_inet6", R_OK) != 0) {
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    for (const char *marker : {"::1", "[::1]"}) {
        FakeServer server([](const std::string &path) { return ok(path == "/whistle/boot/" ? "1700000000" : ""); },
                          true);
        ASSERT_NE(server.port(), 0) << marker;
        Client client(server.port(), marker);
        EXPECT_TRUE(client.log_has("Looking for changes after: 1700000000.", 40)) << marker << client.log();
        EXPECT_TRUE(contains(client.log(), "Attempting http_get of http://[::1]:" + std::to_string(server.port()) +
                                               "/whistle/boot/"))
            << marker;
        EXPECT_EQ(server.count("/whistle/boot/"), 1u) << marker;
    }
}

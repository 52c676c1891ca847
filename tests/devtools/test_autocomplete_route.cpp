// The completion route and page of the developer server, on the real
// executable running a fixture game: JSON posted by curl, a body that is not
// JSON, text that reads as code (never run), and the page in headless
// Chromium through ChromeDriver giving what the route gives.

#include "support/e2e.h"
#include "support/live_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace
{

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool wait_for(const std::function<bool()> &done, double seconds)
{
    double deadline = now_seconds() + seconds;
    while (now_seconds() < deadline) {
        if (done()) {
            return true;
        }
        usleep(50000);
    }
    return done();
}

uint16_t free_port()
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

// Runs `args` to its end (at most `seconds`), output to `out`; its exit
// status, -1 when it could not run or was killed.
int run_program(const std::vector<std::string> &args, const std::string &out, double seconds)
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back((char *)a.c_str());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        return -1;
    }
    double deadline = now_seconds() + seconds;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (now_seconds() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        usleep(20000);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Curled {
    int code = 0;
    std::string headers;
    std::string body;
};

// curl with `args` against http://127.0.0.1:`port``path`.
Curled curl(uint16_t port, const std::string &path, const std::vector<std::string> &args = {})
{
    TempDir tmp;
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

std::vector<std::string> posted(const std::string &body, const std::string &type = "application/json")
{
    return {"-H", "Content-Type: " + type, "--data-binary", body};
}

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

// The preset of the completion page, as JSON.
const char *const PRESET_JSON = "{\"index\":27,\"text\":\"def tick args\\n  args.state.\\nend\"}";

class AutocompleteRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_ = std::make_unique<Install>("autocomplete_game");
        port_ = free_port();
        ASSERT_NE(port_, 0);
        game_ = std::make_unique<LiveGame>(*install_, std::vector<std::string>{
                                                          "autocomplete_game", "--set", "webserver.enabled", "true",
                                                          "--set", "webserver.port", std::to_string(port_)});
        ASSERT_TRUE(wait_for([this] { return curl(port_, "/game/ready").body == "5"; }, 40)) << game_->err();
    }
    void TearDown() override
    {
        curl(port_, "/game/quit");
        EXPECT_EQ(game_->wait_exit(20), 0) << game_->err();
    }

    std::unique_ptr<Install> install_;
    std::unique_ptr<LiveGame> game_;
    uint16_t port_ = 0;
};

TEST_F(AutocompleteRoute, JsonBodiesAreCompletedAndOthersAnswerTheirError)
{
    Curled preset = curl(port_, "/whistle/autocomplete/", posted(PRESET_JSON));
    EXPECT_EQ(preset.code, 200);
    EXPECT_TRUE(contains(preset.headers, "Content-Type: text/plain\r\n")) << preset.headers;
    EXPECT_TRUE(contains("\n" + preset.body + "\n", "\nplayer\n")) << preset.body;
    EXPECT_TRUE(contains("\n" + preset.body + "\n", "\nplayer.hp\n")) << preset.body;
    EXPECT_TRUE(contains("\n" + preset.body + "\n", "\nscore\n")) << preset.body;

    struct Case {
        const char *body;
        const char *answer;
    };
    const std::vector<Case> cases = {
        {"{\"index\":18,\"text\":\"args.state.player.\"}", "hp\nname"},
        {"{\"index\":\"24\",\"text\":\"args.inputs.mouse.click.\"}", "x\ny\npoint"},
        {"{\"index\":5,\"text\":\"# foo\"}", ""},
        {"{\"index\":5,\"text\":\"Nope.\"}", ""},
        {"{\"index\":3}", ""},
        {"{}", ""},
        // Text that reads as code is only read.
        {"{\"index\":20,\"text\":\"$probe = :ran\\nclick.\"}", "x\ny\npoint"},
        {"{\"index\":12,\"text\":\"Kernel.exit.\"}", ""},
    };
    for (const Case &c : cases) {
        Curled got = curl(port_, "/whistle/autocomplete/", posted(c.body));
        EXPECT_EQ(got.code, 200) << c.body;
        EXPECT_EQ(got.body, c.answer) << c.body;
    }
    // The route has no JSON test: any type is read as JSON.
    EXPECT_EQ(curl(port_, "/whistle/autocomplete/", posted(PRESET_JSON, "text/plain")).body, preset.body);
    // A body that is not JSON answers its error, and the game goes on.
    const std::vector<Case> bad_bodies = {
        {"not json", ":[] method missing"},
        {"[1, 2]", "String cannot be converted to Integer"},
    };
    for (const Case &c : bad_bodies) {
        Curled bad = curl(port_, "/whistle/autocomplete/", posted(c.body));
        EXPECT_EQ(bad.code, 200) << c.body;
        EXPECT_TRUE(contains(bad.body, c.answer)) << c.body << "\n" << bad.body;
        EXPECT_TRUE(contains(bad.headers, "Content-Type: text/plain\r\n")) << bad.headers;
    }
    EXPECT_EQ(curl(port_, "/game/probe").body, "nil");
    EXPECT_TRUE(game_->running());
    EXPECT_EQ(curl(port_, "/game/ready").body, "5");
}

TEST_F(AutocompleteRoute, ThePageShowsWhatTheRouteAnswersInHeadlessChromium)
{
    Curled preset = curl(port_, "/whistle/autocomplete/", posted(PRESET_JSON));
    ASSERT_EQ(preset.code, 200);
    ASSERT_FALSE(preset.body.empty());
    std::string script = std::string(FWH_TEST_GAMES_DIR) + "/../devtools/autocomplete_page.py";
    TempDir out;
    int rc = run_program({"python3", script, std::to_string(port_), out / "shown"}, out / "log", 180);
    EXPECT_EQ(rc, 0) << read_file(out / "log");
    EXPECT_EQ(read_file(out / "log"), "0 failures\n");
    EXPECT_EQ(read_file(out / "shown"), preset.body);
}

} // namespace

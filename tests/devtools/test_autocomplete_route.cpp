// The completion route and page of the developer server, on the real
// executable running a fixture game: JSON posted by curl, a body that is not
// JSON, text that reads as code (never run), and the page in headless
// Chromium through ChromeDriver giving what the route gives.

#include "support/e2e.h"
#include "support/live_game.h"
#include "support/net_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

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
        port_ = free_loopback_port();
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

TEST_F(AutocompleteRoute, JsonBodiesAreCompletedAndOthersAnswer400)
{
    Curled preset = curl(port_, "/whistle/autocomplete/", json_post(PRESET_JSON));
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
        Curled got = curl(port_, "/whistle/autocomplete/", json_post(c.body));
        EXPECT_EQ(got.code, 200) << c.body;
        EXPECT_EQ(got.body, c.answer) << c.body;
    }
    // The route has no JSON test: any type is read as JSON.
    EXPECT_EQ(curl(port_, "/whistle/autocomplete/", json_post(PRESET_JSON, "text/plain")).body, preset.body);
    // A body that is not a JSON object, or whose index cannot be a whole
    // number, is answered 400 with what the route needs (never a Ruby
    // error under a 200), and the game goes on.
    const char *const bad_bodies[] = {
        "not json", "{\"index\":", "[]", "[1, 2]", "5", "\"text\"", "{\"index\":1e20,\"text\":\"a.\"}",
        "{\"index\":true,\"text\":\"a.\"}", "{\"index\":[1],\"text\":\"a.\"}",
    };
    for (const char *body : bad_bodies) {
        Curled bad = curl(port_, "/whistle/autocomplete/", json_post(body));
        EXPECT_EQ(bad.code, 400) << body;
        EXPECT_EQ(bad.body, "The completion request needs a JSON object with a whole-number \"index\" and a String "
                            "\"text\". Nothing was completed.\n")
            << body;
        EXPECT_TRUE(contains(bad.headers, "Content-Type: text/plain\r\n")) << bad.headers;
    }
    EXPECT_EQ(curl(port_, "/game/probe").body, "nil");
    EXPECT_TRUE(game_->running());
    EXPECT_EQ(curl(port_, "/game/ready").body, "5");
}

// The index counts characters, as the page's preset does, whatever bytes
// the text before the cursor takes; a nested entity hides its bookkeeping
// as the top level does.
TEST_F(AutocompleteRoute, TheIndexCountsCharactersAndEntitiesHideTheirBookkeeping)
{
    struct Case {
        const char *body;
        const char *answer;
    };
    const std::vector<Case> cases = {
        // "# 日本\n" is 5 characters and 9 bytes.
        {"{\"index\":18,\"text\":\"# \xe6\x97\xa5\xe6\x9c\xac\\nargs.state.co\"}", "count"},
        {"{\"index\":22,\"text\":\"# \xe6\x97\xa5\xe6\x9c\xac\\nargs.state.co\"}", ""},
        {"{\"index\":21,\"text\":\"\xc3\xa9\xf0\x9f\x98\x80 args.state.player.\"}", "hp\nname"},
        {"{\"index\":16,\"text\":\"args.state.hero.\"}", "hp"},
    };
    for (const Case &c : cases) {
        Curled got = curl(port_, "/whistle/autocomplete/", json_post(c.body));
        EXPECT_EQ(got.code, 200) << c.body;
        EXPECT_EQ(got.body, c.answer) << c.body;
    }
}

TEST_F(AutocompleteRoute, ThePageShowsWhatTheRouteAnswersInHeadlessChromium)
{
    Curled preset = curl(port_, "/whistle/autocomplete/", json_post(PRESET_JSON));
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

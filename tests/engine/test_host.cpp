// The executable end to end: `version` in each spelling, and a plain start
// on the installation's own game.

#include "support/e2e.h"

#include <gtest/gtest.h>

TEST(Host, VersionPrintsTheVersionAndExits)
{
    Install install;
    for (const char *arg : {"version", "--version", "-version"}) {
        GameRun run = install.run({arg}, 20);
        EXPECT_EQ(run.exit_code, 0) << arg;
        EXPECT_EQ(run.out, "6.43\n") << arg;
        EXPECT_EQ(run.err, "") << arg;
    }
}

TEST(Host, VersionWinsAfterAGameDirectory)
{
    Install install;
    GameRun run = install.run({"mygame", "--version"}, 20);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "6.43\n");
}

TEST(Host, InstallationHoldsTheExecutableFontAndSampleGame)
{
    Install install;
    for (const char *rel : {"fenwhistle", "font.ttf", "mygame/app/main.rb", "mygame/metadata/game_metadata.txt",
                            "mygame/metadata/cvars.txt"}) {
        EXPECT_TRUE(path_exists(install.path(rel))) << rel;
    }
    // A TrueType font begins with the sfnt version 1.0.
    EXPECT_EQ(install.read("font.ttf").substr(0, 4), std::string("\0\1\0\0", 4));
}

TEST(Host, StartsAndStopsCleanly)
{
    Install install;
    GameRun run = install.run({}, 30);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

// Set-up and tear-down of GameDirTest.

#include "support/game_dir_test.h"

#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/vm_boot.h"

#include <SDL.h>
#include <physfs.h>

void GameDirTest::SetUp()
{
    ASSERT_EQ(SDL_Init(0), 0);
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    ASSERT_NE(PHYSFS_mount(game_.path().c_str(), nullptr, 0), 0);
    ASSERT_EQ(log_init(), 1);
    ASSERT_EQ(register_metadata_cvars(), 1);
    ASSERT_EQ(cvar_set_forced("game_metadata.orientation_current", "landscape"), 1);
}

void GameDirTest::TearDown()
{
    vm_boot_close();
    log_free_entries(log_take_entries());
    log_quit();
    cvar_quit();
    PHYSFS_deinit();
    SDL_Quit();
}

std::vector<std::string> take_log_messages(void)
{
    std::vector<std::string> out;
    log_entry *list = log_take_entries();
    for (log_entry *e = list; e; e = e->next) {
        out.emplace_back(e->message);
    }
    log_free_entries(list);
    return out;
}

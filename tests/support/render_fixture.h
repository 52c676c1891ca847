// A test with a headless render context's services up: SDL video, logging,
// threadstreams, the metadata and renderer cvars and PhysicsFS, then torn
// down in reverse with whatever context the test created. The set-up picks
// whether the renderer is forced headless without vsync and where the game
// directory sits in the search path.
#pragma once

#include "render/render_context.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Where PhysicsFS looks: `dir` writable at the root with build/dist read-only
// behind it, or build/dist alone at the root (the game directory unmounted).
enum class RenderMounts { GAME_DIR_OVER_DIST, DIST_ONLY };

class RenderFixture : public ::testing::Test {
protected:
    explicit RenderFixture(RenderMounts mounts = RenderMounts::GAME_DIR_OVER_DIST, bool headless = true)
        : mounts_(mounts), headless_(headless)
    {
    }
    // Services up and mounted; derived set-ups call this first and stop on
    // a fatal failure.
    void SetUp() override;
    // Closes `vm`, deletes `rc` (null is fine), clears the scene's game
    // directory and quits the services.
    void TearDown() override;
    // Creates `rc`, failing the test with SDL's error when it cannot.
    void create(int dev_mode = 0, int a11y = 0);
    // Creates `rc`, then boots `vm` on `dir` with it.
    void boot_vm();
    static void force(const char *name, const char *value);
    // The default font's box for `text` at `pixels`, each side divided by
    // `divisor`, as the VM shows it rounded to three places.
    std::string font_box(const char *text, float pixels, float divisor = 1);

    TempDir dir;
    render_context *rc = nullptr;
    std::unique_ptr<RubyVm> vm;

private:
    RenderMounts mounts_;
    bool headless_;
};

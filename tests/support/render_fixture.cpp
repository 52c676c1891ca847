// Set-up and tear-down of RenderFixture.

#include "support/render_fixture.h"

#include "devtools/httpserver_cvars.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "render/fontatlas.h"
#include "render/interpreter.h"
#include "scene/threadstream.h"
#include "support/engine_text.h"

#include <SDL.h>
#include <physfs.h>

// Brings up the engine services a render test needs, and TearDown() takes them down again. In
// between, a test calls create() for a context alone or boot_vm() for a context and a VM that uses
// it. The cvars are registered before force() sets two of them, and PhysicsFS is started before
// anything is mounted. An ASSERT leaves only the function it stands in, so callers must check
// HasFatalFailure() before going on.
void RenderFixture::SetUp()
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(log_init(), 1);
    ASSERT_EQ(threadstream_init(), 1);
    ASSERT_EQ(register_metadata_cvars(), 1);
    ASSERT_EQ(register_renderer_cvars(), 1);
    ASSERT_EQ(register_httpserver_cvars(), 1);
    if (headless_) {
        force("renderer.start_headless", "true");
        force("renderer.vsync", "false");
    }
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    if (mounts_ == RenderMounts::GAME_DIR_OVER_DIST) {
        ASSERT_NE(PHYSFS_mount(dir.path().c_str(), nullptr, 0), 0);
        // The 1 appends to the search path, so a file present in both places comes from `dir`.
        ASSERT_NE(PHYSFS_mount(FWH_TEST_DIST_DIR, nullptr, 1), 0);
    } else {
        ASSERT_NE(PHYSFS_mount(FWH_TEST_DIST_DIR, nullptr, 0), 0);
    }
}

void RenderFixture::TearDown()
{
    // The VM was booted with `rc`, so it has to go before the context does.
    vm.reset();
    render_context_delete(rc);
    rc = nullptr;
    interpreter_quit();
    PHYSFS_deinit();
    threadstream_quit();
    cvar_quit();
    log_quit_quietly();
    SDL_Quit();
}

void RenderFixture::create(int dev_mode, int a11y)
{
    rc = render_context_new(dev_mode, a11y);
    ASSERT_NE(rc, nullptr) << SDL_GetError();
}

void RenderFixture::boot_vm()
{
    create();
    // A failed ASSERT in create() returns only from there; without this check the VM would be
    // booted with a null context.
    ASSERT_FALSE(HasFatalFailure());
    vm.reset(new RubyVm(dir.path().c_str(), rc));
}

std::string RenderFixture::font_box(const char *text, float pixels, float divisor)
{
    float w = 0, h = 0;
    fontatlas_calcstringrect_uncached(rc->default_font, text, &w, &h, pixels);
    // Needs boot_vm() first, for both `rc` and `vm`. A box of 25 by 10 with divisor 4 is sent as
    // [6.250000, 2.500000] and comes back as [6.25, 2.5].
    return vm->eval("[" + std::to_string(w / divisor) + ", " + std::to_string(h / divisor) +
                    "].map { |v| v.round(3) }");
}

void RenderFixture::force(const char *name, const char *value)
{
    ASSERT_EQ(cvar_set_forced(name, value), 1) << name;
}

// FFI::Misc's text and sprite measuring through a VM booted with a real
// render context: sizes from the font map (with the default font standing in
// for a missing file), sizes of loaded textures, image headers read without
// loading, and the checker's size for what cannot be read.

#include "support/engine_text.h"
#include "support/render_fixture.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "render/fontatlas.h"
#include "render/render_context.h"
#include "render/texture_map.h"
#include "scene/threadstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

class FfiMeasure : public RenderFixture {
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(PHYSFS_mount(FWH_TEST_FIXTURES_DIR "/images", "sprites", 1), 0);
        boot_vm();
    }
};

TEST_F(FfiMeasure, TextIsMeasuredAtTwentyTwoPlusTwicePerSizeStep)
{
    struct Case {
        const char *call;
        float size;
    } cases[] = {
        {"calcstringbox('hello', 0, 'font.ttf')", 22},
        {"calcstringbox('hello', 2, 'font.ttf')", 26},
        {"calcstringbox('hello', -1.5, 'font.ttf')", 19},
        // A font that cannot be loaded measures with the default one.
        {"calcstringbox('hello', 0, 'fonts/missing.ttf')", 22},
    };
    for (const Case &c : cases) {
        std::string got = vm->eval(std::string("FFI::Misc.new.") + c.call + ".map { |v| v.round(3) }");
        EXPECT_EQ(got, font_box("hello", c.size)) << c.call;
    }
    EXPECT_EQ(vm->eval("FFI::Misc.new.calcstringbox('hello', 0, 'font.ttf').map(&:class)"), "[Float, Float]");
    EXPECT_EQ(vm->eval("FFI::Misc.new.calcstringbox('', 0, 'font.ttf')[0]"), "0.0");
    EXPECT_EQ(vm->eval("FFI::Misc.new.calcstringbox(\"a\\0b\", 0, 'font.ttf')"),
              "ArgumentError: string contains null byte");
}

TEST_F(FfiMeasure, SpritesAnswerTheirLoadedOrHeaderSize)
{
    {
        std::ofstream junk(dir / "not_an_image.png");
        junk << "plain text";
    }
    const std::vector<RubyCase> cases = {
        {"FFI::Misc.new.calcspritebox('sprites/orange.jpg')", "[16, 16]"},
        {"FFI::Misc.new.calcspritebox('sprites/missing.png')", "[256, 256]"},
        {"FFI::Misc.new.calcspritebox('not_an_image.png')", "[256, 256]"},
    };
    expect_ruby(*vm, cases);
    // The measure made the map entry, without loading a texture.
    texture_map_entry *e = lookup_texture_no_fallback(rc, "sprites/missing.png");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->texture, nullptr);
    // Once loaded, the stored size answers, not the file.
    texture_lookup_result loaded = lookup_texture(rc, "sprites/orange.jpg");
    ASSERT_NE(loaded.entry, nullptr);
    loaded.entry->width = 7;
    loaded.entry->height = 9;
    EXPECT_EQ(vm->eval("FFI::Misc.new.calcspritebox('sprites/orange.jpg')"), "[7, 9]");
    loaded.entry->width = -1;
    EXPECT_EQ(vm->eval("FFI::Misc.new.calcspritebox('sprites/orange.jpg')"), "nil");
}

} // namespace

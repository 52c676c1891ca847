// The output packer and the shape dispatch through the real VM boot: each
// tick's scene stream is decoded with the draw-pass readers and checked for
// field order, defaults, the alpha rules, conversions, pass order, headers,
// letterbox, the HD variant substitution, the HD atlas built from a folder,
// and walks whose Ruby code changes what is being walked.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/render_view_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "bridge/ffi_draw.h"
#include "host/vm_boot.h"
#include "render/render_context.h"
#include "scene/draw_pass.h"
#include "scene/hd_texture_atlas.h"
#include "scene/pack_object.h"
#include "scene/pack_outputs.h"
#include "scene/renderstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby/array.h>
#include <mruby/compile.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// An absent text and an empty one give different strings, which lets the label tests tell a
// missing font from an empty text.
std::string str(const renderstream_text &t)
{
    return t.bytes ? std::string(t.bytes, t.length) : std::string("<absent>");
}

// One decoded record; texts copied out of the stream.
struct Rec {
    // Says which of the records below was filled in. The others stay zeroed, so reading the wrong
    // one gives zeros and not stale data.
    int32_t kind = 0;
    draw_rect_record rect{};
    draw_line_record line{};
    draw_label_record label{};
    draw_sprite_record sprite{};
    draw_triangle_record tri{};
    // Tests must use these copies and not the text pointers inside the records: pack_one frees the
    // stream it decoded before it returns. The strings stay empty for kinds that have no such
    // text.
    std::string text, font, path;
};

// The dispatch of a solid and of a border, as the walk does it.
void pack_solid_element(mrb_state *mrb, mrb_value o)
{
    // Fixes the kind argument so that the dispatcher fits the two-argument function pointer that
    // pack_one and the case tables take.
    pack_kind_object(mrb, PACK_KIND_SOLID, o);
}

void pack_border_element(mrb_state *mrb, mrb_value o)
{
    pack_kind_object(mrb, PACK_KIND_BORDER, o);
}

// One decoded pass. `ended` becomes true when the end-of-pass word is read, so a pass that stopped
// early can be told from one that is merely empty.
struct Pass {
    draw_pass_header header{};
    std::string target;
    std::vector<Rec> recs;
    bool ended = false;
};

// The decoded form of one tick's stream. The two counters start at -1 to keep "no draw-pass
// command seen" apart from a real zero. When `ok` is false, `passes` may hold fewer entries than
// `pass_count` announces.
struct Scene {
    bool ok = true;
    std::vector<int32_t> opcodes;
    int32_t pass_count = -1;
    int32_t take_screenshot = -1;
    std::vector<Pass> passes;
    // Uses at(), so asking for a pass that was not decoded throws and fails the test instead of
    // reading past the vector.
    std::vector<int32_t> kinds(size_t pass) const
    {
        std::vector<int32_t> k;
        for (const Rec &r : passes.at(pass).recs) {
            k.push_back(r.kind);
        }
        return k;
    }
};

// Reads the header, then pairs of kind word and body until the end-of-pass word. It returns false
// when the header, a kind or a body cannot be read; the records decoded up to then stay in the
// pass.
bool read_pass(threadstream *s, Pass *p)
{
    if (!draw_pass_read_header(s, &p->header)) {
        return false;
    }
    p->target = str(p->header.target);
    for (;;) {
        Rec r;
        if (!draw_pass_read_kind(s, &r.kind)) {
            return false;
        }
        bool ok = true;
        switch (r.kind) {
        // The end mark has no body and is not stored as a record, so the list holds drawn elements
        // alone.
        case DRAW_KIND_END_OF_PASS:
            p->ended = true;
            return true;
        // Solids and borders have the same body, so one reader serves both and the stored kind
        // keeps them apart.
        case DRAW_KIND_SOLID:
        case DRAW_KIND_BORDER:
            ok = draw_pass_read_rect(s, &r.rect);
            break;
        case DRAW_KIND_LINE:
            ok = draw_pass_read_line(s, &r.line);
            break;
        case DRAW_KIND_LABEL:
            ok = draw_pass_read_label(s, &r.label);
            r.text = str(r.label.text);
            r.font = str(r.label.font);
            break;
        case DRAW_KIND_SPRITE:
            ok = draw_pass_read_sprite(s, &r.sprite);
            r.path = str(r.sprite.path);
            break;
        case DRAW_KIND_TRIANGLE:
            ok = draw_pass_read_triangle(s, &r.tri);
            r.path = str(r.tri.path);
            break;
        default:
            // The length of an unknown record cannot be known, so there is no place from which
            // reading could go on.
            ADD_FAILURE() << "unexpected kind " << r.kind;
            return false;
        }
        if (!ok) {
            return false;
        }
        p->recs.push_back(r);
    }
}

// The top-level commands of a stream written without a header; the draw
// passes read with the draw-pass readers.
Scene decode(threadstream *s)
{
    Scene scene;
    // Starts from the beginning wherever an earlier read left the offset, so the same stream can
    // be decoded again.
    s->read_offset = 0;
    renderstream_command c;
    while (renderstream_next_command(s, &c) == RENDERSTREAM_NEXT_COMMAND) {
        scene.opcodes.push_back(c.opcode);
        // Other commands are noted by opcode alone, which is enough for the tests that check what
        // comes before and after the draw passes.
        if (c.opcode != RENDERSTREAM_DRAW_PASSES) {
            continue;
        }
        draw_passes_begin b;
        if (!draw_pass_read_begin(s, &b)) {
            scene.ok = false;
            break;
        }
        scene.pass_count = b.pass_count;
        scene.take_screenshot = b.take_screenshot;
        for (int i = 0; i < b.pass_count; i++) {
            Pass p;
            if (!read_pass(s, &p)) {
                scene.ok = false;
                // After a broken pass the offset may lie in the middle of a record, so looking for
                // further commands would misread data as opcodes.
                return scene;
            }
            scene.passes.push_back(p);
        }
    }
    // A loop that stopped is not proof of a good stream. Bytes left over or a failed flag mean
    // that a command was cut short or that a reader consumed the wrong amount.
    if (s->failed || s->read_offset != s->write_length) {
        scene.ok = false;
    }
    return scene;
}

// Boots a Ruby VM in a fresh game folder for each test and gives the packers a stream through the
// global current_renderstream. The helpers go from Ruby source to a value, from the value to
// stream bytes, and from the bytes back to records. A helper that resets the stream invalidates
// pointers into the old one.
class PackOutputs : public GameDirTest {
protected:
    void SetUp() override
    {
        GameDirTest::SetUp();
        // The stream system has to be up before a stream is allocated below; TearDown closes it
        // after the last stream is freed.
        ASSERT_EQ(threadstream_init(), 1);
        vm_ = new RubyVm(game_.path().c_str());
        current_renderstream = threadstream_allocate();
        ASSERT_NE(current_renderstream, nullptr);
        // A pass list of the screen alone, as after a tick.
        ruby("$fwx.args.passes.clear; $fwx.args.passes << $fwx.args.outputs; nil");
        // Drops what booting logged, so that later checks of the log see the test's own messages.
        take_log_messages();
    }
    void TearDown() override
    {
        // Some tests hand the packer the address of a render context on their own stack. That
        // object is gone by now, so the pointer is replaced with null. This has to happen while
        // the VM still exists, because the call takes its state.
        pack_object_init(vm_->mrb(), nullptr);
        threadstream_free(current_renderstream);
        current_renderstream = nullptr;
        delete vm_;
        vm_ = nullptr;
        // The atlas map lives outside the VM. Entries left by one test would otherwise replace
        // sprite paths in the next.
        hd_texture_atlas_clear();
        threadstream_quit();
        GameDirTest::TearDown();
    }
    // Evaluates `code`, keeping the result alive in a global.
    mrb_value ruby(const std::string &code)
    {
        mrb_state *mrb = vm_->mrb();
        // Assigning to a global keeps the value safe from the garbage collector, but just until
        // the next call overwrites that global. A test that needs two values at once stores the
        // first in a global of its own. The newline before the closing parenthesis keeps a
        // trailing Ruby comment from swallowing it.
        mrb_value v = mrb_load_string(mrb, ("$pack_test_value = (" + code + "\n)").c_str());
        if (mrb->exc) {
            ADD_FAILURE() << "Ruby raised in: " << code << " -> " << vm_->eval("$!.inspect");
            // Cleared after the message has been built, so that one failed snippet does not also
            // upset the packer calls and evaluations that follow.
            mrb->exc = nullptr;
            return mrb_nil_value();
        }
        return v;
    }
    // Replaces the stream and does not rewind it, so the length, the offset and the failed flag
    // all start afresh.
    void reset_stream()
    {
        threadstream_free(current_renderstream);
        current_renderstream = threadstream_allocate();
    }
    // Packs one element with `packer` into a fresh stream; its records.
    std::vector<Rec> pack_one(void (*packer)(mrb_state *, mrb_value), const std::string &code)
    {
        reset_stream();
        // The element stays alive during packing because ruby() holds it in its global, even if
        // the packer runs Ruby code that collects garbage.
        mrb_value v = ruby(code);
        packer(vm_->mrb(), v);
        EXPECT_EQ(vm_->mrb()->exc, nullptr);
        Pass p;
        // A packer writes bare records. The end word is added here because read_pass stops
        // successfully at nothing else.
        draw_pass_write_end(current_renderstream);
        current_renderstream->read_offset = 0;
        // Read as the body of one pass, after a fake header.
        threadstream *s = threadstream_allocate();
        // A zeroed header has a null target, so the fake pass is an unnamed one with zero size.
        // Its values are not looked at.
        draw_pass_header h = {};
        draw_pass_write_header(s, &h);
        // The packed bytes follow the header as they are, which joins the two streams into one
        // well-formed pass.
        threadstream_pack_bytes(s, current_renderstream->data, current_renderstream->write_length);
        EXPECT_TRUE(read_pass(s, &p)) << code;
        // read_pass stops at the first end word. Bytes after it would mean that the packer itself
        // wrote an end mark or that a record was misread.
        EXPECT_EQ(s->read_offset, s->write_length) << code;
        threadstream_free(s);
        return p.recs;
    }
    std::string stream_bytes() const
    {
        // Built with an explicit length, because records contain many zero bytes.
        return std::string(reinterpret_cast<const char *>(current_renderstream->data),
                           current_renderstream->write_length);
    }
    // Each element of the global Ruby list `name` packed alone, as
    // `prefix` + the element + `suffix` gives it.
    std::string sprites_packed_alone(const std::string &name, const std::string &prefix = "",
                                     const std::string &suffix = "")
    {
        std::string bytes;
        // The list must be reachable through `name` itself. The ruby() calls in the loop overwrite
        // the helper's own global, which would otherwise be the last thing keeping the array
        // alive.
        mrb_value list = ruby(name);
        for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
            reset_stream();
            // Builds an expression per element. With the name $shared, the prefix
            // PackSameValues.new( and the suffix ), the third round evaluates
            // PackSameValues.new($shared[2]).
            pack_sprite_object(vm_->mrb(), ruby(prefix + name + "[" + std::to_string(i) + "]" + suffix));
            bytes += stream_bytes();
        }
        return bytes;
    }
    // The global Ruby list `name` packed as one sprite collection.
    std::string sprite_list_packed(const std::string &name)
    {
        reset_stream();
        // The counterpart of sprites_packed_alone: one call walks the whole array, so anything the
        // walk remembers between elements can show up as a difference in the bytes.
        pack_sprite_list(vm_->mrb(), ruby(name));
        EXPECT_EQ(vm_->mrb()->exc, nullptr);
        return stream_bytes();
    }
    Scene pack()
    {
        // Runs the packer for a whole tick into a fresh stream and decodes the result. The strings
        // in the scene are copies; the text pointers in its records are good until the next reset.
        reset_stream();
        pack_outputs();
        EXPECT_EQ(vm_->mrb()->exc, nullptr);
        return decode(current_renderstream);
    }
    // Owned by the fixture. TearDown deletes it by hand because the packer's context must be reset
    // before the VM goes, and the streams are shut down after it.
    RubyVm *vm_ = nullptr;
};

bool has_message(const std::vector<std::string> &log, const std::string &part)
{
    for (const std::string &m : log) {
        if (m.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Sprites

TEST_F(PackOutputs, SpriteHashWithOnlyPlaceAndSizeTakesEveryDefault)
{
    // The setting belongs to the process and not to the VM. It is put back right after packing and
    // before the first ASSERT, which could leave the test early and pass the value on to others.
    // The record must show 2 although the Hash names no quality.
    cvar_game_metadata_scale_quality.store(2);
    std::vector<Rec> recs = pack_one(pack_sprite_object, "{x: 1, y: 2, w: 3, h: 4}");
    cvar_game_metadata_scale_quality.store(0);
    ASSERT_EQ(recs.size(), 1u);
    const draw_sprite_record &s = recs[0].sprite;
    EXPECT_EQ(recs[0].kind, DRAW_KIND_SPRITE);
    EXPECT_EQ(recs[0].path, "pixel");
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.y, 2.0f);
    EXPECT_EQ(s.z, 0.0f);
    EXPECT_EQ(s.w, 3.0f);
    EXPECT_EQ(s.h, 4.0f);
    EXPECT_EQ(s.reserved0, 0);
    EXPECT_EQ(s.reserved1, 0);
    EXPECT_EQ(s.angle, 0.0f);
    EXPECT_EQ(s.r, 255);
    EXPECT_EQ(s.g, 255);
    EXPECT_EQ(s.b, 255);
    EXPECT_EQ(s.a, 255);
    EXPECT_EQ(s.tile_x, 0.0f);
    EXPECT_EQ(s.tile_w, -1.0f);
    EXPECT_EQ(s.tile_h, -1.0f);
    EXPECT_EQ(s.source_x, 0.0f);
    EXPECT_EQ(s.source_w, -1.0f);
    EXPECT_EQ(s.source_h, -1.0f);
    EXPECT_EQ(s.flip_horizontally, 0);
    EXPECT_EQ(s.flip_vertically, 0);
    EXPECT_EQ(s.angle_anchor_x, 0.5f);
    EXPECT_EQ(s.angle_anchor_y, 0.5f);
    EXPECT_EQ(s.blendmode_enum, 1);
    EXPECT_EQ(s.scale_enum, 100);
    EXPECT_EQ(s.anchor_x, 0.0f);
    EXPECT_EQ(s.anchor_y, 0.0f);
    EXPECT_EQ(s.scale_quality, 2);
    EXPECT_EQ(s.blendmode, -1);
}

// Gives each known key a value of its own. The flips show Ruby's truth rule ('yes' gives 1, false
// gives 0). The string key 'x' must not override the symbol :x, an unknown key is ignored, and the
// scale stays at 100 because no HD variant applies.
TEST_F(PackOutputs, SpriteHashWithEveryKey)
{
    std::vector<Rec> recs = pack_one(pack_sprite_object,
                                     "{x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png', angle: 5.5, a: 6, r: 7, g: 8, "
                                     "b: 9, tile_x: 10, tile_y: 11, tile_w: 12, tile_h: 13, flip_horizontally: 'yes', "
                                     "flip_vertically: false, angle_anchor_x: 0.25, angle_anchor_y: 0.75, "
                                     "source_x: 14, source_y: 15, source_w: 16, source_h: 17, blendmode_enum: 2, "
                                     "anchor_x: 0.5, anchor_y: 1, scale_quality_enum: 1, blendmode: 9, "
                                     "unrelated: 99, 'x' => 1000}");
    ASSERT_EQ(recs.size(), 1u);
    const draw_sprite_record &s = recs[0].sprite;
    EXPECT_EQ(recs[0].path, "sprites/a.png");
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.h, 4.0f);
    EXPECT_EQ(s.angle, 5.5f);
    EXPECT_EQ(s.a, 6);
    EXPECT_EQ(s.r, 7);
    EXPECT_EQ(s.g, 8);
    EXPECT_EQ(s.b, 9);
    EXPECT_EQ(s.tile_x, 10.0f);
    EXPECT_EQ(s.tile_y, 11.0f);
    EXPECT_EQ(s.tile_w, 12.0f);
    EXPECT_EQ(s.tile_h, 13.0f);
    EXPECT_EQ(s.source_x, 14.0f);
    EXPECT_EQ(s.source_y, 15.0f);
    EXPECT_EQ(s.source_w, 16.0f);
    EXPECT_EQ(s.source_h, 17.0f);
    EXPECT_EQ(s.flip_horizontally, 1);
    EXPECT_EQ(s.flip_vertically, 0);
    EXPECT_EQ(s.angle_anchor_x, 0.25f);
    EXPECT_EQ(s.angle_anchor_y, 0.75f);
    EXPECT_EQ(s.blendmode_enum, 2);
    EXPECT_EQ(s.anchor_x, 0.5f);
    EXPECT_EQ(s.anchor_y, 1.0f);
    EXPECT_EQ(s.scale_quality, 1);
    EXPECT_EQ(s.blendmode, 9);
    EXPECT_EQ(s.scale_enum, 100);
}

// Keys are matched as symbols, so this Hash counts as one without known keys. The string key 'a'
// with the value 0 matters: if it were honoured, the sprite would be dropped instead of drawn with
// alpha 255.
TEST_F(PackOutputs, SpriteHashWithStringKeysPacksOnlyDefaults)
{
    std::vector<Rec> recs =
        pack_one(pack_sprite_object, "{'x' => 5, 'y' => 6, 'w' => 7, 'h' => 8, 'path' => 'a.png', 'a' => 0}");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "pixel");
    EXPECT_EQ(recs[0].sprite.x, 0.0f);
    EXPECT_EQ(recs[0].sprite.w, 0.0f);
    EXPECT_EQ(recs[0].sprite.a, 255);
}

TEST_F(PackOutputs, SpritePathConversions)
{
    // A String is used as it is and a Symbol by its name. A number, nil or an array gives the
    // default path and neither an error nor a dropped sprite.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'sprites/b.png'", "sprites/b.png"}, {":solid", "solid"}, {"123", "pixel"}, {"nil", "pixel"},
        {"['a']", "pixel"},
    };
    for (const auto &c : cases) {
        std::vector<Rec> recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: " + c.first + "}");
        ASSERT_EQ(recs.size(), 1u) << c.first;
        EXPECT_EQ(recs[0].path, c.second) << c.first;
    }
}

// The visibility rule, the same for every kind that has one.
TEST_F(PackOutputs, AlphaRulesForEveryKind)
{
    struct Alpha {
        const char *value;
        int expected;
    };
    // Stands for "no record is packed". It cannot be a small negative number, because -3 is a real
    // alpha in the table.
    const int none = INT32_MIN;
    // nil means opaque. A number is cut to an integer first and then hides the element if it is
    // zero, so 0.4 and -0.9 hide it while 1.9 draws with alpha 1. Values such as true, strings and
    // arrays hide it too. There is no clamping: 300 and -3 go through unchanged.
    const std::vector<Alpha> alphas = {
        {"0", none},   {"0.0", none}, {"0.4", none}, {"-0.9", none}, {"true", none}, {"false", none},
        {"'x'", none}, {":a", none},  {"[]", none},  {"nil", 255},   {"128", 128},   {"1.9", 1},
        {"-3", -3},    {"300", 300},
    };
    struct Kind {
        void (*packer)(mrb_state *, mrb_value);
        const char *prefix;
        int32_t kind;
    };
    // The prefixes leave the Hash open right after the alpha key, so that the value and a brace
    // complete it. The second row uses the sprite packer again, since source_x3 alone turns the
    // Hash into a triangle.
    const std::vector<Kind> kinds = {
        {pack_sprite_object, "{w: 1, h: 1, a: ", DRAW_KIND_SPRITE},
        {pack_sprite_object, "{source_x3: 1, a: ", DRAW_KIND_TRIANGLE},
        {pack_label_object, "{text: 't', a: ", DRAW_KIND_LABEL},
        {pack_line_object, "{x2: 1, y2: 1, a: ", DRAW_KIND_LINE},
    };
    for (const Kind &k : kinds) {
        for (const Alpha &a : alphas) {
            std::string code = std::string(k.prefix) + a.value + "}";
            std::vector<Rec> recs = pack_one(k.packer, code);
            if (a.expected == none) {
                EXPECT_TRUE(recs.empty()) << code;
                continue;
            }
            ASSERT_EQ(recs.size(), 1u) << code;
            EXPECT_EQ(recs[0].kind, k.kind) << code;
            // Each kind keeps its alpha in a different record, so the kind checked just above
            // selects where to look.
            int32_t alpha = k.kind == DRAW_KIND_SPRITE     ? recs[0].sprite.a
                            : k.kind == DRAW_KIND_TRIANGLE ? recs[0].tri.a
                            : k.kind == DRAW_KIND_LABEL    ? recs[0].label.a
                                                           : recs[0].line.a;
            EXPECT_EQ(alpha, a.expected) << code;
        }
    }
}

TEST_F(PackOutputs, SolidPackerAlphaAndDefaults)
{
    mrb_state *mrb = vm_->mrb();
    // An expected value of -1 means that nothing is packed. The Ruby string stays alive for the
    // whole loop because nothing in the loop calls ruby() and replaces the global that holds it.
    const std::vector<std::pair<mrb_value, int>> alphas = {
        {mrb_nil_value(), 255}, {mrb_int_value(mrb, 0), -1}, {mrb_float_value(mrb, 0.5), -1},
        {mrb_true_value(), -1}, {mrb_false_value(), -1},     {ruby("'s'"), -1},
        {mrb_int_value(mrb, 7), 7},
    };
    for (size_t i = 0; i < alphas.size(); i++) {
        reset_stream();
        mrb_value v[PACK_SOLID_FIELD_COUNT];
        // The packer takes an array indexed by field. Nil stands for "not given", so green, the
        // blend mode and the anchors must come out as their defaults.
        pack_values_nil(v, PACK_SOLID_FIELD_COUNT);
        v[PACK_SOLID_X] = mrb_float_value(mrb, 1.25);
        // Conversion cuts towards zero, so -2.7 becomes -2 and not -3. Negative colours are kept
        // as they are.
        v[PACK_SOLID_R] = mrb_float_value(mrb, -2.7);
        v[PACK_SOLID_A] = alphas[i].first;
        threadstream_ruby_pack_solid(mrb, current_renderstream, v);
        if (alphas[i].second < 0) {
            EXPECT_EQ(current_renderstream->write_length, 0u) << i;
            continue;
        }
        current_renderstream->read_offset = 0;
        int32_t kind = 0;
        ASSERT_TRUE(draw_pass_read_kind(current_renderstream, &kind));
        EXPECT_EQ(kind, DRAW_KIND_SOLID);
        draw_rect_record r;
        ASSERT_TRUE(draw_pass_read_rect(current_renderstream, &r));
        EXPECT_EQ(r.x, 1.25f);
        EXPECT_EQ(r.r, -2);
        EXPECT_EQ(r.g, 0);
        EXPECT_EQ(r.a, alphas[i].second);
        EXPECT_EQ(r.blendmode, 1);
        EXPECT_EQ(r.anchor_x, 0.0f);
    }
}

TEST_F(PackOutputs, NumberConversions)
{
    mrb_state *mrb = vm_->mrb();
    struct Case {
        const char *code;
        int32_t as_int;
        float as_float;
    };
    // The second argument of the converters, 42, is what a value that is no number must give.
    // Large integers keep their low 32 bits: 2**32 + 5 gives 5, and -(2**31) - 1 wraps to the
    // largest positive value. As a float, 1e300 is out of range and becomes infinity.
    const std::vector<Case> cases = {
        {"7", 7, 7.0f},
        {"-2.7", -2, -2.7f},
        {"2.999", 2, 2.999f},
        {"2**32 + 5", 5, 4294967301.0f},
        {"-(2**31) - 1", INT32_MAX, -2147483649.0f},
        {"0.1", 0, 0.1f},
        {"1e300", -1, INFINITY},
        {"Float::NAN", 0, NAN},
        {"'3'", 42, 42.0f},
        {":x", 42, 42.0f},
        {"nil", 42, 42.0f},
        {"true", 42, 42.0f},
    };
    for (const Case &c : cases) {
        mrb_value v = ruby(c.code);
        EXPECT_EQ(pack_object_int(v, 42), c.as_int) << c.code;
        float f = pack_object_float(v, 42.0f);
        // NaN is not equal to itself, so the equality check in the other branch could not succeed
        // for it.
        if (std::isnan(c.as_float)) {
            EXPECT_TRUE(std::isnan(f)) << c.code;
        } else {
            EXPECT_EQ(f, c.as_float) << c.code;
        }
    }
    // Flags follow Ruby's truth and not C's: nil and false give 0, and the number 0 gives 1.
    EXPECT_EQ(pack_object_flag(mrb_nil_value()), 0);
    EXPECT_EQ(pack_object_flag(mrb_false_value()), 0);
    EXPECT_EQ(pack_object_flag(mrb_int_value(mrb, 0)), 1);
}

// Triangles

TEST_F(PackOutputs, HashWithSourceX3IsATriangleEvenWithSize)
{
    std::vector<Rec> recs = pack_one(pack_sprite_object,
                                     "{x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, w: 50, h: 50, path: 'tri.png', "
                                     "source_x: 7, source_y: 8, source_x2: 9, source_y2: 10, source_x3: 11, "
                                     "source_y3: 12, blendmode_enum: 3}");
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].kind, DRAW_KIND_TRIANGLE);
    const draw_triangle_record &t = recs[0].tri;
    EXPECT_EQ(t.x, 1.0f);
    EXPECT_EQ(t.y, 2.0f);
    EXPECT_EQ(t.z, 0.0f);
    EXPECT_EQ(t.x2, 3.0f);
    EXPECT_EQ(t.y2, 4.0f);
    EXPECT_EQ(t.x3, 5.0f);
    EXPECT_EQ(t.y3, 6.0f);
    EXPECT_EQ(recs[0].path, "tri.png");
    EXPECT_EQ(t.source_x, 7.0f);
    EXPECT_EQ(t.source_y3, 12.0f);
    EXPECT_EQ(t.blendmode_enum, 3);
    EXPECT_EQ(t.scale_enum, 100);
    EXPECT_EQ(t.r, 255);
    EXPECT_EQ(t.a3, 255);
}

// Missing corner colours are filled in channel by channel: corner two falls back to corner one,
// then corner three to corner two. With r 10 and r2 50, r3 becomes 50 and not 10. Green is not
// given at first, so corners one and two take 255 while g3 keeps its own 60.
TEST_F(PackOutputs, TriangleCornerColoursChain)
{
    std::vector<Rec> recs = pack_one(pack_sprite_object, "{source_x3: 0, r: 10, g: 20, b: 30, a: 40}");
    ASSERT_EQ(recs.size(), 1u);
    const draw_triangle_record &t = recs[0].tri;
    EXPECT_EQ(std::vector<int32_t>({t.r, t.g, t.b, t.a, t.r2, t.g2, t.b2, t.a2, t.r3, t.g3, t.b3, t.a3}),
              std::vector<int32_t>({10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}));

    recs = pack_one(pack_sprite_object, "{source_x3: 0, r: 10, r2: 50, g3: 60}");
    ASSERT_EQ(recs.size(), 1u);
    const draw_triangle_record &u = recs[0].tri;
    EXPECT_EQ(u.r, 10);
    EXPECT_EQ(u.r2, 50);
    // Corner 3 follows corner 2 after corner 2 followed corner 1.
    EXPECT_EQ(u.r3, 50);
    EXPECT_EQ(u.g, 255);
    EXPECT_EQ(u.g2, 255);
    EXPECT_EQ(u.g3, 60);
}

// Lines

TEST_F(PackOutputs, LineEndsFromSizeWhenY2IsNil)
{
    std::vector<Rec> recs = pack_one(pack_line_object, "{x: 10, y: 20, w: 5, h: 7, x2: 999, r: 1, g: 2, b: 3}");
    ASSERT_EQ(recs.size(), 1u);
    const draw_line_record &l = recs[0].line;
    EXPECT_EQ(l.x, 10.0f);
    EXPECT_EQ(l.y, 20.0f);
    EXPECT_EQ(l.x2, 15.0f);
    EXPECT_EQ(l.y2, 27.0f);
    EXPECT_EQ(l.r, 1);
    EXPECT_EQ(l.b, 3);
    EXPECT_EQ(l.a, 255);
    EXPECT_EQ(l.blendmode, 1);

    recs = pack_one(pack_line_object, "{x: 10, y: 20, x2: 30, y2: 40, blendmode_enum: 2}");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].line.x2, 30.0f);
    EXPECT_EQ(recs[0].line.y2, 40.0f);
    EXPECT_EQ(recs[0].line.r, 0);
    EXPECT_EQ(recs[0].line.blendmode, 2);
}

// Labels

TEST_F(PackOutputs, LabelDefaultsTextConversionAndAnchors)
{
    // Text that is not a String goes through to_s, so 42 is drawn as "42". With no font given, the
    // record says absent and does not carry an empty name.
    std::vector<Rec> recs = pack_one(pack_label_object, "{x: 1, y: 2, text: 42}");
    ASSERT_EQ(recs.size(), 1u);
    const draw_label_record &l = recs[0].label;
    EXPECT_EQ(recs[0].text, "42");
    EXPECT_EQ(recs[0].font, "<absent>");
    EXPECT_EQ(l.x, 1.0f);
    EXPECT_EQ(l.size_enum, 0.0f);
    EXPECT_EQ(l.alignment_enum, 0);
    EXPECT_EQ(l.r, 0);
    EXPECT_EQ(l.a, 255);
    EXPECT_EQ(l.vertical_alignment_enum, 2);
    EXPECT_EQ(l.blendmode, 1);
    EXPECT_EQ(l.size_px, -1.0f);
    EXPECT_EQ(l.anchor_x_given, 0);
    EXPECT_EQ(l.anchor_x, 0.0f);
    EXPECT_EQ(l.anchor_y_given, 0);

    // An anchor of 0 still sets its flag. The flag exists to separate an explicit 0 from an anchor
    // left out, since both have the same number in the value field. A nil text gives an empty
    // label and not a dropped one.
    recs = pack_one(pack_label_object,
                    "{text: nil, font: 'f.ttf', anchor_x: 0, anchor_y: 0.5, size_px: 30, z: 3, size_enum: 2, "
                    "alignment_enum: 1, vertical_alignment_enum: 0, blendmode_enum: 4, r: 9}");
    ASSERT_EQ(recs.size(), 1u);
    const draw_label_record &m = recs[0].label;
    EXPECT_EQ(recs[0].text, "");
    EXPECT_EQ(recs[0].font, "f.ttf");
    EXPECT_EQ(m.anchor_x_given, 1);
    EXPECT_EQ(m.anchor_x, 0.0f);
    EXPECT_EQ(m.anchor_y_given, 1);
    EXPECT_EQ(m.anchor_y, 0.5f);
    EXPECT_EQ(m.size_px, 30.0f);
    EXPECT_EQ(m.z, 3.0f);
    EXPECT_EQ(m.size_enum, 2.0f);
    EXPECT_EQ(m.alignment_enum, 1);
    EXPECT_EQ(m.vertical_alignment_enum, 0);
    EXPECT_EQ(m.blendmode, 4);
    EXPECT_EQ(m.r, 9);

    // Text and font differ here: a Symbol is turned into text, but as a font name it counts as not
    // given.
    recs = pack_one(pack_label_object, "{text: :sym, font: :f}");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "sym");
    EXPECT_EQ(recs[0].font, "<absent>");
}

TEST_F(PackOutputs, LabelTextWhoseToSRaisesIsLoggedAndDropped)
{
    // The exception comes from Ruby code run in the middle of packing. The label must leave no
    // partial record behind, the message must reach the log, and the next label must pack as if
    // nothing had happened.
    ruby("class PackBadText; def to_s; raise 'no text'; end; end");
    std::vector<Rec> recs = pack_one(pack_label_object, "{text: PackBadText.new}");
    EXPECT_TRUE(recs.empty());
    EXPECT_TRUE(has_message(take_log_messages(), "Ruby exception: no text"));
    // Nothing stays pending for the next element.
    recs = pack_one(pack_label_object, "{text: 'ok'}");
    ASSERT_EQ(recs.size(), 1u);
}

// Objects

TEST_F(PackOutputs, AttrSpriteObjectPacksItsInstanceVariables)
{
    // The class overrides x to return 1000 while @x is 3. Packing 3 shows that objects with this
    // mixin are read from their instance variables without a method call. A maintainer must not
    // expect overridden readers to have an effect here.
    ruby("class PackAttrSprite; include AttrSprite; def initialize; @x = 3; @y = 4; @w = 5; @h = 6; "
         "@path = 'p.png'; @r = 1; @flip_vertically = true; @blendmode = 5; end; "
         "def x; 1000; end; end");
    std::vector<Rec> recs = pack_one(pack_sprite_object, "PackAttrSprite.new");
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].kind, DRAW_KIND_SPRITE);
    // Read from the variables, not through the (overridden) reader.
    EXPECT_EQ(recs[0].sprite.x, 3.0f);
    EXPECT_EQ(recs[0].sprite.h, 6.0f);
    EXPECT_EQ(recs[0].path, "p.png");
    EXPECT_EQ(recs[0].sprite.r, 1);
    EXPECT_EQ(recs[0].sprite.g, 255);
    EXPECT_EQ(recs[0].sprite.flip_vertically, 1);
    EXPECT_EQ(recs[0].sprite.blendmode, 5);

    // The triangle rule for Hashes holds for instance variables too: setting @source_x3 is enough.
    // Red also travels down the corner chain, so r3 is 9.
    ruby("class PackAttrTriangle; include AttrSprite; def initialize; @x = 1; @source_x3 = 2; @r = 9; end; end");
    recs = pack_one(pack_sprite_object, "PackAttrTriangle.new");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].kind, DRAW_KIND_TRIANGLE);
    EXPECT_EQ(recs[0].tri.r3, 9);
}

// The Hash walk converts straight into the record; an AttrSprite object with
// the same values goes through the general sprite packer. Both must write
// the same bytes for any values, odd ones included.
TEST_F(PackOutputs, SpriteHashWalkWritesWhatTheGeneralPackerWrites)
{
    // Turns each key of a Hash into an instance variable of the same name, so a single literal
    // describes both inputs and the two packing paths can be compared byte for byte.
    ruby("class PackSameValues; include AttrSprite; "
         "def initialize(h); h.each { |k, v| instance_variable_set(\"@#{k}\", v) }; end; end");
    // Chosen for the places where two conversion paths could drift apart: integers past 32 bits,
    // NaN and infinity, floats with a fraction, values of the wrong type, fields in unusual
    // groups, and alphas that hide the sprite.
    const char *const hashes[] = {
        "{x: 1, y: 2, w: 3, h: 4}",
        "{x: 1.5, y: -2.25, w: 2**40 + 7, h: -(2**33), path: 'sprites/a.png', angle: 1e40}",
        "{w: 1, h: 1, r: 300, g: -1, b: 2**32 + 5, a: 127.9, path: :sym_path}",
        "{w: 1, h: 1, r: 0.0/0.0, g: 1e300, b: -1e300, a: 1, angle: 0.0/0.0}",
        "{w: 1, h: 1, a: nil, r: nil, path: nil, tile_x: 'no', tile_w: :no, source_w: [], source_h: {}}",
        "{w: 1, h: 1, flip_horizontally: false, flip_vertically: 0, blendmode_enum: 3.7, blendmode: 2}",
        "{w: 1, h: 1, angle_anchor_x: 0, angle_anchor_y: 1.0, anchor_x: -0.5, anchor_y: 2, "
        "scale_quality_enum: 2, tile_y: 3, tile_h: 4, source_x: 5, source_y: 6}",
        "{w: 1, h: 1, a: 0}",
        "{w: 1, h: 1, a: 0.5}",
        "{w: 1, h: 1, a: 'opaque'}",
        "{w: 1, h: 1, a: true}",
    };
    // Packs one expression into a fresh stream and returns a copy of the bytes, which stays valid
    // when the next call replaces that stream.
    auto bytes = [&](const std::string &code) {
        reset_stream();
        pack_sprite_object(vm_->mrb(), ruby(code));
        EXPECT_EQ(vm_->mrb()->exc, nullptr) << code;
        return std::string(reinterpret_cast<const char *>(current_renderstream->data),
                           current_renderstream->write_length);
    };
    for (const char *hash : hashes) {
        SCOPED_TRACE(hash);
        std::string walked = bytes(hash);
        // The literal is used as the constructor's argument, for example PackSameValues.new({w: 1,
        // h: 1, a: 0}). For the hidden sprites both sides must be empty.
        EXPECT_EQ(walked, bytes(std::string("PackSameValues.new(") + hash + ")"));
        // Again, now that the walk knows these keys.
        EXPECT_EQ(bytes(hash), walked);
    }
    // Hashes past 16 pairs keep their pairs behind an index table; one with
    // a deleted pair has a hole in its entry array.
    std::string big = bytes("h = {w: 2, h: 3, x: 4}; 20.times { |i| h[\"k#{i}\"] = i }; h[:path] = 'b.png'; h");
    // The twenty string keys are left out of the object, because they must add nothing to the
    // bytes. The path is added after them, so the walk has to get past them to find it.
    EXPECT_EQ(big, bytes("PackSameValues.new(w: 2, h: 3, x: 4, path: 'b.png')"));
    // Red is deleted after it was set to 9, so it has to come out as the default, just as for the
    // object that was not given red at all. Height and green lie behind the hole and must still be
    // found.
    std::string holed = bytes("h = {w: 2, r: 9, h: 3, g: 8}; h.delete(:r); h");
    EXPECT_EQ(holed, bytes("PackSameValues.new(w: 2, h: 3, g: 8)"));
}

// A collection of Hashes with the same keys is walked by the keys learnt
// from the first; every value of every kind at each place, Hashes whose keys
// differ in one place, in order or in count, and ones with holes in their
// entries must still pack as each packs through the general packer.
TEST_F(PackOutputs, SpriteListOfSharedKeysWritesWhatEachHashWritesAlone)
{
    ruby("class PackSameValues; include AttrSprite; "
         "def initialize(h); h.each { |k, v| instance_variable_set(\"@#{k}\", v) }; end; end");
    // Twelve values are rotated through ten keys, so twelve Hashes put each value at each key
    // once. Seven more change one thing at a time: the last key, the order, the count, a string
    // key, or a deleted entry. The first three are then repeated, which makes 22 and returns to
    // the first key layout after the others.
    ruby("keys = [:x, :y, :w, :h, :path, :r, :a, :flip_horizontally, :angle, :dx]; "
         "values = [1, 2.5, nil, 'str', 2**40, -(2**33), 0.0/0.0, :sym, true, false, 0, 1e300]; "
         "$shared = []; values.size.times { |i| h = {}; keys.size.times { |j| h[keys[j]] = values[(i + j) % values.size] }; "
         "$shared << h }; "
         "$shared << {x: 1, y: 2, w: 3, h: 4, path: 'p.png', r: 5, a: 6, flip_horizontally: 1, angle: 7, source_x3: 1}; "
         "$shared << {y: 1, x: 2, w: 3, h: 4, path: 'p.png', r: 5, a: 6, flip_horizontally: 1, angle: 7, dx: 8}; "
         "$shared << {x: 1, y: 2, w: 3, h: 4, path: 'p.png', r: 5, a: 6, flip_horizontally: 1, angle: 7}; "
         "$shared << {x: 1, y: 2, w: 3, h: 4, path: 'p.png', r: 5, a: 6, flip_horizontally: 1, angle: 7, 'dx' => 8}; "
         "2.times { h = {x: 9, y: 8, w: 7, h: 6, path: 'q.png', g: 4}; h.delete(:y); $shared << h }; "
         "$shared << {x: 9, w: 7, h: 6, path: 'q.png', g: 4, b: 3}; "
         "$shared += $shared.first(3); $shared.size");
    // Makes sure that the setup really produced an array before its length is read from it.
    ASSERT_TRUE(mrb_array_p(ruby("$shared")));
    // The AttrSprite object reads `source_x3` as the Hash does.
    std::string expected = sprites_packed_alone("$shared", "PackSameValues.new(", ")");
    std::string walked = sprite_list_packed("$shared");
    // The sizes are compared first because they give a readable message. The contents are compared
    // inside EXPECT_TRUE, so a mismatch does not print two long binary strings.
    EXPECT_EQ(walked.size(), expected.size());
    EXPECT_TRUE(walked == expected);
}

// A list's walk writes each Hash over the record of the Hash before it.
// Each must still pack as it packs alone: a nil or odd value after a real
// one gives the default (the metadata's scale quality among them), and an
// element that packs Hashes of other keys in between leaves nothing behind.
TEST_F(PackOutputs, SpriteListCarriesNoFieldFromOneHashToTheNext)
{
    cvar_game_metadata_scale_quality.store(2);
    // Pairs of neighbours are arranged to expose leftovers: x 1 then nil, r 10 then 'no', a 9 then
    // nil. One element is hidden by a bad alpha and the next must be drawn again with 8. The
    // object in the middle packs a Hash with other keys while the list is being walked.
    ruby("class PackDrawsOtherKeys; def draw_override(ffi); ffi.draw_sprite_hash({x: 77, w: 1, h: 1}); end; end; "
         "$carry = [{x: 1, w: 2, h: 3, r: 10, scale_quality: 1, blendmode: 3, flip_vertically: true, angle: 4}, "
         "{x: nil, w: 2, h: 3, r: 'no', scale_quality: nil, blendmode: nil, flip_vertically: nil, angle: :no}, "
         "{x: 5, w: 2, h: 3, r: 11, scale_quality: 0, blendmode: 1, flip_vertically: 1, angle: 2.5}, "
         "{x: 1, w: 2, h: 3, r: 10, a: 9}, {x: 1, w: 2, h: 3, r: nil, a: nil}, {x: 1, w: 2, h: 3, r: 7, a: 'no'}, "
         "{x: 1, w: 2, h: 3, r: 6, a: 8}, "
         "{x: 1, w: 2, h: 3, g: 10}, PackDrawsOtherKeys.new, {x: 1, w: 2, h: 3}, {x: 2, w: 2, h: 3}]; nil");
    // Both runs need the setting of 2, so the expected bytes are made before it is put back. Each
    // element gets its own stream here, which supplies the reference for the single walk below.
    std::string expected = sprites_packed_alone("$carry");
    std::string walked = sprite_list_packed("$carry");
    cvar_game_metadata_scale_quality.store(0);
    EXPECT_EQ(walked.size(), expected.size());
    EXPECT_TRUE(walked == expected);
}

TEST_F(PackOutputs, DrawOverrideObjectPacksOnlyWhatItDraws)
{
    // The object has a size and includes the mixin, so it could be packed as a sprite of its own.
    // Having draw_override replaces that: the one record is the Hash drawn by the method. The
    // argument is the runtime's own drawing object and not a new one for each element.
    ruby("class PackSelfDrawing; include AttrSprite; attr_reader :got; "
         "def initialize; @w = 10; @h = 10; end; "
         "def draw_override(ffi); @got = ffi; ffi.draw_sprite_hash({x: 77, w: 1, h: 1, path: 'own.png'}); end; end; "
         "$self_drawing = PackSelfDrawing.new");
    std::vector<Rec> recs = pack_one(pack_sprite_object, "$self_drawing");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "own.png");
    EXPECT_EQ(recs[0].sprite.x, 77.0f);
    EXPECT_EQ(vm_->eval("$self_drawing.got.class"), "FFI::Draw");
    EXPECT_EQ(vm_->eval("$self_drawing.got.equal?($fwx.ffi_draw)"), "true");
}

TEST_F(PackOutputs, AccessorObjectsAreReadThroughTheirMethods)
{
    // The Struct answers to the 27 names a sprite reads, but just seven get a value. The others
    // return nil and must give the defaults, as tile_w shows with -1.
    ruby("PackStruct = Struct.new(:x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, "
         ":tile_h, :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, "
         ":source_w, :source_h, :blendmode_enum, :anchor_x, :anchor_y, :scale_quality_enum, :blendmode)");
    std::vector<Rec> recs = pack_one(pack_sprite_object, "PackStruct.new(1, 2, 3, 4, 's.png', 45, 100)");
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].kind, DRAW_KIND_SPRITE);
    EXPECT_EQ(recs[0].sprite.w, 3.0f);
    EXPECT_EQ(recs[0].sprite.angle, 45.0f);
    EXPECT_EQ(recs[0].sprite.a, 100);
    EXPECT_EQ(recs[0].path, "s.png");
    EXPECT_EQ(recs[0].sprite.tile_w, -1.0f);

    // Both w and h nil: a triangle, read through the triangle's readers.
    ruby("class PackTriObject; def w; end; def h; end; def path; 'tri.png'; end; def x; 1; end; def y; 2; end; "
         "%i[x2 y2 x3 y3 r g b a source_x source_y source_x2 source_y2 source_x3 source_y3 blendmode_enum "
         "r2 g2 b2 a2 r3 g3 b3 a3].each { |m| define_method(m) { m == :x3 ? 30 : nil } }; end");
    // Nearly all readers return nil, and the class has them so that none is missing. x3 is the one
    // corner value of the list that is not nil.
    recs = pack_one(pack_sprite_object, "PackTriObject.new");
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].kind, DRAW_KIND_TRIANGLE);
    EXPECT_EQ(recs[0].tri.x, 1.0f);
    EXPECT_EQ(recs[0].tri.x3, 30.0f);
    EXPECT_EQ(recs[0].path, "tri.png");
}

TEST_F(PackOutputs, ObjectMissingAReaderRaisesNoMethodErrorAndPacksNothing)
{
    // The class has the readers up to y and lacks the next one, angle. The element is dropped as a
    // whole and the values already read are not packed as half a sprite.
    ruby("class PackHalfSprite; def w; 1; end; def h; 1; end; def path; 'x'; end; def x; 0; end; def y; 0; end; end");
    std::vector<Rec> recs = pack_one(pack_sprite_object, "PackHalfSprite.new");
    EXPECT_TRUE(recs.empty());
    std::vector<std::string> log = take_log_messages();
    EXPECT_TRUE(has_message(log, "Ruby exception: ")) << log.size();
    EXPECT_TRUE(has_message(log, "angle")) << (log.empty() ? "" : log.back());

    // The same rule for labels and lines: the label class stops before text and the line class
    // before y.
    ruby("class PackHalfLabel; def x; 0; end; def y; 0; end; end");
    recs = pack_one(pack_label_object, "PackHalfLabel.new");
    EXPECT_TRUE(recs.empty());
    log = take_log_messages();
    EXPECT_TRUE(has_message(log, "Ruby exception: ") && has_message(log, "text"));

    ruby("class PackHalfLine; def x; 0; end; end");
    recs = pack_one(pack_line_object, "PackHalfLine.new");
    EXPECT_TRUE(recs.empty());
    EXPECT_TRUE(has_message(take_log_messages(), "Ruby exception: "));
}

// A class that lacks a reader is reported once per class and name, and its
// later elements are dropped before any reader is called, while the
// well-formed elements around them are packed; a class that gains the
// reader is read again, and so is an object that has it as a singleton method.
TEST_F(PackOutputs, AClassLackingAReaderIsReportedOnceAndItsElementsSkipped)
{
    // `$calls` counts how often w is asked for, which reveals whether a broken element was touched
    // at all. The class has the five readers that come first and lacks the rest, beginning with
    // angle.
    ruby("$calls = 0; class PackShapeOnly; def initialize(x); @x = x; end; def w; $calls += 1; 4; end; "
         "def h; 4; end; def path; 'pixel'; end; def x; @x; end; def y; 0; end; end");
    // Defines all the sprite readers in one go; each looks its own name up in a small Hash and
    // returns nil for the names not found there.
    ruby("class PackFullSprite; %i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally "
         "flip_vertically angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum anchor_x "
         "anchor_y scale_quality_enum blendmode].each { |m| define_method(m) { { x: 7, w: 2, h: 2, path: 'full.png' "
         "}[m] } }; end");
    // Broken elements stand first, in the middle and last, so that skipping one must not end the
    // walk or disturb its neighbours.
    ruby("$list = [PackShapeOnly.new(1), {x: 3, y: 0, w: 1, h: 1, path: 'hash.png'}, PackShapeOnly.new(2), "
         "PackFullSprite.new, PackShapeOnly.new(3)]");
    auto paths = [](const std::vector<Rec> &recs) {
        std::vector<std::string> p;
        for (const Rec &r : recs) {
            p.push_back(r.path);
        }
        return p;
    };
    const std::vector<std::string> drawn = {"hash.png", "full.png"};
    // The same list is packed three times, which offers nine broken elements. The first writes the
    // report; the other eight must neither log nor raise the count of calls, even though each
    // round uses a new stream.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(paths(pack_one(pack_sprite_list, "$list")), drawn);
        std::string log = take_log_text();
        // Once, naming the class, the first missing name, what it also
        // lacks, the readers a sprite needs and the mixin.
        EXPECT_EQ(count_of(log, "Ruby exception: "), round == 0 ? 1 : 0) << log;
        if (round == 0) {
            for (const char *part : {"PackShapeOnly has no method `angle`", "it also lacks a, r, g, b, tile_x",
                                     "needs the readers x y w h path angle", "attr_sprite", "reported once"}) {
                EXPECT_TRUE(contains(log, part)) << part << "\n" << log;
            }
        }
    }
    // Only the first element was asked for anything.
    EXPECT_EQ(vm_->eval("$calls"), "1");

    // An object with the readers as singleton methods is drawn; its class's
    // other objects are still skipped.
    ruby("$single = PackShapeOnly.new(9); %i[angle a r g b tile_x tile_y tile_w tile_h flip_horizontally "
         "flip_vertically angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum anchor_x "
         "anchor_y scale_quality_enum blendmode].each { |m| $single.define_singleton_method(m) { nil } }; "
         "$list << $single");
    // The list now has six elements. Drawn are the Hash, the full sprite and the object with
    // singleton methods; the three plain ones are still skipped, and no second report appears.
    std::vector<Rec> recs = pack_one(pack_sprite_list, "$list");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[2].sprite.x, 9.0f);
    EXPECT_EQ(take_log_text(), "");

    // Given the reader it lacked, the class is read again; the next name it
    // lacks is reported once in its turn.
    ruby("class PackShapeOnly; def angle; 0; end; end");
    // Adding a method makes the class worth reading again, but it still lacks the reader after
    // angle. Its plain objects stay undrawn, and the report now names a. The third path is that of
    // the object with its own methods.
    EXPECT_EQ(paths(pack_one(pack_sprite_list, "$list")), std::vector<std::string>({"hash.png", "full.png", "pixel"}));
    std::string log = take_log_text();
    EXPECT_EQ(count_of(log, "Ruby exception: "), 1) << log;
    EXPECT_TRUE(contains(log, "PackShapeOnly has no method `a`")) << log;
    ruby("class PackShapeOnly; %i[a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically "
         "angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum anchor_x anchor_y "
         "scale_quality_enum blendmode].each { |m| define_method(m) { nil } }; end");
    // With the last readers in place, all six elements are drawn, including the three that had
    // been skipped since the first round.
    EXPECT_EQ(pack_one(pack_sprite_list, "$list").size(), 6u);
    EXPECT_EQ(take_log_text(), "");
}

// A class lacking a reader is reported, dropped and collected; classes made
// after it are looked for at its address (mruby reuses a freed slot at once):
// one found there is a new class and is reported in its turn, never skipped
// as the one before (the record was keyed by the address alone).
TEST_F(PackOutputs, ANewClassIsNeverTakenForACollectedOneLackingAReader)
{
    // Returns a new anonymous class on each call, always with the same gap. Nothing else refers to
    // such a class, so the collector can free it once its objects are gone.
    ruby("def pack_lacking_class; Class.new { def w; 4; end; def h; 4; end; def path; 'pixel'; end; "
         "def x; 0; end; def y; 0; end }; end");
    // The wording without the class name, since anonymous classes have no fixed one.
    const std::string said = "has no method `angle`, which drawing it as a sprite calls";
    // Keeps the number of the first class but no reference to it, so the class itself can still be
    // collected.
    ruby("$list = [pack_lacking_class.new]; $old_id = $list[0].class.object_id");
    EXPECT_EQ(pack_one(pack_sprite_list, "$list").size(), 0u);
    EXPECT_EQ(count_of(take_log_text(), said), 1);
    // Makes up to 200 classes, collecting between them, until one gets the old object id. The
    // variable is cleared before each collection so that the last candidate can be freed. If none
    // matches, a new class is used, and the failure message below tells which case was tested.
    ruby("$list = nil; GC.start; $same = nil; "
         "200.times { c = pack_lacking_class; if c.object_id == $old_id then $same = c; break; end; c = nil; "
         "GC.start }; $list = [($same || pack_lacking_class).new]");
    // The new class must be skipped and also reported. A missing report would mean that it had
    // been taken for the class before it.
    EXPECT_EQ(pack_one(pack_sprite_list, "$list").size(), 0u);
    EXPECT_EQ(count_of(take_log_text(), said), 1) << "at the old address: " << vm_->eval("!$same.nil?");
}

// Each kind names its own readers; a second element of the class is
// neither read nor reported.
TEST_F(PackOutputs, MissingReadersOfEachKindAreReportedOnce)
{
    // The expected counts of x record the reading order. A solid asks for w first to choose
    // between rectangle and triangle, so a class without w is not asked for x. A border has no
    // such choice and reads x before w. A sprite without a path stops before x as well.
    struct Case {
        void (*packer)(mrb_state *, mrb_value);
        const char *code, *klass, *report;
        // Calls of x: the reader before the missing one, or none.
        const char *x_calls;
    } cases[] = {
        {pack_sprite_object, "class PackTriHalf; def w; end; def h; end; def path; 'p'; end; def x; $calls += 1; 0; "
                             "end; def y; 0; end; end",
         "PackTriHalf", "PackTriHalf has no method `x2`, which drawing it as a triangle calls", "1"},
        {pack_label_object, "class PackLabelHalf; def x; $calls += 1; 0; end; def y; 0; end; end", "PackLabelHalf",
         "PackLabelHalf has no method `text`, which drawing it as a label calls", "1"},
        {pack_line_object, "class PackLineHalf; def x; $calls += 1; 0; end; def y; 0; end; end", "PackLineHalf",
         "PackLineHalf has no method `w`, which drawing it as a line calls", "1"},
        {pack_sprite_object, "class PackNoPath; def w; 1; end; def h; 1; end; def x; $calls += 1; 0; end; def y; 0; "
                             "end; end",
         "PackNoPath", "PackNoPath has no method `path`, which drawing it as a sprite calls", "0"},
        {pack_solid_element, "class PackSolidPlace; def x; $calls += 1; 0; end; def y; 0; end; end", "PackSolidPlace",
         "PackSolidPlace has no method `w`, which drawing it as a solid calls (it also lacks h, r, g, b, a, "
         "blendmode_enum).\nAn object solid needs the readers x y w h r g b a blendmode_enum (anchor_x and anchor_y "
         "optional)",
         "0"},
        {pack_border_element, "class PackBorderPlace; def x; $calls += 1; 0; end; def y; 0; end; end",
         "PackBorderPlace", "PackBorderPlace has no method `w`, which drawing it as a border calls", "1"},
        {pack_solid_element, "class PackNoColour; def x; $calls += 1; 0; end; def y; 0; end; def w; 1; end; "
                             "def h; 1; end; end",
         "PackNoColour", "PackNoColour has no method `r`, which drawing it as a solid calls (it also lacks g, b, a, "
                         "blendmode_enum)", "1"},
        {pack_solid_element, "class PackSolidTri; def x; $calls += 1; 0; end; def y; 0; end; def w; end; "
                             "def h; end; end",
         "PackSolidTri", "PackSolidTri has no method `x2`, which drawing it as a solid triangle calls", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.klass);
        // Sets the counter back for each case and defines the class; its name is used below to
        // make three separate objects.
        ruby(std::string("$calls = 0; ") + c.code);
        for (int i = 0; i < 3; i++) {
            EXPECT_TRUE(pack_one(c.packer, std::string(c.klass) + ".new").empty());
        }
        std::string log = take_log_text();
        EXPECT_EQ(count_of(log, "Ruby exception: "), 1) << log;
        EXPECT_TRUE(contains(log, c.report)) << log;
        // The path is read after x in the sprite dispatch: x was not reached
        // for a class that lacks it, nor asked of the later objects.
        EXPECT_EQ(vm_->eval("$calls"), c.x_calls);
    }
}

// A method_missing of the class's own may answer for some objects: those
// are drawn every time, and the others' fault is still reported once.
TEST_F(PackOutputs, AClassWithItsOwnMethodMissingIsAskedEachTime)
{
    // One class, two behaviours: a full ghost answers each unknown name with nil, the other
    // raises. The class alone therefore does not tell whether an element can be drawn, which is
    // why the skipping of whole classes must not apply to it.
    ruby("class PackGhost; def initialize(full); @full = full; end; def w; 3; end; def h; 3; end; def path; 'g'; end; "
         "def x; 1; end; def y; 2; end; def method_missing(name, *args); $asked += 1; return nil if @full; "
         "raise NoMethodError.new(\"no #{name}\", name); end; def respond_to_missing?(*); true; end; end");
    ruby("$asked = 0; $ghosts = [PackGhost.new(false), PackGhost.new(true), PackGhost.new(false)]");
    // Per round the full ghost is asked for 22 names: the 27 sprite readers less the five it
    // defines. Each of the two others is asked once and raises. Three rounds give 3 * (22 + 2) =
    // 72.
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(pack_one(pack_sprite_list, "$ghosts").size(), 1u);
    }
    std::string log = take_log_text();
    EXPECT_EQ(count_of(log, "Ruby exception: "), 1) << log;
    EXPECT_TRUE(contains(log, "PackGhost has no method `angle`")) << log;
    EXPECT_TRUE(contains(log, "Its method_missing is asked each time")) << log;
    // Every reader of the full one (22 a round), one of each other.
    EXPECT_EQ(vm_->eval("$asked"), std::to_string(3 * (22 + 2)));
}

TEST_F(PackOutputs, LabelObjectWithoutZIsNotAskedForIt)
{
    // The class defines the label readers except z, and its method_missing raises with the name
    // asked for. A label that comes out at all shows that z was not called; it takes the default
    // of 0.
    ruby("class PackLabelObject; %i[x y text font size_enum alignment_enum r g b a vertical_alignment_enum "
         "blendmode_enum size_px anchor_x anchor_y].each { |m| define_method(m) { m == :text ? 'hi' : nil } }; "
         "def method_missing(name, *args); raise 'asked for ' + name.to_s; end; end");
    std::vector<Rec> recs = pack_one(pack_label_object, "PackLabelObject.new");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "hi");
    EXPECT_EQ(recs[0].label.z, 0.0f);
}

// Entities made as a game makes them: an open one keeps its attributes in
// its own Hash, a strict one in instance variables; both pack from there in
// every shape, and a strict one is never asked for a property it lacks.
TEST_F(PackOutputs, EntitiesPackFromTheirAttributes)
{
    // The strict form needs a type name besides the attributes. Each shape gets its own, such as
    // e_sprite, because the three have different sets of properties.
    const char *kinds[] = {"FWX::Entity.new_entity(:e, %s)", "FWX::Entity.new_entity_strict(:e_%s, %s)"};
    struct Case {
        void (*packer)(mrb_state *, mrb_value);
        const char *name, *attributes;
        int32_t kind;
    } cases[] = {
        {pack_sprite_object, "sprite", "{x: 5, y: 6, w: 2, h: 3, path: 'a.png', r: 9}", DRAW_KIND_SPRITE},
        {pack_label_object, "label", "{x: 5, y: 6, text: 'hi', r: 9}", DRAW_KIND_LABEL},
        {pack_line_object, "line", "{x: 5, y: 6, x2: 7, y2: 8, r: 9}", DRAW_KIND_LINE},
    };
    for (const char *kind : kinds) {
        for (const Case &c : cases) {
            char code[256];
            // The first format has one placeholder and the second has two, so the arguments depend
            // on which of them is in use.
            if (kind == kinds[0]) {
                snprintf(code, sizeof code, kind, c.attributes);
            } else {
                snprintf(code, sizeof code, kind, c.name, c.attributes);
            }
            SCOPED_TRACE(code);
            std::vector<Rec> recs = pack_one(c.packer, code);
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].kind, c.kind);
            if (c.kind == DRAW_KIND_SPRITE) {
                EXPECT_EQ(recs[0].path, "a.png");
                EXPECT_EQ(std::vector<float>({recs[0].sprite.x, recs[0].sprite.y, recs[0].sprite.w, recs[0].sprite.h}),
                          std::vector<float>({5, 6, 2, 3}));
                EXPECT_EQ(recs[0].sprite.r, 9);
                EXPECT_EQ(recs[0].sprite.g, 255);
            } else if (c.kind == DRAW_KIND_LABEL) {
                EXPECT_EQ(recs[0].text, "hi");
                EXPECT_EQ(recs[0].label.x, 5.0f);
                EXPECT_EQ(recs[0].label.r, 9);
            } else {
                EXPECT_EQ(std::vector<float>({recs[0].line.x, recs[0].line.y, recs[0].line.x2, recs[0].line.y2}),
                          std::vector<float>({5, 6, 7, 8}));
                EXPECT_EQ(recs[0].line.r, 9);
            }
        }
    }
    // An entity with nothing set packs as an empty Hash does.
    EXPECT_EQ(pack_one(pack_sprite_object, "FWX::OpenEntity.new").size(), pack_one(pack_sprite_object, "{}").size());
    // A strict entity asked for a property it lacks would leave a message here even if its record
    // looked right.
    for (const std::string &m : take_log_messages()) {
        EXPECT_EQ(m.find("exception"), std::string::npos) << m;
    }
}

// Solids and borders pack natively from every shape: a Hash, an open or a
// strict entity, an object through its readers (anchors only when its class
// has them). A solid without w and h is an untextured triangle, black
// unless coloured; a border always has its rectangle.
TEST_F(PackOutputs, SolidsAndBordersPackFromEveryShape)
{
    // The height depends on the width: with @w nil, `@w && 4` is nil too. The same class therefore
    // gives a rectangle when built with 3 and a triangle when built with nil.
    ruby("class PackRectObject; def initialize(w); @w = w; end; %i[x y w h r g b a blendmode_enum x2 y2 x3 y3 r2 g2 "
         "b2 a2 r3 g3 b3 a3].each { |m| define_method(m) { {x: 1, y: 2, w: @w, h: @w && 4, g: 7, x2: 5, y2: 6, "
         "x3: 7, y3: 8}[m] } }; end");
    // Adds the two optional anchor readers. The parent lacks them and must still be packed without
    // a report, with anchors of 0.
    ruby("class PackAnchoredRect < PackRectObject; def anchor_x; 0.5; end; def anchor_y; 1; end; end");
    for (const char *code :
         {"{x: 1, y: 2, w: 3, h: 4, g: 7}", "FWX::Entity.new_entity(:e, x: 1, y: 2, w: 3, h: 4, g: 7)",
          "FWX::Entity.new_entity_strict(:rect_e, x: 1, y: 2, w: 3, h: 4, g: 7)", "PackRectObject.new(3)"}) {
        // Four shapes times two kinds gives eight runs that must agree in each field except the
        // kind.
        for (bool border : {false, true}) {
            SCOPED_TRACE(std::string(code) + (border ? " border" : " solid"));
            std::vector<Rec> recs = pack_one(border ? pack_border_element : pack_solid_element, code);
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].kind, border ? DRAW_KIND_BORDER : DRAW_KIND_SOLID);
            const draw_rect_record &r = recs[0].rect;
            EXPECT_EQ(std::vector<float>({r.x, r.y, r.w, r.h}), std::vector<float>({1, 2, 3, 4}));
            // Just green is given. Red and blue fall back to 0 for these kinds, unlike sprites,
            // which fall back to 255.
            EXPECT_EQ(std::vector<int32_t>({r.r, r.g, r.b, r.a, r.blendmode}),
                      std::vector<int32_t>({0, 7, 0, 255, 1}));
            EXPECT_EQ(r.anchor_x, 0.0f);
        }
    }
    std::vector<Rec> anchored = pack_one(pack_solid_element, "PackAnchoredRect.new(3)");
    ASSERT_EQ(anchored.size(), 1u);
    EXPECT_EQ(anchored[0].rect.anchor_x, 0.5f);
    EXPECT_EQ(anchored[0].rect.anchor_y, 1.0f);

    // The four sources describe the same triangle. A width of false counts as no width, and the
    // path in the third is not used: a solid triangle has the default path. The last check covers
    // the colour chain, where red 0 and green 7 reach corner three.
    for (const char *code : {"{x: 1, y: 2, x2: 5, y2: 6, x3: 7, y3: 8, g: 7}",
                             "FWX::Entity.new_entity(:e, x: 1, y: 2, x2: 5, y2: 6, x3: 7, y3: 8, g: 7)",
                             "{x: 1, y: 2, w: false, x2: 5, y2: 6, x3: 7, y3: 8, g: 7, path: 'ignored.png'}",
                             "PackRectObject.new(nil)"}) {
        SCOPED_TRACE(code);
        std::vector<Rec> recs = pack_one(pack_solid_element, code);
        ASSERT_EQ(recs.size(), 1u);
        ASSERT_EQ(recs[0].kind, DRAW_KIND_TRIANGLE);
        const draw_triangle_record &t = recs[0].tri;
        EXPECT_EQ(std::vector<float>({t.x, t.y, t.x2, t.y2, t.x3, t.y3}), std::vector<float>({1, 2, 5, 6, 7, 8}));
        EXPECT_EQ(std::vector<int32_t>({t.r, t.g, t.b, t.a, t.r3, t.g3}), std::vector<int32_t>({0, 7, 0, 255, 0, 7}));
        EXPECT_EQ(recs[0].path, "pixel");
    }
    // A border has no triangle: without a size it is an empty rectangle.
    std::vector<Rec> empty = pack_one(pack_border_element, "{x: 1, y: 2, x2: 5, y2: 6, x3: 7, y3: 8}");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].kind, DRAW_KIND_BORDER);
    EXPECT_EQ(empty[0].rect.w, 0.0f);
    for (const std::string &m : take_log_messages()) {
        EXPECT_EQ(m.find("exception"), std::string::npos) << m;
    }
    // An open entity answers primitive_marker from its attributes, and with nil when none was set
    // instead of raising.
    EXPECT_EQ(vm_->eval("FWX::Entity.new_entity(:e, primitive_marker: :sprite).primitive_marker"), ":sprite");
    EXPECT_EQ(vm_->eval("FWX::Entity.new_entity(:e).primitive_marker"), "nil");
}

TEST_F(PackOutputs, ArraysGoToTheRuntimesDrawMethods)
{
    // Replaces three draw methods with recorders that pack nothing. Empty results together with
    // the recorded calls show that an Array is passed on unchanged to Ruby and is not read
    // natively.
    ruby("$array_calls = []; class FWX::Runtime; "
         "def draw_sprite(o) $array_calls << [:sprite, o]; end; "
         "def draw_label(o) $array_calls << [:label, o]; end; "
         "def draw_line(o) $array_calls << [:line, o]; end; end");
    EXPECT_TRUE(pack_one(pack_sprite_object, "[1, 2, 3, 4, 'a.png']").empty());
    EXPECT_TRUE(pack_one(pack_label_object, "[1, 2, 'text']").empty());
    EXPECT_TRUE(pack_one(pack_line_object, "[1, 2, 3, 4]").empty());
    EXPECT_EQ(vm_->eval("$array_calls"), "[[:sprite, [1, 2, 3, 4, \"a.png\"]], [:label, [1, 2, \"text\"]], "
                                         "[:line, [1, 2, 3, 4]]]");
}

TEST_F(PackOutputs, DrawSpriteHashNativeOfAnythingButAHashPacksNothing)
{
    // Calls the native method directly with a number, an array and nil. Each must be ignored
    // without writing even a kind word.
    reset_stream();
    vm_->eval("$fwx.ffi_draw.draw_sprite_hash(5); $fwx.ffi_draw.draw_sprite_hash([1]); "
              "$fwx.ffi_draw.draw_sprite_hash(nil)");
    EXPECT_EQ(current_renderstream->write_length, 0u);
}

TEST_F(PackOutputs, PendingExceptionAtASpritePackerIsLoggedOnceAndCleared)
{
    mrb_state *mrb = vm_->mrb();
    // Stored in a global of its own, since the next ruby() call takes over the helper's global and
    // the exception would lose its last reference.
    ruby("$left_over = RuntimeError.new('left over')");
    mrb_value exc = ruby("$left_over");
    mrb_value sprite = ruby("$pending_sprite = {w: 1, h: 1}");
    reset_stream();
    // Planted by hand, as if earlier Ruby code had failed and nobody had dealt with it. The stream
    // is reset before this point so that the length check sees this one call.
    mrb->exc = mrb_obj_ptr(exc);
    // The sprite is dropped along with the exception even though it is valid itself. The same Hash
    // packs normally in the last line, once nothing is pending.
    pack_sprite_hash(mrb, sprite);
    EXPECT_EQ(current_renderstream->write_length, 0u);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(has_message(take_log_messages(), "Ruby exception: left over"));
    EXPECT_EQ(pack_one(pack_sprite_hash, "{w: 1, h: 1}").size(), 1u);
}

// HD variants

TEST_F(PackOutputs, HdVariantReplacesThePathAtTheCurrentScale)
{
    render_context rc{};
    ScopedRenderView view;
    // The scale in force when an element is packed selects the variant, so the test changes it
    // between calls without building the atlas again.
    view.scale_percent(200);
    pack_object_init(vm_->mrb(), &rc);
    renderstream_text paths[HD_ATLAS_VARIANT_COUNT];
    int32_t enums[HD_ATLAS_VARIANT_COUNT];
    // One name for each slot of the percent table. The fifth and the eighth are real variants; the
    // others repeat the base image and are therefore stored with scale 100.
    const char *names[] = {"b.png", "b.png", "b.png", "b.png", "b@200.png", "b.png", "b.png", "b@400.png"};
    for (int i = 0; i < HD_ATLAS_VARIANT_COUNT; i++) {
        paths[i] = {names[i], (uint32_t)strlen(names[i])};
        enums[i] = strstr(names[i], "@") ? HD_ATLAS_SCALE_PERCENTS[i] : 100;
    }
    // The key is the path as a game writes it, with its length of 13 characters. The variants have
    // no folder in their names, so a replaced path is easy to tell from the original.
    ASSERT_TRUE(hd_texture_atlas_insert("sprites/b.png", 13, paths, enums));

    std::vector<Rec> recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: 'sprites/b.png'}");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "b@200.png");
    EXPECT_EQ(recs[0].sprite.scale_enum, 200);

    recs = pack_one(pack_sprite_object, "{source_x3: 1, path: 'sprites/b.png'}");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "b@200.png");
    EXPECT_EQ(recs[0].tri.scale_enum, 200);

    // A Symbol path is never looked up; another percent keeps the own path.
    recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: :'sprites/b.png'}");
    EXPECT_EQ(recs.at(0).path, "sprites/b.png");
    EXPECT_EQ(recs.at(0).sprite.scale_enum, 100);
    // 133 is not in the percent table, so the sprite keeps the path it was given. At 125 there is
    // a slot, and it holds the base image: the path becomes "b.png" with scale 100, which shows
    // that the lookup took place.
    view.scale_percent(133);
    recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: 'sprites/b.png'}");
    EXPECT_EQ(recs.at(0).path, "sprites/b.png");
    EXPECT_EQ(recs.at(0).sprite.scale_enum, 100);
    view.scale_percent(125);
    recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: 'sprites/b.png'}");
    EXPECT_EQ(recs.at(0).path, "b.png");
    EXPECT_EQ(recs.at(0).sprite.scale_enum, 100);
    view.scale_percent(400);
    recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: 'sprites/other.png'}");
    EXPECT_EQ(recs.at(0).path, "sprites/other.png");

    // With the map empty the lookup finds nothing, and the path and scale are those of the sprite
    // itself.
    hd_texture_atlas_clear();
    recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: 'sprites/b.png'}");
    EXPECT_EQ(recs.at(0).path, "sprites/b.png");
    EXPECT_EQ(recs.at(0).sprite.scale_enum, 100);
}

// Creates the folders above a file one level at a time, because mkdir makes a single level. For
// /g/sprites/ui/button.png it makes /g, /g/sprites and then /g/sprites/ui. Folders that exist
// already make mkdir fail, which does no harm here.
void put_file(const std::string &path)
{
    std::string dir = path.substr(0, path.rfind('/'));
    std::string partial;
    size_t at = 0;
    // The search starts at index 1, so the leading slash does not produce an empty folder name.
    while ((at = dir.find('/', at + 1)) != std::string::npos) {
        mkdir(dir.substr(0, at).c_str(), 0755);
    }
    mkdir(dir.c_str(), 0755);
    // The content is not an image. The atlas tests depend on file names and folders alone.
    std::ofstream(path) << "x";
}

TEST_F(PackOutputs, AtlasFromAFolderWithVariantsNestingAndAHiddenFolder)
{
    const std::string g = game_.path();
    // Each name stands for a rule. A variant without a base image gets no key, nor does a name
    // with two @ signs. A suffix that is not a plain number, as in odd@x2 and neg@-50, makes the
    // file a base image under its full name.
    for (const char *f : {"sprites/ui/button.png", "sprites/ui/button@125.png", "sprites/ui/button@400.png",
                          "sprites/mysprites/a.png", "sprites/mysprites/a@200.png", "sprites/lonely@200.png",
                          "sprites/.hidden/h.png", "sprites/.hidden/h@200.png", "sprites/top.png",
                          "sprites/two@a@200.png", "sprites/odd@x2.png", "sprites/neg@-50.png"}) {
        put_file(g + "/" + f);
    }
    ASSERT_EQ(cvar_set_forced("game_metadata.hd", "true"), 1);
    // Scans the folder through Ruby and fills the native map. Both are checked below, the key list
    // on the Ruby side and the size and lookups on the native side.
    hd_texture_atlas_build(vm_->mrb(), ruby("$fwx"));
    ASSERT_EQ(vm_->mrb()->exc, nullptr);
    // Keys: each base image (scale 100) outside hidden folders.
    std::string keys = vm_->eval("$fwx.get_texture_atlas('sprites').keys.sort");
    EXPECT_EQ(keys, "[\"sprites/mysprites/a.png\", \"sprites/neg@-50.png\", \"sprites/odd@x2.png\", "
                    "\"sprites/top.png\", \"sprites/ui/button.png\"]");
    EXPECT_EQ(hd_texture_atlas_size(), 5u);
    struct Want {
        const char *key;
        int percent;
        const char *path;
        int scale;
    };
    // The button has files for 100, 125 and 400. At 250 it takes the 125 image, half the wanted
    // size, while 150, 175, 200 and 300 fall back to the base. The image with a 200 variant uses
    // it at 400 too. The scale returned is that of the file chosen and not the percent asked for.
    const std::vector<Want> wants = {
        {"sprites/ui/button.png", 100, "sprites/ui/button.png", 100},
        {"sprites/ui/button.png", 125, "sprites/ui/button@125.png", 125},
        {"sprites/ui/button.png", 150, "sprites/ui/button.png", 100},
        {"sprites/ui/button.png", 175, "sprites/ui/button.png", 100},
        {"sprites/ui/button.png", 200, "sprites/ui/button.png", 100},
        {"sprites/ui/button.png", 250, "sprites/ui/button@125.png", 125},
        {"sprites/ui/button.png", 300, "sprites/ui/button.png", 100},
        {"sprites/ui/button.png", 400, "sprites/ui/button@400.png", 400},
        {"sprites/mysprites/a.png", 200, "sprites/mysprites/a@200.png", 200},
        {"sprites/mysprites/a.png", 400, "sprites/mysprites/a@200.png", 200},
        {"sprites/mysprites/a.png", 100, "sprites/mysprites/a.png", 100},
        {"sprites/top.png", 300, "sprites/top.png", 100},
    };
    for (const Want &w : wants) {
        const hd_texture_atlas_entry *e = hd_texture_atlas_find(w.key, strlen(w.key));
        ASSERT_NE(e, nullptr) << w.key;
        renderstream_text path{};
        int32_t scale = 0;
        ASSERT_TRUE(hd_texture_atlas_variant(e, w.percent, &path, &scale));
        EXPECT_EQ(str(path), w.path) << w.key << " at " << w.percent;
        EXPECT_EQ(scale, w.scale) << w.key << " at " << w.percent;
    }
    // The second argument is the length of the path, 22 and 21 characters here; the lookup goes by
    // pointer and length.
    EXPECT_EQ(hd_texture_atlas_find("sprites/lonely@200.png", 22), nullptr);
    EXPECT_EQ(hd_texture_atlas_find("sprites/.hidden/h.png", 21), nullptr);

    // A sprite packed at 250 percent draws the @125 variant.
    render_context rc{};
    ScopedRenderView view;
    view.scale_percent(250);
    pack_object_init(vm_->mrb(), &rc);
    std::vector<Rec> recs = pack_one(pack_sprite_object, "{w: 1, h: 1, path: 'sprites/ui/button.png'}");
    EXPECT_EQ(recs.at(0).path, "sprites/ui/button@125.png");
    EXPECT_EQ(recs.at(0).sprite.scale_enum, 125);

    // HD off: the next build leaves the map empty.
    ASSERT_EQ(cvar_set_forced("game_metadata.hd", "false"), 1);
    // A rebuild with the setting off must also remove the five entries of the earlier build, or
    // sprites would go on using them.
    hd_texture_atlas_build(vm_->mrb(), ruby("$fwx"));
    EXPECT_EQ(hd_texture_atlas_size(), 0u);
}

TEST_F(PackOutputs, AtlasNamingRules)
{
    // An unusable folder name (blank after trimming, a dot, nil, or one with ..) becomes
    // "sprites". A scale suffix counts when it is a positive whole number without a leading zero;
    // otherwise the scale is 100. Two @ signs give no scale at all. The folder is cut from the
    // start of the path once, so the "sprites/" inside mysprites/ stays.
    expect_ruby(*vm_, {
        {"FWX::TextureAtlas.__normalize_dir__('  sprites  ')", "\"sprites\""},
        {"FWX::TextureAtlas.__normalize_dir__('./')", "\"sprites\""},
        {"FWX::TextureAtlas.__normalize_dir__('.')", "\"sprites\""},
        {"FWX::TextureAtlas.__normalize_dir__(nil)", "\"sprites\""},
        {"FWX::TextureAtlas.__normalize_dir__('a/../b')", "\"sprites\""},
        {"FWX::TextureAtlas.__normalize_dir__('/art/')", "\"art\""},
        {"e = FWX::TextureAtlas.__get_texture_atlas_entry__('sprites', 'sprites/a.b.c@150.png'); "
         "[e[:basename], e[:atlas_basename], e[:atlas_scale_enum], e[:extension], e[:path], e[:dirname]]",
         "[\"a.b.c@150\", \"a.b.c\", 150, \"png\", \"a.b.c@150.png\", \"sprites\"]"},
        {"FWX::TextureAtlas.__get_texture_atlas_entry__('sprites', 'sprites/a@1x.png')[:atlas_scale_enum]", "100"},
        {"FWX::TextureAtlas.__get_texture_atlas_entry__('sprites', 'sprites/a@0150.png')[:atlas_scale_enum]",
         "100"},
        {"FWX::TextureAtlas.__get_texture_atlas_entry__('sprites', 'sprites/a@0.png')[:atlas_scale_enum]", "100"},
        {"e = FWX::TextureAtlas.__get_texture_atlas_entry__('sprites', 'sprites/a@2@3.png'); "
         "[e[:atlas_basename], e[:atlas_scale_enum]]",
         "[nil, nil]"},
        {"e = FWX::TextureAtlas.__get_texture_atlas_entry__('sprites', 'sprites/.png'); [e[:basename], "
         "e[:extension]]",
         "[\".png\", \"\"]"},
        {"FWX::TextureAtlas.__get_texture_atlas_entry__('sprites', 'sprites/mysprites/a.png')[:path]",
         "\"mysprites/a.png\""},
    });
}

// The walk

TEST_F(PackOutputs, ScreenPassHeaderAndEndWithNoRenderTargets)
{
    // The fixture leaves the screen as the sole pass, so this is the smallest complete scene: one
    // header, no records and one end word.
    Scene scene = pack();
    ASSERT_TRUE(scene.ok);
    EXPECT_EQ(scene.pass_count, 1);
    EXPECT_EQ(scene.take_screenshot, 0);
    ASSERT_EQ(scene.passes.size(), 1u);
    const Pass &p = scene.passes[0];
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.target, "<absent>");
    EXPECT_EQ(p.header.width, 1280);
    EXPECT_EQ(p.header.height, 720);
    EXPECT_EQ(p.header.transient, 0);
    EXPECT_EQ(p.header.clear_before_render, 1);
    // Before the game is loaded the background has three entries: alpha 0.
    std::string bg = vm_->eval("$fwx.args.outputs.background_color");
    // Guarded because the rule concerns a colour of three entries. With some other background the
    // test makes no claim about the alpha.
    if (bg == "[0, 0, 0]") {
        EXPECT_EQ(p.header.a, 0);
    }
    EXPECT_TRUE(p.recs.empty());
}

TEST_F(PackOutputs, RenderTargetPassesComeBeforeTheScreen)
{
    // Asking the outputs for a named target adds its pass to the list. The list is emptied first
    // and the screen put back last, so the target comes out ahead of it. The x values 1 and 9 tell
    // which pass each sprite landed in.
    ruby("$fwx.args.passes.clear; rt = $fwx.args.outputs[:minimap]; rt.w = 100; rt.h = 50; "
         "rt.sprites << {x: 1, w: 2, h: 2}; $fwx.args.outputs.sprites << {x: 9, w: 2, h: 2}; "
         "$fwx.args.passes << $fwx.args.outputs");
    Scene scene = pack();
    ASSERT_TRUE(scene.ok);
    ASSERT_EQ(scene.pass_count, 2);
    EXPECT_EQ(scene.passes[0].target, "minimap");
    EXPECT_EQ(scene.passes[0].header.width, 100);
    EXPECT_EQ(scene.passes[0].header.height, 50);
    EXPECT_EQ(scene.passes[0].header.transient, 1);
    EXPECT_EQ(scene.passes[0].header.a, 0);
    ASSERT_EQ(scene.passes[0].recs.size(), 1u);
    EXPECT_EQ(scene.passes[0].recs[0].sprite.x, 1.0f);
    EXPECT_EQ(scene.passes[1].target, "<absent>");
    ASSERT_EQ(scene.passes[1].recs.size(), 1u);
    EXPECT_EQ(scene.passes[1].recs[0].sprite.x, 9.0f);
}

// A pass of our own with one element per collection, to see the order:
// solids and borders are packed natively like sprites, labels and lines;
// an unknown marker of `primitives`, debug and reserved go to the runtime.
const char *const ORDER_PASS =
    "$calls = []\n"
    "class FWX::Runtime\n"
    "  def draw_solid(o) $calls << [:solid, o[:n]]; end\n"
    "  def draw_border(o) $calls << [:border, o[:n]]; end\n"
    "  def draw_primitive(o) $calls << [:primitive, o[:n]]; end\n"
    "end\n"
    "class PackOrderPass\n"
    "  attr_accessor :target, :width, :height, :transient\n"
    "  def initialize; @width = 8; @height = 9; end\n"
    "  def background_color; [1, 2, 3.9, 4]; end\n"
    "  def clear_before_render; nil; end\n"
    "  def solids; [{x: 1, w: 1, h: 1}, nil]; end\n"
    "  def static_solids; [{x: 2, w: 1, h: 1}]; end\n"
    "  def sprites; [{x: 3, w: 1, h: 1}]; end\n"
    "  def static_sprites; [{x: 4, w: 1, h: 1}]; end\n"
    "  def primitives; [{x: 5, w: 1, h: 1, primitive_marker: :sprite}, {x: 5.5, w: 1, h: 1, primitive_marker: :solid}, "
    "{n: 5, primitive_marker: :triangle}]; end\n"
    "  def static_primitives; [{x: 6, text: 'p', primitive_marker: :label}]; end\n"
    "  def labels; [{x: 7, text: 'l'}]; end\n"
    "  def static_labels; [{x: 8, text: 'sl'}]; end\n"
    "  def lines; [{x: 9, x2: 1, y2: 1}]; end\n"
    "  def static_lines; [{x: 10, x2: 1, y2: 1}]; end\n"
    "  def borders; [{x: 11, w: 1, h: 1}]; end\n"
    "  def static_borders; [{x: 12, w: 1, h: 1}]; end\n"
    "  def debug; [{n: 13}]; end\n"
    "  def static_debug; [{n: 14}]; end\n"
    "  def reserved; [{n: 15}]; end\n"
    "  def static_reserved; [{n: 16}]; end\n"
    "end\n"
    "class Hash\n"
    "  def primitive_marker; self[:primitive_marker]; end unless method_defined?(:primitive_marker)\n"
    "end\n"
    "$fwx.args.passes.clear; $fwx.args.passes << PackOrderPass.new; nil";

TEST_F(PackOutputs, CollectionsAreWalkedInDrawingOrder)
{
    // The x values are numbered in the expected drawing order, so the list of x alone shows a
    // collection walked at the wrong time. The nil in solids must be passed over without a record.
    ruby(ORDER_PASS);
    Scene scene = pack();
    ASSERT_TRUE(scene.ok);
    ASSERT_EQ(scene.passes.size(), 1u);
    const Pass &p = scene.passes[0];
    EXPECT_EQ(p.header.r, 1);
    // The blue channel is given as 3.9 and is cut to 3, like the colours of the elements. The nil
    // from clear_before_render becomes 0.
    EXPECT_EQ(p.header.b, 3);
    EXPECT_EQ(p.header.a, 4);
    EXPECT_EQ(p.header.width, 8);
    EXPECT_EQ(p.header.clear_before_render, 0);
    EXPECT_EQ(scene.kinds(0), std::vector<int32_t>({DRAW_KIND_SOLID, DRAW_KIND_SOLID, DRAW_KIND_SPRITE,
                                                    DRAW_KIND_SPRITE, DRAW_KIND_SPRITE, DRAW_KIND_SOLID,
                                                    DRAW_KIND_LABEL, DRAW_KIND_LABEL, DRAW_KIND_LABEL, DRAW_KIND_LINE,
                                                    DRAW_KIND_LINE, DRAW_KIND_BORDER, DRAW_KIND_BORDER}));
    std::vector<float> xs;
    for (const Rec &r : p.recs) {
        // Each kind stores its x in a different record; solids and borders share the last branch.
        xs.push_back(r.kind == DRAW_KIND_SPRITE  ? r.sprite.x
                     : r.kind == DRAW_KIND_LABEL ? r.label.x
                     : r.kind == DRAW_KIND_LINE  ? r.line.x
                                                 : r.rect.x);
    }
    EXPECT_EQ(xs, std::vector<float>({1, 2, 3, 4, 5, 5.5, 6, 7, 8, 9, 10, 11, 12}));
    // The recorders for solids and borders must not appear, since those kinds are packed natively.
    // What reaches Ruby is the primitive with the unknown marker, then the debug and the reserved
    // elements, with the non-static collection before the static one.
    EXPECT_EQ(vm_->eval("$calls"), "[[:primitive, 5], [:primitive, 13], [:primitive, 14], [:primitive, 15], "
                                   "[:primitive, 16]]");
}

TEST_F(PackOutputs, ProductionSkipsTheDebugCollections)
{
    ruby(ORDER_PASS);
    // Put back before the first assertion, because the setting outlives the VM. Elements 13 and
    // 14, the debug ones, disappear from the calls, while the reserved ones stay.
    cvar_game_metadata_deployment.store(1);
    Scene scene = pack();
    cvar_game_metadata_deployment.store(0);
    ASSERT_TRUE(scene.ok);
    EXPECT_EQ(vm_->eval("$calls.map(&:last)"), "[5, 15, 16]");
}

TEST_F(PackOutputs, RuntimePrimitivesReplacesTheWalk)
{
    ruby(ORDER_PASS);
    // Defining this method on the runtime hands the whole pass over to Ruby. The packer still
    // writes the header and the end word around it, and none of the pass's own collections is
    // read.
    ruby("class FWX::Runtime; def primitives(p) $calls << [:own, p.class]; "
         "@ffi_draw.draw_sprite_hash({x: 42, w: 1, h: 1}); end; end");
    Scene scene = pack();
    vm_->eval("class FWX::Runtime; remove_method :primitives; end");
    ASSERT_TRUE(scene.ok);
    ASSERT_EQ(scene.passes.at(0).recs.size(), 1u);
    EXPECT_EQ(scene.passes[0].recs[0].sprite.x, 42.0f);
    EXPECT_TRUE(scene.passes[0].ended);
    EXPECT_EQ(vm_->eval("$calls"), "[[:own, PackOrderPass]]");
}

TEST_F(PackOutputs, WithoutAStreamTheRubyCallsStillHappen)
{
    // The count of 5 is the number of Ruby calls the order test lists. It must be the same with no
    // stream and with a failed one, so what the game's Ruby code does does not depend on whether
    // drawing data can be stored.
    ruby(ORDER_PASS);
    threadstream_free(current_renderstream);
    current_renderstream = nullptr;
    pack_outputs();
    EXPECT_EQ(vm_->eval("$calls.length"), "5");
    current_renderstream = threadstream_allocate();
    // The second half uses a real stream with the failed flag set by hand. The calls are made
    // again, and not one byte may be added.
    current_renderstream->failed = 1;
    vm_->eval("$calls.clear");
    pack_outputs();
    EXPECT_EQ(vm_->eval("$calls.length"), "5");
    EXPECT_EQ(current_renderstream->write_length, 0u);
}

TEST_F(PackOutputs, ScreenshotFlagAndScreenshotCommandsAfterThePasses)
{
    // The flag travels at the start of the draw-pass command, while the commands of
    // draw_screenshots are written after the last pass. A window title serves as a marker that is
    // easy to find in the opcode list.
    ruby("class FWX::Runtime; def take_screenshot; true; end; "
         "def draw_screenshots; @ffi_draw.set_window_title('after'); end; end");
    Scene scene = pack();
    vm_->eval("class FWX::Runtime; remove_method :take_screenshot; remove_method :draw_screenshots; end");
    ASSERT_TRUE(scene.ok);
    EXPECT_EQ(scene.take_screenshot, 1);
    EXPECT_EQ(scene.opcodes, std::vector<int32_t>({RENDERSTREAM_DRAW_PASSES, RENDERSTREAM_SET_WINDOW_TITLE}));
}

TEST_F(PackOutputs, PixelArraysAreUploadedBeforeThePasses)
{
    // One opaque pixel is enough to cause an upload. The upload has to stand ahead of the draw
    // passes, so that a pass can already use the new pixels.
    ruby("pa = $fwx.args.pixel_array(:dots); pa.w = 1; pa.h = 1; pa.pixels = [0xFF0000FF]; nil");
    Scene scene = pack();
    ASSERT_TRUE(scene.ok);
    EXPECT_EQ(scene.opcodes, std::vector<int32_t>({RENDERSTREAM_UPLOAD_PIXELS, RENDERSTREAM_DRAW_PASSES}));
}

TEST_F(PackOutputs, LetterboxPaintsTheBackgroundOverTheLogicalAreaOnly)
{
    render_context rc{};
    ScopedRenderView view;
    // The current tick is set to 5 so that a grid change can be placed in this tick by setting
    // grid_change_tick to the same number.
    SDL_AtomicSet(&rc.global_tick_count, 5);
    pack_object_init(vm_->mrb(), &rc);
    // Gives the screen and the render target different backgrounds. The screen's alpha of 40 is
    // deliberate: the solid painted in its place must be opaque anyway.
    ruby("$fwx.args.passes.clear; $fwx.args.outputs[:rt]; $fwx.args.passes << $fwx.args.outputs; "
         "class FWX::TopLevelOutputs; def background_color; [10, 20, 30, 40]; end; end; "
         "class FWX::RenderTargetOutputs; def background_color; [255, 1, 2, 3]; end; end");
    cvar_game_metadata_hd_letterbox.store(1);
    // -1 means that the game has not asked for a grid, so the render context decides.
    grid_centred_asked = -1;
    Scene scene = pack();
    // A centred grid has its origin in the middle of the canvas, so the background solid has to
    // start at -1280 / 2 = -640 and -720 / 2 = -360 to cover the same area.
    SDL_AtomicSet(&rc.grid_centred, 1);
    Scene centred = pack();
    // The context still says centred, but the change belongs to this same tick, so the solid is
    // placed for the other grid at 0, 0.
    grid_change_tick = 5;
    Scene changing = pack();
    grid_change_tick = -1;
    // Once the game has asked for a grid, the renderer draws the scene with
    // it whatever the render context shows yet: a renderer frames behind
    // still says bottom left after origin_center!, and centred after a move
    // back.
    SDL_AtomicSet(&rc.grid_centred, 0);
    // The context says bottom left and the game has asked for centred; the request wins and the
    // solid starts at -640, -360.
    grid_centred_asked = 1;
    Scene asked_centred = pack();
    SDL_AtomicSet(&rc.grid_centred, 1);
    grid_change_tick = 5;
    // The reverse case, with a change in the current tick as well. The request for bottom left
    // decides, although the context still says centred.
    grid_centred_asked = 0;
    Scene asked_bottom_left = pack();
    grid_change_tick = -1;
    grid_centred_asked = -1;
    // The settings and the grid globals are put back before the checks start, since a failed
    // ASSERT would leave them changed for later tests.
    cvar_game_metadata_hd_letterbox.store(0);
    vm_->eval("class FWX::TopLevelOutputs; remove_method :background_color; end");
    vm_->eval("class FWX::RenderTargetOutputs; remove_method :background_color; end");

    ASSERT_TRUE(scene.ok);
    ASSERT_EQ(scene.passes.size(), 2u);
    // The render target keeps its own background and gets no solid.
    EXPECT_EQ(std::vector<int32_t>({scene.passes[0].header.r, scene.passes[0].header.g, scene.passes[0].header.b,
                                    scene.passes[0].header.a}),
              std::vector<int32_t>({255, 1, 2, 3}));
    EXPECT_TRUE(scene.passes[0].recs.empty());
    const Pass &screen = scene.passes[1];
    // The header's colour becomes opaque black, which is what shows outside the logical area. The
    // game's own colour moves into the single solid.
    EXPECT_EQ(std::vector<int32_t>({screen.header.r, screen.header.g, screen.header.b, screen.header.a}),
              std::vector<int32_t>({0, 0, 0, 255}));
    ASSERT_EQ(screen.recs.size(), 1u);
    const draw_rect_record &bg = screen.recs[0].rect;
    EXPECT_EQ(screen.recs[0].kind, DRAW_KIND_SOLID);
    EXPECT_EQ(std::vector<float>({bg.x, bg.y, bg.w, bg.h}), std::vector<float>({0, 0, 1280, 720}));
    EXPECT_EQ(std::vector<int32_t>({bg.r, bg.g, bg.b, bg.a}), std::vector<int32_t>({10, 20, 30, 255}));
    const draw_rect_record &c = centred.passes.at(1).recs.at(0).rect;
    EXPECT_EQ(std::vector<float>({c.x, c.y}), std::vector<float>({-640, -360}));
    // The grid changes in this very tick: the renderer still has the old one.
    const draw_rect_record &ch = changing.passes.at(1).recs.at(0).rect;
    EXPECT_EQ(std::vector<float>({ch.x, ch.y}), std::vector<float>({0, 0}));
    const draw_rect_record &ac = asked_centred.passes.at(1).recs.at(0).rect;
    EXPECT_EQ(std::vector<float>({ac.x, ac.y, ac.w, ac.h}), std::vector<float>({-640, -360, 1280, 720}));
    const draw_rect_record &ab = asked_bottom_left.passes.at(1).recs.at(0).rect;
    EXPECT_EQ(std::vector<float>({ab.x, ab.y, ab.w, ab.h}), std::vector<float>({0, 0, 1280, 720}));
}

TEST_F(PackOutputs, RubyThatChangesTheCollectionsDuringTheWalk)
{
    // draw_override empties the list it is in, pushes into later ones and
    // shortens the pass list: the walk reads lengths again and still writes
    // as many passes as it announced.
    ruby("class PackMeddler; def draw_override(ffi) "
         "$fwx.args.outputs.sprites.clear; $fwx.args.outputs.sprites << {x: 1, w: 1, h: 1} if $once.nil?; "
         "$once = true; $fwx.args.passes.clear; GC.start; end; end; "
         "$fwx.args.passes.clear; $fwx.args.outputs[:rt].sprites << PackMeddler.new; "
         "$fwx.args.outputs.sprites << {x: 5, w: 1, h: 1} << {x: 6, w: 1, h: 1}; "
         "$fwx.args.passes << $fwx.args.outputs");
    // The meddler runs in the first pass and empties the pass list, so the second pass no longer
    // has an object behind it. The count of two was written already, so a header and an end word
    // must still follow. The sprite it pushed is not drawn, because its outputs are no longer in
    // the list.
    Scene scene = pack();
    ASSERT_TRUE(scene.ok);
    EXPECT_EQ(scene.pass_count, 2);
    ASSERT_EQ(scene.passes.size(), 2u);
    EXPECT_TRUE(scene.passes[1].ended);
    EXPECT_TRUE(scene.passes[1].recs.empty());
}

TEST_F(PackOutputs, ElementDroppedByItsOwnToSStaysAliveWhileItIsPacked)
{
    // The label is removed from its list by the to_s called while it is being packed, and a
    // collection runs at once. The font name is joined at run time to get a String that the label
    // Hash alone refers to, so losing the Hash would lose the font as well.
    ruby("class PackClearingText; def to_s; $fwx.args.outputs.labels.clear; GC.start; 'gone'; end; end; "
         "$fwx.args.outputs.labels << {text: PackClearingText.new, font: 'f' + 'ont.ttf'}; nil");
    Scene scene = pack();
    ASSERT_TRUE(scene.ok);
    ASSERT_EQ(scene.passes.at(0).recs.size(), 1u);
    EXPECT_EQ(scene.passes[0].recs[0].text, "gone");
    EXPECT_EQ(scene.passes[0].recs[0].font, "font.ttf");
}

TEST_F(PackOutputs, PendingExceptionAtEntryIsReportedAndCleared)
{
    mrb_state *mrb = vm_->mrb();
    // Left by hand as if the tick had failed just before packing. It must be logged, and the scene
    // must still be packed in full and not dropped.
    mrb->exc = mrb_obj_ptr(ruby("ArgumentError.new('stale')"));
    Scene scene = pack();
    EXPECT_TRUE(scene.ok);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(has_message(take_log_messages(), "stale"));
}

// An exception left pending when a sprite list is packed has its `to_s`
// run at the first element; a `to_s` that empties the list must not leave
// the walk reading the elements it had.
TEST_F(PackOutputs, PendingExceptionWhoseToSEmptiesTheSpriteList)
{
    mrb_state *mrb = vm_->mrb();
    // The message method empties the list, refills it with 200 elements and empties it again
    // before collecting, so the array's storage is likely to have changed by the time the walk
    // goes on.
    ruby("class PackClearingError < StandardError; def to_s; $pack_list.clear; "
         "200.times { |i| $pack_list << {x: i} }; $pack_list.clear; GC.start; 'cleared'; end; end; "
         "$pack_list = Array.new(300) { |i| {x: i, w: 1, h: 1} }");
    mrb_value list = ruby("$pack_list");
    reset_stream();
    // The exception object is created before it is made pending, since running Ruby code with an
    // exception already set would disturb the setup.
    mrb->exc = mrb_obj_ptr(ruby("PackClearingError.new"));
    pack_sprite_list(mrb, list);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(has_message(take_log_messages(), "cleared"));
    // The first element was dropped with the exception; the list is empty after it.
    EXPECT_EQ(current_renderstream->write_length, 0u);
}

// End to end: the fixture game's tick through the runtime, then the packer,
// as the simulation thread runs them.
class PackTick : public GameDirTest {
protected:
    void SetUp() override
    {
        GameDirTest::SetUp();
        ASSERT_EQ(threadstream_init(), 1);
        mkdir((game_.path() + "/app").c_str(), 0755);
        // The fixture's script is copied into the temporary game folder, so the VM boots it as a
        // game's own main file. The check below fails early if the source could not be read.
        std::ifstream in(std::string(FWH_TEST_GAMES_DIR) + "/draw_kinds/app/main.rb");
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(source.empty());
        std::ofstream(game_.path() + "/app/main.rb") << source;
    }
    void TearDown() override
    {
        threadstream_free(current_renderstream);
        current_renderstream = nullptr;
        threadstream_quit();
        GameDirTest::TearDown();
    }
};

TEST_F(PackTick, FixtureGameDrawsOneOfEachKindInCollectionOrder)
{
    // The VM is local to the test and is gone before TearDown shuts the streams down.
    RubyVm vm(game_.path().c_str());
    Scene scene;
    // Five ticks at 1000, 1016, 1032, 1048 and 1064 ms. Each gets a new stream and replaces the
    // scene, so the checks below concern the last tick, when the game is loaded and running.
    for (int t = 0; t < 5; t++) {
        threadstream_free(current_renderstream);
        current_renderstream = threadstream_allocate();
        vm.eval("$fwx.__sdl_tick__(" + std::to_string(1000 + 16 * t) + ")");
        pack_outputs();
        scene = decode(current_renderstream);
    }
    // Without this, a game that had not started would show up further down as puzzling missing
    // records.
    ASSERT_EQ(vm.eval("$fwx.args.state.tick_count > 0"), "true");
    ASSERT_TRUE(scene.ok);
    ASSERT_EQ(scene.pass_count, 1);
    const Pass &p = scene.passes.at(0);
    EXPECT_EQ(p.target, "<absent>");
    EXPECT_EQ(std::vector<int32_t>({p.header.r, p.header.g, p.header.b, p.header.a}),
              std::vector<int32_t>({12, 34, 56, 255}));
    // One record of each kind. The order is that of the walk through the collections, with the
    // triangle next to the sprite because both come from sprites.
    ASSERT_EQ(scene.kinds(0), std::vector<int32_t>({DRAW_KIND_SOLID, DRAW_KIND_SPRITE, DRAW_KIND_TRIANGLE,
                                                    DRAW_KIND_LABEL, DRAW_KIND_LINE, DRAW_KIND_BORDER}));
    const draw_rect_record &solid = p.recs[0].rect;
    EXPECT_EQ(std::vector<float>({solid.x, solid.y, solid.w, solid.h}), std::vector<float>({1, 2, 3, 4}));
    EXPECT_EQ(std::vector<int32_t>({solid.r, solid.g, solid.b, solid.a}), std::vector<int32_t>({10, 20, 30, 255}));
    EXPECT_EQ(p.recs[1].path, "sprites/hero.png");
    EXPECT_EQ(std::vector<float>({p.recs[1].sprite.x, p.recs[1].sprite.y, p.recs[1].sprite.w, p.recs[1].sprite.h}),
              std::vector<float>({5, 6, 7, 8}));
    EXPECT_EQ(p.recs[2].tri.x3, 23.0f);
    // The third corner's red is one of the later words of a triangle record, so a correct value
    // here depends on the fields before it being in place.
    EXPECT_EQ(p.recs[2].tri.r3, 70);
    EXPECT_EQ(p.recs[3].text, "score");
    EXPECT_EQ(p.recs[3].label.r, 40);
    EXPECT_EQ(p.recs[4].line.x2, 13.0f);
    EXPECT_EQ(p.recs[4].line.g, 50);
    EXPECT_EQ(p.recs[5].rect.w, 17.0f);
    EXPECT_EQ(p.recs[5].rect.b, 60);
    EXPECT_EQ(p.recs[5].rect.a, 255);
    for (const std::string &m : take_log_messages()) {
        EXPECT_EQ(m.find("Error"), std::string::npos) << m;
    }
}

// The installed engine runs the fixture game to its quit with every tick's
// passes packed and drawn, and nothing reported on the way.
TEST(PackOutputsEndToEnd, FixtureGameRunsCleanly)
{
    Install install("draw_kinds");
    GameRun run = install.run({"draw_kinds"}, 60);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_FALSE(run.timed_out);
    // The line the engine prints at its quit; it shows that the game came to its own end and was
    // not stopped from outside.
    EXPECT_NE(run.out.find("Quit requested (30)"), std::string::npos) << run.out;
    // Both output streams are searched, since an error may be reported on either while the exit
    // code is still 0.
    for (const char *bad : {"Ruby exception", "NoMethodError", "ERROR", "Error"}) {
        EXPECT_EQ(run.out.find(bad), std::string::npos) << bad << "\n" << run.out;
        EXPECT_EQ(run.err.find(bad), std::string::npos) << bad << "\n" << run.err;
    }
}

// The installed engine draws an open and a strict entity, made as a game
// makes them, in sprites, static_sprites, primitives (as sprites and as
// solids) and solids: every square at its pixels, in its own colour.
TEST(PackOutputsEndToEnd, EntitiesAreDrawnInEveryCollection)
{
    Install install("entity_sprites");
    GameRun run = install.run({"entity_sprites"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("EXCEPTION"), std::string::npos) << run.out;
    Png png;
    ASSERT_TRUE(decode_png(install.path("entity_sprites/shot.png"), &png)) << run.out;
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // Ten squares, 100 pixels apart, each in its own colour, so a missing or misplaced square
    // points to the collection it came from.
    const struct {
        int x;
        Rgba colour;
    } squares[] = {
        {100, {0, 0, 255, 255}},   {200, {255, 0, 0, 255}},   {300, {0, 255, 0, 255}}, {400, {255, 255, 0, 255}},
        {500, {0, 255, 255, 255}}, {600, {255, 0, 255, 255}}, {700, {128, 0, 0, 255}}, {800, {0, 128, 0, 255}},
        {900, {0, 0, 128, 255}},   {1000, {128, 128, 0, 255}},
    };
    // Opaque fills: exact inside (the square spans y 500..540 from the
    // bottom), the background just outside.
    const Rgba background = png.at(5, 5);
    // Ruby's y counts from the bottom and the image's rows from the top, hence 720 - y. A square
    // at y 500 to 540 covers rows 180 to 219. The samples are its middle, a point near each of two
    // opposite corners, and one 5 pixels past its right edge.
    for (const auto &q : squares) {
        SCOPED_TRACE(q.x);
        EXPECT_EQ(png.at(q.x + 20, 720 - 520), q.colour);
        EXPECT_EQ(png.at(q.x + 1, 720 - 539), q.colour);
        EXPECT_EQ(png.at(q.x + 38, 720 - 501), q.colour);
        EXPECT_EQ(png.at(q.x + 45, 720 - 520), background);
    }
}


// The installed engine with 10,000 static object sprites and 500 a tick
// whose classes lack readers: the ticks keep their rate, each class and
// missing name is reported once, and the well-formed sprites of the same
// lists (an object and a Hash among the static ones, an object among the
// tick's) are drawn while the broken ones draw nothing.
TEST(PackOutputsEndToEnd, ObjectSpritesLackingReadersAreSkippedAndReportedOnce)
{
    Install install("object_sprites");
    GameRun run = install.run({"object_sprites"}, 180);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(contains(run.out, "Quit requested (180)")) << run.out;
    // 120 ticks take 2 s at the normal rate; each took seconds when every
    // broken element went through the method_missing report.
    size_t at = run.out.find("120 ticks in ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Skips the 13 characters of the text searched for, so the number starts right there; strtol
    // stops at the first character that is not a digit.
    long ms = strtol(run.out.c_str() + at + 13, nullptr, 10);
    // The limit is thirty times the normal 2 seconds. It allows for slow machines and still
    // catches a run in which broken elements cost seconds per tick.
    EXPECT_LT(ms, 60000) << run.out;

    const std::string log = install.read("logs/object_sprites.log");
    ASSERT_FALSE(log.empty());
    // Two broken classes give two reports over the whole run, however many of their objects there
    // are and however many ticks go by.
    EXPECT_EQ(count_of(log, "Ruby exception: "), 2) << log.substr(0, 4000);
    EXPECT_EQ(count_of(log, "method missing on"), 2) << log.substr(0, 4000);
    EXPECT_EQ(count_of(log, "ShapeOnlySprite has no method `angle`"), 1);
    EXPECT_EQ(count_of(log, "NoTileSprite has no method `tile_x`"), 1);
    EXPECT_EQ(count_of(log, "with `attr_sprite` in its class"), 2);

    Png png;
    ASSERT_TRUE(decode_png(install.path("object_sprites/shot.png"), &png)) << run.out;
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // Sampled at a point away from the squares and from the rows of broken sprites checked below,
    // so that it can serve as the reference for both.
    const Rgba background = png.at(1000, 100);
    // The squares span y 300..340 from the bottom.
    const struct {
        int x;
        Rgba colour;
    } squares[] = {{100, {255, 0, 0, 255}}, {200, {0, 255, 0, 255}}, {300, {0, 0, 255, 255}}};
    for (const auto &q : squares) {
        SCOPED_TRACE(q.x);
        EXPECT_EQ(png.at(q.x + 20, 720 - 320), q.colour);
        EXPECT_EQ(png.at(q.x + 1, 720 - 339), q.colour);
        EXPECT_EQ(png.at(q.x + 45, 720 - 320), background);
    }
    // The rows the broken sprites would cover.
    for (int y : {604, 624, 654}) {
        for (int x : {4, 300, 499}) {
            EXPECT_EQ(png.at(x, 720 - y), background) << x << "," << y;
        }
    }
}

// The installed engine draws, for each kind, an object of a class with just
// the readers the kind's contract says it must answer, from its collection
// and from `primitives`; objects lacking readers in solids and borders, two
// a tick for 120 ticks, are each reported once, and the game never pauses.
TEST(PackOutputsEndToEnd, ContractReadersSufficeAndSolidsLackingReadersAreReportedOnce)
{
    Install install("object_solids");
    GameRun run = install.run({"object_solids"}, 180);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_FALSE(run.timed_out);
    // The game writes the engine's own list of required readers to this file. The check ties that
    // list to the drawing below, where the objects have just these readers.
    const std::string contract = install.read("object_solids/contract.txt");
    for (const char *line : {"solid: x y w h r g b a blendmode_enum\n", "border: x y w h r g b a blendmode_enum\n",
                             "line: x y x2 y2 w h r g b a blendmode_enum\n"}) {
        EXPECT_TRUE(contains(contract, line)) << line << contract;
    }

    const std::string log = install.read("logs/object_solids.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(count_of(log, "Ruby exception: "), 2) << log.substr(0, 6000);
    EXPECT_EQ(count_of(log, "OnlyPlace has no method `w`, which drawing it as a solid calls"), 1) << log;
    EXPECT_EQ(count_of(log, "NoColour has no method `r`, which drawing it as a solid calls"), 1) << log;
    EXPECT_EQ(count_of(log, "EXCEPTION"), 0) << log.substr(0, 6000);
    // A bound on the log's size also catches repeated messages whose wording the counts above do
    // not look for. Two broken objects a tick for 120 ticks would otherwise add 240 reports.
    EXPECT_LT(log.size(), 20000u);

    Png png;
    ASSERT_TRUE(decode_png(install.path("object_solids/shot.png"), &png)) << run.out;
    const Rgba background = png.at(1000, 600);
    // Each row: from its collection at y 100, from primitives at y 300.
    for (int y : {100, 300}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(png.at(120, 720 - (y + 20)), Rgba({255, 0, 0, 255}));
        // This point lies on the border's edge and the next one 20 pixels further in. Finding the
        // background there shows that a border is an outline and not a filled area.
        EXPECT_EQ(png.at(200, 720 - (y + 20)), Rgba({0, 160, 0, 255}));
        EXPECT_EQ(png.at(220, 720 - (y + 20)), background) << "a border's inside";
        EXPECT_EQ(png.at(320, 720 - (y + 20)), Rgba({0, 0, 255, 255}));
        // The label's text and the line's diagonal: some pixel of their
        // boxes is drawn.
        auto drawn_in = [&](int x0, int y0, int size, Rgba colour, bool exact) {
            for (int x = x0; x < x0 + size; x++) {
                for (int yy = y0; yy < y0 + size; yy++) {
                    Rgba p = png.at(x, 720 - yy - 1);
                    if (exact ? p == colour : !(p == background)) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(drawn_in(400, y - 50, 100, background, false)) << "the label";
        EXPECT_TRUE(drawn_in(500, y, 40, Rgba({255, 0, 255, 255}), true)) << "the line";
        // Nothing where the broken ones are.
        EXPECT_EQ(png.at(920, 720 - 120), background);
    }
}

// The installed engine takes a screenshot of the whole canvas in the tick
// the origin moves to the centre and in each of the six after it, while
// slow frames keep the renderer behind the game: the background fills every
// quarter of each, the square sits at the origin.
TEST(PackOutputsEndToEnd, ScreenshotsAfterTheOriginMovesToTheCentreShowTheWholeBackground)
{
    Install install("grid_centre_shots");
    GameRun run = install.run({"grid_centre_shots"}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const Rgba background = {250, 120, 20, 255}, square = {0, 0, 255, 255};
    // Tick 8 lies before the move, 10 to 16 are the tick of the move and the six after it, and 40
    // comes long after. The frames at both ends show that the picture is right when nothing is
    // changing.
    for (int tick : {8, 10, 11, 12, 13, 14, 15, 16, 40}) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        Png png;
        ASSERT_TRUE(decode_png(install.path("grid_centre_shots/shot_" + std::to_string(tick) + ".png"), &png))
            << run.out;
        ASSERT_EQ(png.w, 1280u);
        ASSERT_EQ(png.h, 720u);
        // Each quarter's corners and middle.
        for (unsigned x : {2u, 320u, 637u, 750u, 960u, 1277u}) {
            for (unsigned y : {2u, 180u, 357u, 363u, 540u, 717u}) {
                EXPECT_EQ(png.at(x, y), background) << x << "," << y;
            }
        }
        // The square spans x 640..739 and y 260..359 from the top.
        EXPECT_EQ(png.at(641, 358), square);
        EXPECT_EQ(png.at(738, 261), square);
        EXPECT_EQ(png.at(745, 300), background);
    }
}

}  // namespace

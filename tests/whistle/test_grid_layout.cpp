// The grid and the layout in the engine's VM: cell rectangles of both
// orientations and every option, flowing and grouped rectangles, the
// safe-area offsets, both grid origins and their set-grid commands, the
// window values of a size notice, the forwarding constants Grid and Layout,
// the renamed grid names; and end to end, the first size notice under the
// dummy display and the debug overlay in a screenshot, and a resize
// under Xvfb.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/vm_fixture.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Checks grid and layout arithmetic by evaluating Ruby expressions in an embedded VM and comparing
// the printed results with expected text, so 640 and 640.0 count as different answers. A test
// builds its own VM on the fixture's game directory, which keeps origin changes, globals and
// caches from leaking into the next test. Inside a test the expressions share that VM and run in
// order, and later ones often rely on what earlier ones did. The last two tests start a real game
// instead and read back the text file it writes, plus a screenshot in one case.
class GridLayout : public GameDirTest {};

// A size notice as the dummy display gives it: 1024x768, the canvas
// letterboxed to 1024x576 at scale 0.8 (single precision, as the native side
// passes it).
const char dummy_notice[] = "$fwx.windowevent_size_changed(1280, 720, 1024, 768, 1024, 768, 0, 96, "
                            "0.800000011920929, 100, 0.800000011920929, 1.0)";

} // namespace

// Layout, landscape ------------------------------------------------------------

TEST_F(GridLayout, LandscapeCellRectangles)
{
    // The expected numbers follow from a 48-unit cell and a 4-unit gutter, a pitch of 52. Column
    // 23 starts at 18 + 23 * 52 = 1214, row 0 sits at 50 + 11 * 52 = 622 because rows count down
    // from the top, and 24 columns span 24 * 48 + 23 * 4 = 1244.
    RubyVm vm(game_.path().c_str());
    // Leaving the safe area shifts a cell by fixed offsets: from (18, 622) by -14 and +46 to (4,
    // 668). The gutter options widen a cell by 4 on both sides, so 48 becomes 56. The column pair
    // [2, 0] runs from column 2 to 23, 22 cells or 1140 units, while the row pair [1, 3] gives a
    // height of 3, since its second number is not counted back from the end.
    expect_ruby(vm, {
                        {"$layout.rect(row: 0, col: 0)",
                         "{:x=>18, :y=>622, :w=>48, :h=>48, :center_x=>42.0, :center_y=>646.0, "
                         ":center=>{:x=>42.0, :y=>646.0}}"},
                        {"$layout.rect(row: 0, col: 23).x", "1214"},
                        {"$layout.rect(row: 11, col: 0).y", "50"},
                        {"r = $layout.rect(row: 0, col: 0, w: 24, h: 12); [r.w, r.h]", "[1244, 620]"},
                        {"$layout.rect(row: 0, col: 0, origin: :bottom_left).y", "50"},
                        {"r = $layout.rect(row: 0, col: 0, safe_area: false); [r.x, r.y]", "[4, 668]"},
                        {"r = $layout.rect(row: 0, col: 0, origin: :bottom_left, safe_area: false); [r.x, r.y]",
                         "[4, 4]"},
                        {"r = $layout.rect(row: 0, col: 0, origin: :top_right, safe_area: false); [r.x, r.y]",
                         "[1228, 668]"},
                        {"$layout.rect(w: 0).w", "0"},
                        {"r = $layout.rect(row: 0, col: 0, include_gutter: true); [r.x, r.y, r.w, r.h]",
                         "[14, 618, 56, 56]"},
                        {"r = $layout.rect(row: 0, col: 0, include_col_gutter: true); [r.x, r.y, r.w, r.h]",
                         "[14, 622, 56, 48]"},
                        // [from, to] with to counting back from the last column.
                        {"r = $layout.rect(col: [2, 0]); [r.x, r.w]", "[122, 1140]"},
                        {"$layout.rect(col: [2, 0]) == $layout.rect(col: 2, w: 22)", "true"},
                        {"$layout.rect(col: [2, -1]) == $layout.rect(col: 2, w: 21)", "true"},
                        {"$layout.rect(row: [1, 3]) == $layout.rect(row: 1, h: 3)", "true"},
                        {"$layout.rect(row_from_bottom: 0) == $layout.rect(row: 11)", "true"},
                        {"$layout.rect(col_from_right: 0) == $layout.rect(col: 23)", "true"},
                        {"$layout.rect(w: 5, max_width: 2) == $layout.rect(w: 2)", "true"},
                        {"r = $layout.rect(dx: 3, dy: -2); [r.x, r.y]", "[21, 620]"},
                        {"$layout.rect(merge: { id: :a })[:id]", ":a"},
                        {"$layout.rect(layout_h: 700).y", "602"},
                        // A Hash given alone is read as the options; other arguments are ignored.
                        {"$layout.rect({ row: 1 }) == $layout.rect(row: 1)", "true"},
                        {"$layout.rect({ row: 1 }, 7, colour: :red) == $layout.rect(row: 1)", "true"},
                        {"$layout.row(0)", "674"},
                        {"$layout.col(0)", "18"},
                        {"$layout.row_from_bottom(0) == $layout.row(11)", "true"},
                        {"$layout.col_from_right(0) == $layout.col(23)", "true"},
                        {"[$layout.w(2), $layout.h(3)]", "[100, 152]"},
                        {"begin; $layout.w; rescue ArgumentError => e; e.class; end", "ArgumentError"},
                        {"[$layout.row_count, $layout.col_count, $layout.row_max_index, $layout.col_max_index]",
                         "[12, 24, 11, 23]"},
                        {"$layout.control_rect", "{:x=>18, :y=>52, :w=>1244, :h=>621}"},
                        {"$layout.logical_rect", "{:x=>0, :y=>0, :w=>1280, :h=>720}"},
                        {"[$layout.font_size_cell, $layout.font_pt_to_px(10), $layout.font_px_to_pt(40)]",
                         "[36.000090000225, 13.33333, 30]"},
                        {"$layout.font_relative_size_enum(0) == $layout.font_size_med / 22", "true"},
                        {"$layout.serialize",
                         "{:w=>1280, :h=>720, :aspect_ratio_w=>16, :aspect_ratio_h=>9, :orientation=>:landscape, "
                         ":gutter_left=>18, :gutter_right=>18, :gutter_top=>47, :gutter_bottom=>52, :cell_size=>48, "
                         ":gutter=>4}"},
                        {"Layout.rect(row: 0, col: 0) == $layout.rect(row: 0, col: 0)", "true"},
                        {"Layout.row_count", "12"},
                        {"begin; Layout.undefined_thing; rescue => e; e.message.include?(':undefined_thing method missing'); end",
                         "true"},
                    });
}

// Pins a split that is easy to break: after a switch to portrait, cell rectangles use the new
// geometry (x 50), yet control_rect still returns the very same object with its landscape width of
// 1244. The equal? check compares identity, so an equal but rebuilt hash would fail.
TEST_F(GridLayout, TheMemoisedRectsSurviveAReinitialize)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"c = $layout.control_rect; $layout.reinitialize(720, 1280, 9, 16, :portrait); "
                         "[$layout.control_rect.equal?(c), $layout.control_rect.w, $layout.rect(row: 0, col: 0).x]",
                         "[true, 1244, 50]"},
                    });
}

// Flowing places items one after another and wraps at the end of a line. With 24 columns, index 23
// is the last cell of row 0 and index 24 opens row 1, one pitch lower at 622 - 52 = 570.
TEST_F(GridLayout, FlowingAndGroupedRectangles)
{
    RubyVm vm(game_.path().c_str());
    // The group steps by dcol, so its cells start at columns 2, 5 and 8, or x 122, 278 and 434.
    // Alignment then moves x within the 100-unit width: enum 2 gives the right edge, 278 + 100 =
    // 378, and enum 1 the middle, 434 + 50 = 484.0. The two point entries show that point writes
    // its defaults into the hash it is given, which is why the first one passes a merged copy and
    // finds its original unchanged.
    expect_ruby(vm, {
                        {"r = $layout.rects((1..30).to_a); [r.length, r[23].layout.row, r[23].layout.col, "
                         "r[24].layout.row, r[24].layout.col, r[29].layout.col, r[24].item]",
                         "[30, 0, 23, 1, 0, 5, 25]"},
                        {"r = $layout.rects((1..30).to_a); [r[0].x, r[0].y, r[24].x, r[24].y]", "[18, 622, 18, 570]"},
                        {"[$layout.rects(nil), $layout.rects([])]", "[[], []]"},
                        // Column direction wraps at the row count; an item's own rect_args win.
                        {"r = $layout.rects((1..13).to_a, direction: :col); [r[12].layout.row, r[12].layout.col]",
                         "[0, 1]"},
                        {"r = $layout.rects([{ rect_args: { w: 2 } }, :b]); [r[0].w, r[1].layout.col]", "[100, 2]"},
                        {"g = $layout.rect_group(row: 1, col: 2, dcol: 3, w: 2, h: 1, "
                         "group: [{ text: 'a' }, { text: 'b', alignment_enum: 2 }, { text: 'c', alignment_enum: 1 }]); "
                         "[g.map { |e| e.x }, g.map { |e| e.text }, g[0].w]",
                         "[[122, 378, 484.0], [\"a\", \"b\", \"c\"], 100]"},
                        {"g = $layout.rect_group(row: 0, col: 0, group: [{ layout: { origin: :bottom_left } }]); "
                         "g[0].y",
                         "50"},
                        {"$layout.calc_col_offset(count: 4, w: 2)", "8.0"},
                        {"o = { row: 2 }; p = $layout.point(o.merge(col_anchor: 0.5)); [o, p.x, p.y]",
                         "[{:row=>2}, 42.0, 518]"},
                        {"o = {}; $layout.point(o); o", "{:w=>1, :h=>1, :row=>0, :col=>0}"},
                        {"$layout.rect_center({ w: 10, h: 20 }, { x: 100, y: 100, w: 4, h: 4 })",
                         "{:x=>97.0, :y=>92.0, :w=>10, :h=>20}"},
                    });
}

// Portrait swaps the roles of the two axes: the 14 and 46 offsets trade places between dx and dy,
// and the row and column counts become 24 and 12. Without the safe area, row 0 is at y 1228, which
// leaves 1280 - 1228 - 48 = 4 units above it.
TEST_F(GridLayout, PortraitCellsAndTheSafeAreaOffsetsOfBoth)
{
    RubyVm vm(game_.path().c_str());
    // The offsets have no reader used here, so instance_eval fetches the instance variables
    // directly. Renaming one of them in the Ruby class would make its entry print nil.
    const char *offsets = ".instance_eval { [@safe_area_top_left_dx, @safe_area_top_right_dx, @safe_area_top_left_dy, "
                          "@safe_area_bottom_left_dy] }";
    // Both strings are named locals because the table takes their c_str pointers, which must stay
    // valid until expect_ruby returns.
    std::string landscape = std::string("$layout") + offsets;
    // This expression also stores the portrait layout in $p, so it has to run before the entries
    // that use $p. It is a separate object, and $layout stays landscape.
    std::string portrait = std::string("$p = FWX::Layout.new(720, 1280, 9, 16, :portrait); $p") + offsets;
    expect_ruby(vm, {
                        {landscape.c_str(), "[-14, 14, 46, 46]"},
                        {portrait.c_str(), "[-46, 46, 14, 14]"},
                        {"[$p.row_count, $p.col_count, $p.rect(row: 0, col: 0).x, $p.gutter_top, $p.gutter_bottom]",
                         "[24, 12, 50, 15, 15]"},
                        {"r = $p.rect(row: 0, col: 0, safe_area: false); [r.x, r.y]", "[4, 1228]"},
                    });
}

// The list is built once and handed out again by identity. Asking for inverted colours, or a
// tick_after that names another origin, produces a new list, as the equal? checks show.
TEST_F(GridLayout, DebugPrimitivesAreKeptUntilTheOriginOrColourChanges)
{
    RubyVm vm(game_.path().c_str());
    // Three primitives for each of the 24 * 12 = 288 cells make 864, and 17 more follow them,
    // which gives 881. The safe area in the label is the cell block grown by one gutter on each
    // side: 18 - 4 = 14, 50 - 4 = 46, 1244 + 8 = 1252 and 620 + 8 = 628.
    expect_ruby(vm, {
                        {"d = $layout.debug_primitives; [d.length, d[0].id, d[1].id, d[2].id, d[1].text, d[2].text]",
                         "[881, \"row_0_col_0_border\", \"row_0_col_0_oridinal_label\", \"row_0_col_0_px_label\", "
                         "\"0,0\", \"18,622\"]"},
                        {"b = $layout.debug_primitives[0]; [b.x, b.y, b.w, b.h, b.r, b.primitive_marker, b[:docs]]",
                         "[18, 622, 48, 48, 0, :border, \"border for cell at row 0, col 0\"]"},
                        {"l = $layout.debug_primitives[1]; [l.x, l.y, l.size_px, l.anchor_x, l.anchor_y]",
                         "[42.0, 646.0, 12, 0.5, 1.0]"},
                        // Column first, then every row within it.
                        {"$layout.debug_primitives[3].id", "\"row_1_col_0_border\""},
                        {"$layout.debug_primitives.map { |p| p.id }.last(4)",
                         "[:single_cell_bg, :single_cell_label, :single_cell_bg_bottom, :single_cell_label_bottom]"},
                        {"$layout.debug_primitives.find { |p| p.id == :single_cell_label }.text",
                         "\"scaling: [1.00] safe area: [14,46,1252,628] cell: [48,48] cell 2X: [100,100]\""},
                        {"$layout.debug_primitives.equal?($layout.debug_primitives)", "true"},
                        {"a = $layout.debug_primitives; b = $layout.debug_primitives(invert_colors: true); "
                         "[a.equal?(b), b[0].r]",
                         "[false, 255]"},
                        {"a = $layout.debug_primitives; $layout.tick_after(0, 0, 1280, 720, 16, 9, :landscape, :center); "
                         "$layout.debug_primitives.equal?(a)",
                         "false"},
                    });
}

// Grid ------------------------------------------------------------------------------

TEST_F(GridLayout, TheCentreOriginAndTransforms)
{
    // With the bottom-left origin y is flipped against the height: 720 - 100 = 620. With the
    // centre origin the flip is against half the height, 360 - 100 = 260.0, and x moves by half
    // the width, 10 + 640 = 650.0 one way and 10 - 640 = -630.0 back.
    RubyVm vm(game_.path().c_str());
    // The origin_center! call in the third entry stays in force for the entries after it, until
    // the last one switches back. Adding an entry in between therefore means expecting centred
    // values. Note also that center carries w and h with the centre origin but not with the
    // bottom-left one.
    expect_ruby(vm, {
                        {"g = $grid; [g.origin_name, g.left, g.bottom, g.render_origin_x, g.render_origin_y, "
                         "g.transform_y(100)]",
                         "[:bottom_left, 0, 0, 0.0, 720, 620]"},
                        // Mouse positions stay Integers with the bottom-left origin.
                        {"[$grid.untransform_x(100), $grid.untransform_y(101), $grid.transform_x(5)]", "[100, 619, 5]"},
                        {"g = $grid; g.origin_center!; [g.origin_name, g.left, g.right, g.bottom, g.top, "
                         "g.render_origin_x, g.render_origin_y, g.center, g.x, g.y]",
                         "[:center, -640.0, 640.0, -360.0, 360.0, 640.0, 360.0, {:x=>0.0, :y=>0.0, :w=>0, :h=>0}, "
                         "-640.0, -360.0]"},
                        {"[$grid.transform_y(100), $grid.untransform_y(100), $grid.transform_x(10), "
                         "$grid.untransform_x(10)]",
                         "[260.0, 260.0, 650.0, -630.0]"},
                        {"$grid.rect", "{:x=>-640.0, :y=>-360.0, :w=>1280, :h=>720}"},
                        {"[Grid.origin_center?, Grid.origin_name, Grid.w_half, Grid.aspect_ratio_w, Grid.landscape?]",
                         "[true, :center, 640.0, 16, true]"},
                        {"$grid.origin_bottom_left!; [$grid.origin_name, $grid.center]",
                         "[:bottom_left, {:x=>640.0, :y=>360.0}]"},
                    });
}

// A second origin_center! tells the renderer nothing; a forced one does.
TEST_F(GridLayout, OnlyAChangeOrAForceWritesASetGrid)
{
    // The singleton set_grid defined here replaces the draw object's own method and records its
    // arguments in $calls, so commands can be counted without a renderer. This needs $grid to keep
    // using that same draw object.
    RubyVm vm(game_.path().c_str());
    // Two origin_center! calls leave one record, because the second finds the origin unchanged.
    ASSERT_EQ(vm.eval("$calls = []; d = $grid.ffi_draw; "
                      "def d.set_grid(*a); $calls << a; end; $grid.origin_center!; $grid.origin_center!; $calls"),
              "[[640.0, 360.0, -1.0]]");
    // Continues from the one call recorded above: the forced repeat adds a second and the change
    // to bottom-left a third. Both evals must stay in this order on the same VM.
    EXPECT_EQ(vm.eval("$grid.origin_center!(force: true); $grid.origin_bottom_left!; $calls.length"), "3");
    // The bottom-left origin is sent as y 720, the full height, since the render side measures
    // from the top.
    EXPECT_EQ(vm.eval("$calls.last"), "[0.0, 720, -1.0]");
}

// Logical values are the pixel values divided by the 0.8 scale: the 768-pixel window height
// becomes 960 units and the 96-pixel bar 120. The whole output thus reaches from -120 to 720 + 120
// = 840, or from -96 to 576 + 96 = 672 in pixels.
TEST_F(GridLayout, ASizeNoticeSetsTheWindowValues)
{
    RubyVm vm(game_.path().c_str());
    // The trailing nil gives the eval a fixed result, so the assertion does not depend on what the
    // notice itself returns.
    ASSERT_EQ(vm.eval(std::string(dummy_notice) + "; nil"), "nil");
    expect_ruby(vm, {
                        // 1280 x 0.8f is 1024.0000153: three decimals keep the ceiling at 1024.
                        {"g = $grid; [g.w, g.h, g.w_px, g.h_px]", "[1280, 720, 1024, 576]"},
                        {"g = $grid; [g.allscreen_w, g.allscreen_h, g.allscreen_offset_x, g.allscreen_offset_y]",
                         "[1280, 960, 0, 120]"},
                        {"g = $grid; [g.allscreen_left, g.allscreen_bottom, g.allscreen_right, g.allscreen_top]",
                         "[0, -120, 1280, 840]"},
                        {"g = $grid; [g.allscreen_left_px, g.allscreen_bottom_px, g.allscreen_right_px, "
                         "g.allscreen_top_px]",
                         "[0, -96, 1024, 672]"},
                        {"g = $grid; [g.left, g.bottom, g.right, g.top, g.left_px, g.top_px]",
                         "[0, 0, 1280, 720, 0, 576]"},
                        {"g = $grid; [g.allscreen_w_pt, g.allscreen_h_pt, g.texture_scale, g.texture_scale_enum]",
                         "[1024, 768, 1.0, 100]"},
                        {"$grid.allscreen_rect", "{:x=>0, :y=>-120, :w=>1280, :h=>960}"},
                        {"$args.events[:resize_occurred]", "true"},
                    });
    // The centre origin lowers every left and bottom by half the canvas.
    ASSERT_EQ(vm.eval("$grid.origin_center!; " + std::string(dummy_notice) + "; nil"), "nil");
    // Half the canvas is 640 by 360 units, or 512 by 288 pixels, so the bottom of the output moves
    // from -120 to -480 and from -96 to -384 pixels. The edges print as Integers after a notice,
    // whereas origin_center! alone leaves Floats such as -640.0.
    expect_ruby(vm, {
                        {"g = $grid; [g.left, g.bottom, g.right, g.top, g.allscreen_bottom, g.allscreen_top]",
                         "[-640, -360, 640, 360, -480, 480]"},
                        {"g = $grid; [g.left_px, g.bottom_px, g.allscreen_bottom_px]", "[-512, -288, -384]"},
                    });
}

// At scale 0.6 the 720x1280 canvas becomes 432x768 and fills the window, so both offsets in the
// notice are 0. One notice has to turn both objects: the grid reports the change, and the layout
// goes to 24 rows by 12 columns.
TEST_F(GridLayout, APortraitNoticeTurnsTheGridAndTheLayout)
{
    RubyVm vm(game_.path().c_str());
    ASSERT_EQ(vm.eval("$fwx.windowevent_size_changed(720, 1280, 432, 768, 432, 768, 0, 0, 0.6, 100, 0.6, 1.0); nil"),
              "nil");
    expect_ruby(vm, {
                        {"[$fwx.orientation, $grid.w, $grid.h, $grid.w_px, $grid.h_px, $grid.orientation_changed?]",
                         "[:portrait, 720, 1280, 432, 768, true]"},
                        {"[Grid.portrait?, Grid.aspect_ratio_w, $layout.orientation, $layout.row_count, "
                         "$layout.col_count, $layout.rect(row: 0, col: 0).x]",
                         "[true, 9, :portrait, 24, 12, 50]"},
                    });
}

// The hd flag latches: once hd? has answered true, clearing the setting does not bring it back to
// false.
TEST_F(GridLayout, HdStaysTrueOnceTrue)
{
    RubyVm vm(game_.path().c_str());
    // A Struct with a value field stands in for the setting, so the test can change it between
    // calls. The real $cvars is saved first and put back in the third entry, before highdpi? is
    // asked.
    expect_ruby(vm, {
                        {"$grid.hd?", "false"},
                        {"$saved = $cvars; $hd = Struct.new(:value).new(true); "
                         "$cvars = { 'game_metadata.hd' => $hd }; $grid.hd?",
                         "true"},
                        {"$hd.value = false; r = [$grid.hd?, $grid.hd, Grid.hd?]; $cvars = $saved; r",
                         "[true, true, true]"},
                        {"$grid.highdpi?", "false"},
                    });
}

// Calls on the constant Grid reach the same state as $grid, including setters, and an old name
// such as hd_w reads and writes the value of its new one. An unknown name still raises an error
// that mentions the missing method.
TEST_F(GridLayout, TheConstantGridForwardsAndRenamedNamesLogOnce)
{
    RubyVm vm(game_.path().c_str());
    ASSERT_EQ(vm.eval(std::string(dummy_notice) + "; nil"), "nil");
    // Empties the log first, so that the counts below cover just the messages caused by the
    // expressions in this test.
    take_log_messages();
    expect_ruby(vm, {
                        {"[Grid.hd_w, Grid.hd_w, $grid.allscreen_w]", "[1280, 1280, 1280]"},
                        {"[$grid.native_w, $grid.name, $grid.hd_offset_y]", "[1024, :bottom_left, 120]"},
                        {"Grid.respond_to?(:letterbox=)", "true"},
                        {"Grid.letterbox = true; [Grid.letterbox?, $grid.letterbox, "
                         "Grid.singleton_class.method_defined?(:letterbox=)]",
                         "[true, true, true]"},
                        {"begin; Grid.undefined_thing; rescue => e; e.message.include?(':undefined_thing method missing'); end",
                         "true"},
                        {"$grid.hd_w = 5; $grid.allscreen_w", "5"},
                    });
    std::string text = take_log_text();
    // hd_w is read twice above, yet one warning is expected: a renamed name is reported on first
    // use and then stays quiet.
    EXPECT_EQ(count_of(text, "* WARNING: ~Grid#hd_w~ has been renamed. Use ~Grid#allscreen_w~ instead."), 1) << text;
    EXPECT_EQ(count_of(text, "* WARNING: ~Grid#native_w~ has been renamed. Use ~Grid#w_px~ instead (or ~Grid#w_pixels~)."),
              1)
        << text;
}

// The old window names, and the names their warnings offer, answer the
// window's size in points (and the pixel names the render size).
TEST_F(GridLayout, OldWindowNamesAnswerThePointSizesAfterTheirWarning)
{
    // After this notice the window is 1024x768 points but the render size is 1024x576, so the
    // heights tell the two apart. A name wired to the wrong one would answer 576 instead of 768;
    // the widths alone would not show it.
    RubyVm vm(game_.path().c_str());
    ASSERT_EQ(vm.eval(std::string(dummy_notice) + "; nil"), "nil");
    take_log_messages();
    // Old names are read through both Grid and $grid, yet a name should warn once in total. The
    // last entry writes through an old setter and expects the point size, the allscreen size and
    // the old reader to agree on 800.
    expect_ruby(vm, {
                        {"[Grid.window_w, Grid.window_width, Grid.window_h, Grid.window_height]",
                         "[1024, 1024, 768, 768]"},
                        {"g = $grid; [g.window_w, g.window_width, g.window_h, g.window_height]",
                         "[1024, 1024, 768, 768]"},
                        {"g = $grid; [g.w_pt, g.h_pt, g.w_points, g.h_points, g.allscreen_w_pt, g.allscreen_h_pt]",
                         "[1024, 768, 1024, 768, 1024, 768]"},
                        {"[Grid.w_pt, Grid.h_pt, Grid.w_points, Grid.h_points]", "[1024, 768, 1024, 768]"},
                        {"g = $grid; [g.w_pixels, g.h_pixels, Grid.w_pixels, Grid.h_pixels, g.render_width]",
                         "[1024, 576, 1024, 576, 1024]"},
                        {"$grid.window_w = 800; [$grid.w_pt, $grid.allscreen_w_pt, Grid.window_width]",
                         "[800, 800, 800]"},
                    });
    std::string text = take_log_text();
    const char *const warnings[] = {
        "* WARNING: ~Grid#window_w~ has been renamed. Use ~Grid#w_pt~ instead (or ~Grid#w_points~).",
        "* WARNING: ~Grid#window_width~ has been renamed. Use ~Grid#w_pt~ instead (or ~Grid#w_points~).",
        "* WARNING: ~Grid#window_h~ has been renamed. Use ~Grid#h_pt~ instead (or ~Grid#h_points~).",
        "* WARNING: ~Grid#window_height~ has been renamed. Use ~Grid#h_pt~ instead (or ~Grid#h_points~).",
        "* WARNING: ~Grid#render_width~ has been renamed. Use ~Grid#w_px~ instead (or ~Grid#w_pixels~).",
        "* WARNING: ~Grid#window_w=~ has been renamed. Use ~Grid#w_pt=~ instead (or ~Grid#w_points~).",
    };
    // The closing tilde is part of the searched text, so the message for window_w= is not counted
    // as one for window_w.
    for (const char *w : warnings) {
        EXPECT_EQ(count_of(text, w), 1) << w << "\n" << text;
    }
    // A renamed name that fell through to the error path would leave this text in the log even if
    // the values matched.
    EXPECT_FALSE(contains(text, "method missing")) << text;
}

// Converts plain numbers with the same geometry. Without a height, 0.to_layout_row is 674, one
// pitch above the bottom of the row 0 cell; with h: 2, row 1 gives 674 - 52 - 104 = 518. The from_
// helpers measure from the current edges, so 20.from_top is 720 - 20 = 700 at first and 360 - 20 =
// 340.0 once the origin is centred.
TEST_F(GridLayout, NumbersToLayoutPositionsAndScreenEdges)
{
    RubyVm vm(game_.path().c_str());
    // The entry that centres the origin comes last because the edge values before it assume the
    // bottom-left one.
    expect_ruby(vm, {
                        {"[0.to_layout_row, 0.to_layout_col, 2.to_layout_w, 3.to_layout_h]", "[674, 18, 100, 152]"},
                        {"[0.to_layout_row_from_bottom, 0.to_layout_col_from_right]",
                         "[102, 1214]"},
                        {"1.to_layout_row(h: 2)", "518"},
                        {"[20.from_top, 30.from_right, 40.from_left, 50.from_bottom]", "[700, 1250, 40, 50]"},
                        {"$grid.origin_center!; [20.from_top, 30.from_right, 40.from_left, 50.from_bottom]",
                         "[340.0, 610.0, -600.0, -310.0]"},
                    });
}

// End to end ------------------------------------------------------------------------

TEST_F(GridLayout, TheDummyDisplayGivesTheLetterboxedValuesAndTheOverlayDraws)
{
    Install install("grid_layout");
    // HD and full screen on the 1024x768 display: the canvas letterboxed to
    // 1024x576 at 0.8.
    GameRun run = install.run({"grid_layout", "--fullscreen"}, 60);
    // A run that timed out may have left its files half written, so the test stops here and does
    // not go on to read them.
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    int allscreen_w = 0, allscreen_h = 0, allscreen_bottom = 0, w_px = 0, h_px = 0, offset_y_px = -1;
    std::string values = install.read("grid_layout/grid.txt");
    // sscanf returns how many numbers it converted. Requiring six stops the test on a missing or
    // short file before the initial values could be compared as if they were results.
    ASSERT_EQ(sscanf(values.c_str(), "%d %d %d %d %d %d", &allscreen_w, &allscreen_h, &allscreen_bottom, &w_px, &h_px,
                     &offset_y_px),
              6)
        << values << run.out;
    EXPECT_EQ(allscreen_w, 1280);
    EXPECT_EQ(allscreen_h, 960);
    EXPECT_EQ(w_px, 1024);
    EXPECT_EQ(h_px, 576);
    // The offset below the canvas in logical units, widened so that the
    // canvas and both offsets cover the 960 units: 96 px gives 120, the 95
    // the render context reports today (it truncates 95.99999) gives 121.
    ASSERT_TRUE(offset_y_px == 95 || offset_y_px == 96) << offset_y_px;
    EXPECT_EQ(allscreen_bottom, offset_y_px == 96 ? -120 : -121);
    Png png;
    // Decoding has to succeed before the size and pixels are used, as the later checks index into
    // the image.
    ASSERT_TRUE(decode_png(install.path("grid_layout/shots/cell.png"), &png)) << run.out;
    // The 70x70 region is taken in render pixels: 56x56 at 0.8.
    ASSERT_EQ(png.w, 56u);
    ASSERT_EQ(png.h, 56u);
    // The region starts at (10, 610): the cell's left border is at x 18 (px
    // 6.4), from y 622 to 670 (px rows 8 to 46 from the top), drawn black on
    // the light background. The one-unit line lands on px 5 to 7.
    auto dark = [](Rgba c) { return c.r < 100 && c.g < 100 && c.b < 100; };
    // Counts rows that hold a dark pixel, not dark pixels, since the scaled line can fall on any
    // of three columns. The break keeps a row from counting twice.
    int dark_rows = 0;
    // Rows 12 to 42 lie inside the border's span of 8 to 46, with a margin of four at both ends
    // against rounding. That is 42 - 12 + 1 = 31 rows, so a single gap in the line fails the
    // check.
    for (unsigned y = 12; y <= 42; y++) {
        for (unsigned x = 5; x <= 7; x++) {
            if (dark(png.at(x, y))) {
                dark_rows++;
                break;
            }
        }
    }
    EXPECT_EQ(dark_rows, 31);
    // Left of the safe-area border (x 14), and inside the cell above its
    // labels: the background.
    EXPECT_FALSE(dark(png.at(1, 30))) << png.at(1, 30);
    // Pixel (20, 14) maps back to about x 10 + 20 / 0.8 = 35 and y 680 - 14 / 0.8 = 662.5, inside
    // the cell at 18 to 66 by 622 to 670. A dark pixel here would mean the cell was filled and not
    // outlined.
    EXPECT_FALSE(dark(png.at(20, 14))) << png.at(20, 14);
}

namespace {

// Runs a game in a real X window so that it can be resized from outside. The game appends a line
// of grid values to its text file as it ticks, and the test follows that file.
class GridLayoutXvfb : public XvfbTest {
protected:
    GridLayoutXvfb() : XvfbTest("grid_layout_xvfb", 4600) {}
    // Reads the file anew on each call, so polling with it sees what the running game has added
    // since.
    std::string lines() const { return install_->read("grid_layout_xvfb/grid.txt"); }
};

} // namespace

// A resize reaches the grid, is reported for one tick and resets the layout.
TEST_F(GridLayoutXvfb, AResizeUpdatesTheGridForOneTickAndResetsTheLayout)
{
    std::string wid = start_game("^Grid Layout Xvfb Fixture$");
    // Without a window id there is nothing to resize, so the test ends here.
    ASSERT_FALSE(wid.empty());
    // Remembers how much was written before the resize. Searching from this position keeps lines
    // from the old size out of the match.
    size_t before = lines().size();
    // With --sync xdotool waits for the window to take the new size, but the game still has to
    // notice it and write a line, hence the polling below.
    xdotool({"windowsize", "--sync", wid, "1000", "500"});
    // Height-limited at 500/720: the canvas is 889x500 px, the whole output
    // 1440x720 units.
    bool seen = wait_until([&] { return lines().find(" 1000 500 ", before) != std::string::npos; }, 20);
    ASSERT_TRUE(seen) << lines();
    // Seeing the new size is not enough, because the test also needs the next tick's line. Two
    // newlines after the match mean that both lines are complete, so neither is read half written.
    ASSERT_TRUE(wait_until(
        [&] {
            std::string all = lines();
            size_t at = all.find(" 1000 500 ", before);
            return all.find('\n', all.find('\n', at) + 1) != std::string::npos;
        },
        20))
        << lines();
    std::string all = lines();
    // The match lies in the middle of a line, so this steps back to the newline before it to get
    // the whole line. If there is none, the line is the first in the file and starts at 0.
    size_t start = all.rfind('\n', all.find(" 1000 500 ", before));
    start = start == std::string::npos ? 0 : start + 1;
    std::stringstream rest(all.substr(start));
    std::string resized, after;
    std::getline(rest, resized);
    std::getline(rest, after);
    // The scale is 500 / 720, so the canvas is 1280 * 500 / 720 = 888.9, reported as 889 pixels,
    // and the output is 1000 * 720 / 500 = 1440 units wide. Both flags are true on this first
    // line.
    EXPECT_NE(resized.find(" true true 1000 500 889 500 1440 720"), std::string::npos) << all;
    // The very next line must show both flags back to false with the sizes unchanged, which proves
    // that the report lasts one tick while the new values stay.
    EXPECT_NE(after.find(" false false 1000 500 889 500 1440 720"), std::string::npos) << all;
}

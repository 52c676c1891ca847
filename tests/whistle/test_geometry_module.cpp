// The Ruby side of FWX::Geometry in the booted VM: angles, points, rects,
// lines, circles and vectors; the instance methods that including objects
// answer (and the module functions they do not); menu navigation on a grid
// of rects; the Hash quad tree and the natives' walks of it; the wrapped
// errors with their texts; the Numeric and Hash methods the module uses.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Ruby prelude that setup runs before a test's cases. The adjacent literals join into one script,
// so each statement needs its \n, or it would run into the next one; only the $grid list goes on
// without one, into .map. near? allows 1e-9 because sines and cosines do not land on round
// numbers. y grows upwards, so $grid[0] at y 200 is the top left. depth_of counts the root as 1
// and compares with equal?, since two Hashes with the same contents are ==. rnd advances $seed, so
// the order of the calls decides which rects come out.
const char setup_rb[] =
    "G = FWX::Geometry\n"
    "$p = {x: 1, y: 2}\n"
    "$r = {x: 0, y: 0, w: 10, h: 10}\n"
    "$l = {x: 0, y: 0, x2: 10, y2: 10}\n"
    "def near?(a, b); (a - b).abs < 1e-9; end\n"
    "def near_point?(p, x, y); near?(p.x, x) && near?(p.y, y); end\n"
    "class Holder\n"
    "  attr_reader :rect\n"
    "  def initialize(rect); @rect = rect; end\n"
    "end\n"
    "class Box\n"
    "  attr_accessor :x, :y, :w, :h\n"
    "  def initialize(x, y, w, h); @x = x; @y = y; @w = w; @h = h; end\n"
    "  def to_s; \"Box(#{x}, #{y}, #{w}, #{h})\"; end\n"
    "end\n"
    "class GeometryBox < Box\n"
    "  include FWX::Geometry\n"
    "end\n"
    // A 3x3 grid of rects, row by row from the top: 0 1 2 / 3 4 5 / 6 7 8.
    "$grid = [[0, 200], [100, 200], [200, 200], [0, 100], [100, 100], [200, 100], [0, 0], [100, 0], [200, 0]]"
    ".map { |x, y| {x: x, y: y, w: 50, h: 50} }\n"
    "def nav(i, **kw); $grid.index(G.rect_navigate(rect: $grid[i], rects: $grid, **kw)); end\n"
    // Deterministic random rects.
    "$seed = 4242\n"
    "def rnd(n); $seed = ($seed * 1103515245 + 12345) % 2147483648; $seed % n; end\n"
    // How deep in a Ruby quad tree the node holding rect (by identity) is.
    "def depth_of(node, rect, depth = 1)\n"
    "  return nil unless node\n"
    "  return depth if node[:rects].any? { |r| r.equal?(rect) }\n"
    "  [:top_left, :top_right, :bottom_left, :bottom_right].each do |k|\n"
    "    d = depth_of(node[k], rect, depth + 1)\n"
    "    return d if d\n"
    "  end\n"
    "  nil\n"
    "end\n"
    "def tree_rects(node)\n"
    "  return [] unless node\n"
    "  node[:rects] + [:top_left, :top_right, :bottom_left, :bottom_right].flat_map { |k| tree_rects(node[k]) }\n"
    "end\n"
    "def ids(list); list.map(&:object_id).sort; end\n";

void setup(RubyVm &vm)
{
    // The appended nil fixes the script's value. Without it eval would give the value of the last
    // def instead of nil, and the comparison would fail on a prelude that ran well. An exception
    // in the prelude comes back as "Class: message" and shows up here instead of as a row of odd
    // failures in the cases.
    ASSERT_EQ(vm.eval(std::string(setup_rb) + "nil"), "nil");
}

// The message of what `code` raises, without its class: the fixture gives
// a raised exception as "Class: message".
std::string message_of(RubyVm &vm, const std::string &code)
{
    std::string text = vm.eval(code);
    // The first ": " is the one after the class name. A scoped name such as FWX::Error holds no
    // colon followed by a space, so it does not cut early, and later ones stay in the message:
    // "RuntimeError: a: b" gives "a: b".
    size_t at = text.find(": ");
    // Code that raised nothing gives a marked text holding its value, so an expectation built from
    // it fails with the cause in plain sight. The 2 skips the colon and the space.
    return at == std::string::npos ? "(no error: " + text + ")" : text.substr(at + 2);
}

// Runs generated cases (the strings must outlive the RubyCase pointers).
void expect_ruby_strings(RubyVm &vm, const std::vector<std::pair<std::string, std::string>> &cases)
{
    std::vector<RubyCase> table;
    // The loop must bind by reference. A copy of the pair would die at the end of each round, and
    // the pointers stored in the table would then point at freed strings.
    for (const auto &c : cases) {
        table.push_back({c.first.c_str(), c.second.c_str()});
    }
    // The comparison has to finish inside this call. Callers pass a braced list, a temporary that
    // lives only until their statement ends, and the table's pointers reach into its strings.
    expect_ruby(vm, table);
}

} // namespace

// Access -----------------------------------------------------------------------

TEST(GeometryModule, ReachedAsTheTopLevelConstantAndArgsGeometry)
{
    RubyVm vm;
    setup(vm);
    // equal? asks for the very same module object, not for one that behaves alike, so a copy under
    // another name would fail. The last case is what the receiver style calls on Hashes in the
    // other tests, such as $r.inside_rect?, rest on.
    expect_ruby(vm, {
                        {"Geometry.equal?(FWX::Geometry)", "true"},
                        {"$fwx.args.geometry.equal?(FWX::Geometry)", "true"},
                        {"$geometry.equal?(FWX::Geometry)", "true"},
                        {"Geometry.angle({x: 0, y: 0}, {x: 3, y: 4}) == FWX::Geometry.angle({x: 0, y: 0}, {x: 3, y: 4})",
                         "true"},
                        {"Geometry.method(:angle).owner == FWX::Geometry.singleton_class", "true"},
                        {"Hash.include?(FWX::Geometry)", "true"},
                    });
}

// Module functions stay off including objects, so keys and properties
// named like them keep reading their values; the instance methods and the
// natives are there.
TEST(GeometryModule, IncludingObjectsGetTheInstanceMethodsOnly)
{
    RubyVm vm;
    setup(vm);
    // Worked numbers: rect_to_line gives x2 = 0 + 10 - 1 = 9 but y2 = 0 + 10 = 10. Centring puts x
    // at 100 + (50 - 10) / 2 = 120.0 and y at 100 + (30 - 10) / 2 = 110.0; the _x and _y forms
    // take the other coordinate from the outer rect, 100, not from the receiver. Radius 7 misses
    // (5, 5), which is about 7.07 away. The bare $r case has to stay below the calls on $r, as it
    // shows that they left the receiver unchanged.
    expect_ruby(vm, {
                        {"{center: 1}.center", "1"},
                        {"{distance: 3}.distance", "3"},
                        {"{rect_props: 4}.rect_props", "4"},
                        {"e = FWX::OpenEntity.new; [e.distance, e.center]", "[nil, nil]"},
                        {"e = FWX::OpenEntity.new; e.angle = 30; e.angle", "30"},
                        {"FWX::Geometry.instance_methods.include?(:distance)", "false"},
                        {"FWX::Geometry.instance_methods.include?(:rect_navigate)", "false"},
                        {"[:inside_rect?, :intersects_rect?, :scale_rect_extended, :scale_rect, :angle_to, "
                         ":angle_from, :point_inside_circle?, :center_inside_rect, :center_inside_rect_x, "
                         ":center_inside_rect_y, :anchor_rect, :angle_given_point, :line_to_rect, :rect_to_line, "
                         ":rect_center_point, :intersect_rect?, :find_intersect_rect, :find_collisions]"
                         ".all? { |m| FWX::Geometry.method_defined?(m) }",
                         "true"},
                        // Hashes.
                        {"$r.inside_rect?({x: -1, y: -1, w: 20, h: 20})", "true"},
                        {"$r.inside_rect?({x: 1, y: 1, w: 20, h: 20})", "false"},
                        {"$r.inside_rect?({x: 1, y: 1, w: 8, h: 8}, 1)", "true"},
                        {"$r.intersect_rect?({x: 5, y: 5, w: 10, h: 10})", "true"},
                        {"$r.rect_to_line", "{:x=>0, :y=>0, :x2=>9, :y2=>10}"},
                        {"$r.rect_center_point", "{:x=>5.0, :y=>5.0}"},
                        {"$r.scale_rect(2, 0.5)", "{:x=>-5.0, :y=>-5.0, :w=>20, :h=>20}"},
                        {"$r.anchor_rect(0.5, 0.5)", "{:x=>-5.0, :y=>-5.0, :w=>10, :h=>10}"},
                        {"$r.center_inside_rect({x: 100, y: 100, w: 50, h: 30})",
                         "{:x=>120.0, :y=>110.0, :w=>10, :h=>10}"},
                        {"$r.center_inside_rect_x({x: 100, y: 100, w: 50, h: 30})",
                         "{:x=>120.0, :y=>100, :w=>10, :h=>10}"},
                        {"$r.center_inside_rect_y({x: 100, y: 100, w: 50, h: 30})",
                         "{:x=>100, :y=>110.0, :w=>10, :h=>10}"},
                        {"$r", "{:x=>0, :y=>0, :w=>10, :h=>10}"},
                        {"{x: 5, y: 5}.point_inside_circle?({x: 0, y: 0}, 10)", "true"},
                        {"{x: 5, y: 5}.point_inside_circle?({x: 0, y: 0, radius: 7})", "false"},
                        {"{x: 0, y: 0}.angle_to({x: 0, y: 10})", "90.0"},
                        {"{x: 0, y: 0}.angle_from({x: 0, y: 10})", "270.0"},
                        {"{x: 0, y: 0, x2: 10, y2: 0}.line_to_rect(min_h: 2)", "{:x=>0, :y=>-1.0, :w=>10, :h=>2}"},
                        // Keywords left out take the receiver's own values.
                        {"{x: 0, y: 0, w: 10, h: 10, anchor_x: 0.5}.scale_rect_extended(percentage_x: 2)",
                         "{:x=>-5.0, :y=>0.0, :w=>20, :h=>10.0, :anchor_x=>0.5}"},
                        {"{x: 0, y: 0, w: 10, h: 10, percentage_y: 3}.scale_rect_extended",
                         "{:x=>0.0, :y=>0.0, :w=>10.0, :h=>30, :percentage_y=>3}"},
                        {"GeometryBox.new(0, 0, 10, 10).scale_rect_extended(percentage_x: 2).to_s", "\"Box(0.0, 0.0, 20, 10.0)\""},
                        // Entities and marked Arrays.
                        {"e = FWX::OpenEntity.new; e.x = 0; e.y = 0; e.w = 10; e.h = 10; "
                         "[e.inside_rect?({x: -1, y: -1, w: 20, h: 20}), e.rect_to_line, e.angle_to({x: 0, y: 10})]",
                         "[true, {:x=>0, :y=>0, :x2=>9, :y2=>10}, 90.0]"},
                        {"[0, 0].point.angle_to({x: 0, y: 10})", "90.0"},
                        {"[0, 0, 10, 10].inside_rect?([-1, -1, 20, 20])", "true"},
                        // Deprecated.
                        {"{}.angle_given_point({})",
                         "RuntimeError: :angle_given_point has been deprecated use :angle_from instead."},
                    });
}

// Points and angles ------------------------------------------------------------

TEST(GeometryModule, AnglesPointsAndVectors)
{
    RubyVm vm;
    setup(vm);
    // The expected side is the inspected result, so 5.0 and 5 differ. The deltas follow ((b - a +
    // 180) % 360) - 180: from 350 to 10 that is 200 - 180 = 20, and from 0 to 180 it is 0 - 180 =
    // -180. The turn direction is not simply the delta's sign: for 0 to 180 it is 1 although the
    // delta is -180. The tolerance of point_on_line? is no perpendicular distance either: (5, 7)
    // lies about 1.41 off $l and still passes with 1.
    expect_ruby(vm, {
                        // The direction from start towards end, in [0, 360).
                        {"near?(G.angle({x: 0, y: 0}, {x: 10, y: 0}), 0)", "true"},
                        {"near?(G.angle({x: 0, y: 0}, {x: 0, y: 10}), 90)", "true"},
                        {"near?(G.angle({x: 0, y: 0}, {x: -10, y: 0}), 180)", "true"},
                        {"near?(G.angle({x: 0, y: 0}, {x: 0, y: -10}), 270)", "true"},
                        {"near?(G.angle({x: 5, y: 5}, {x: 10, y: 10}), 45)", "true"},
                        {"near?(G.angle_to({x: 0, y: 0}, {x: 0, y: 10}), 90)", "true"},
                        {"near?(G.angle_from({x: 0, y: 0}, {x: 0, y: 10}), 270)", "true"},
                        {"near?(G.angle_from({x: 0, y: 10}, {x: 0, y: 0}), 90)", "true"},
                        // In [-180, 180).
                        {"G.angle_delta(350, 10)", "20"},
                        {"G.angle_delta(10, 350)", "-20"},
                        {"G.angle_delta(0, 180)", "-180"},
                        {"G.angle_delta(720, 90)", "90"},
                        {"G.angle_within_range?(10, 350, 20)", "true"},
                        {"G.angle_within_range?(10, 350, 19)", "false"},
                        {"G.angle_turn_direction(350, 10)", "1"},
                        {"G.angle_turn_direction(10, 350)", "-1"},
                        {"G.angle_turn_direction(90, 90)", "0"},
                        {"G.angle_turn_direction(0, 180)", "1"},
                        {"G.angle_turn_direction(180, 0)", "-1"},
                        {"G.angle_turn_direction(0.5, 0.25)", "-1"},
                        {"near_point?(G.angle_vector(90), 0, 1)", "true"},
                        {"near_point?(G.angle_vector_r(Math::PI), -1, 0)", "true"},
                        {"near_point?(G.rotate_point({x: 10, y: 0}, 90), 0, 10)", "true"},
                        {"near_point?(G.rotate_point({x: 10, y: 0}, 90, {x: 10, y: 10}), 20, 10)", "true"},
                        // The point's other keys are kept.
                        {"G.rotate_point({x: 10, y: 0, id: 7}, 0)", "{:x=>10.0, :y=>0.0, :id=>7}"},
                        {"G.cubic_bezier(0.5, 0, 1, 1, 0)", "0.75"},
                        {"G.cubic_bezier(0, 3, 1, 1, 9)", "3"},
                        {"G.distance({x: 0, y: 0}, {x: 3, y: 4})", "5.0"},
                        {"G.distance_squared({x: 0, y: 0}, {x: 3, y: 4})", "25"},
                        {"G.distance([0, 0], [3, 4])", "5.0"},
                        // Strictly inside: a point at the radius is outside.
                        {"G.point_inside_circle?({x: 3, y: 4}, {x: 0, y: 0}, 5)", "false"},
                        {"G.point_inside_circle?({x: 3, y: 3.9}, {x: 0, y: 0}, 5)", "true"},
                        {"G.point_inside_circle?({x: 3, y: 4}, {x: 0, y: 0, radius: 5})", "false"},
                        {"G.point_inside_circle?({x: 3, y: 4}, {x: 0, y: 0, radius: 5.01})", "true"},
                        {"G.point_on_line?({x: 5, y: 5}, $l)", "true"},
                        {"G.point_on_line?({x: 5, y: 5.1}, $l)", "true"},
                        {"G.point_on_line?({x: 5, y: 7}, $l)", "false"},
                        {"G.point_on_line?({x: 11, y: 11}, $l)", "false"},
                        {"G.point_on_line?({x: 5, y: 7}, $l, 1)", "true"},
                        {"G.vec2_dot_product({x: 1, y: 2}, {x: 3, y: 4})", "11"},
                        {"G.vec2_angle({x: 0, y: -1})", "270.0"},
                        {"G.vec2_angle({x: 1, y: 0})", "0.0"},
                        {"G.vec2_add({x: 1, y: 2}, {x: 3, y: 4})", "{:x=>4, :y=>6}"},
                        {"G.vec2_subtract({x: 1, y: 2}, {x: 3, y: 4})", "{:x=>-2, :y=>-2}"},
                        {"G.vec2_sub({x: 1, y: 2}, {x: 3, y: 4})", "{:x=>-2, :y=>-2}"},
                        {"G.vec2_normalize({x: 3, y: 4})", "{:x=>0.6, :y=>0.8}"},
                        {"G.vec2_scale({x: 1, y: 2}, 3)", "{:x=>3, :y=>6}"},
                        {"G.vec2_magnitude({x: 3, y: 4})", "5.0"},
                        {"G.vec2_normal({x: 1, y: 2})", "{:x=>-2, :y=>1}"},
                    });
}

// Rectangles -------------------------------------------------------------------

TEST(GeometryModule, Rects)
{
    RubyVm vm;
    setup(vm);
    // The tolerance of inside_rect? counts on both rects. With 0.5, an inner right edge at 11
    // becomes 10.5 and the outer edge at 10 becomes 10.5, so it passes; with -0.6, a margin of 1
    // falls short of the 1.2 asked for. Edges that touch count as inside. Scaling moves the corner
    // by (old size - new size) * anchor, as in (10 - 20) * 0.5 = -5.0. A Box is changed in place
    // and handed back, while Hashes come back as new ones. rect? refuses a Box because it has no
    // anchor_x or anchor_y.
    expect_ruby(vm, {
                        // One less on x only.
                        {"G.rect_to_line({x: 10, y: 20, w: 5, h: 5})", "{:x=>10, :y=>20, :x2=>14, :y2=>25}"},
                        {"G.inside_rect?($r, {x: 0, y: 0, w: 10, h: 10})", "true"},
                        {"G.inside_rect?(nil, $r)", "nil"},
                        {"G.inside_rect?($r, nil)", "nil"},
                        {"G.inside_rect?(false, $r)", "nil"},
                        {"G.inside_rect?({x: 1, y: 0, w: 10, h: 10}, $r)", "false"},
                        {"G.inside_rect?({x: 1, y: 0, w: 10, h: 10}, $r, 0.5)", "true"},
                        // A negative tolerance asks for a margin.
                        {"G.inside_rect?({x: 1, y: 1, w: 8, h: 8}, $r, -0.5)", "true"},
                        {"G.inside_rect?({x: 1, y: 1, w: 8, h: 8}, $r, -0.6)", "false"},
                        // Anchors shift a rect left and down; a missing w or h counts as 0.
                        {"G.inside_rect?({x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5}, $r)", "true"},
                        {"G.inside_rect?({x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5}, $r)", "false"},
                        {"G.inside_rect?({x: 10, y: 10}, $r)", "true"},
                        {"G.inside_rect?(Box.new(1, 1, 2, 2), $r)", "true"},
                        {"G.inside_rect?([1, 1, 2, 2], [0, 0, 10, 10])", "true"},
                        {"G.scale_rect($r, 2)", "{:x=>0, :y=>0, :w=>20, :h=>20}"},
                        {"G.scale_rect($r, 2, 0.5)", "{:x=>-5.0, :y=>-5.0, :w=>20, :h=>20}"},
                        {"G.scale_rect($r, 2, 0.5, 0)", "{:x=>-5.0, :y=>0, :w=>20, :h=>20}"},
                        {"G.scale_rect($r, 2, [1, 0])", "{:x=>-10, :y=>0, :w=>20, :h=>20}"},
                        {"G.scale_rect([0, 0, 10, 10, 'path.png'], 0.5, 0.5)", "[2.5, 2.5, 5.0, 5.0, \"path.png\"]"},
                        {"G.scale_rect_extended($r)", "{:x=>0.0, :y=>0.0, :w=>10.0, :h=>10.0}"},
                        {"G.scale_rect_extended($r, percentage_x: 2, anchor_y: 1, percentage_y: 0.5)",
                         "{:x=>0.0, :y=>5.0, :w=>20, :h=>5.0}"},
                        {"b = Box.new(0, 0, 10, 10); [G.scale_rect_extended(b, percentage_x: 3).equal?(b), b.to_s]",
                         "[true, \"Box(0.0, 0.0, 30, 10.0)\"]"},
                        {"G.center_inside_rect($r, {x: 100, y: 100, w: 50, h: 30})",
                         "{:x=>120.0, :y=>110.0, :w=>10, :h=>10}"},
                        {"G.rect_props({x: 10, y: 10, w: 20, h: 10, anchor_x: 0.5, anchor_y: 1})",
                         "{:x=>0.0, :y=>0, :w=>20, :h=>10, :center=>{:x=>10.0, :y=>5.0}}"},
                        {"G.rect_props({w: 4})", "{:x=>0, :y=>0, :w=>4, :h=>0, :center=>{:x=>2.0, :y=>0.0}}"},
                        {"G.rect_normalize($r) == G.rect_props($r) && G.rect($r) == G.rect_props($r)", "true"},
                        {"G.rect_center_point({x: 10, y: 10, w: 20, h: 10, anchor_x: 0.5})", "{:x=>10.0, :y=>15.0}"},
                        {"G.rect_center_point({x: 10, y: 10, w: 20, h: 10})", "{:x=>20.0, :y=>15.0}"},
                        {"G.rect_center_point(Box.new(10, 10, 20, 10))", "{:x=>20.0, :y=>15.0}"},
                        {"G.center($r)", "{:x=>5.0, :y=>5.0}"},
                        {"G.center($l)", "{:x=>5.0, :y=>5.0}"},
                        {"G.rect?($r)", "true"},
                        {"G.rect?({x: 0, y: 0, w: 1})", "false"},
                        {"G.rect?(Box.new(0, 0, 1, 1))", "false"},
                        {"G.line?($l)", "true"},
                        {"G.line?($r)", "false"},
                        {"G.circle?({x: 0, y: 0, radius: 1})", "true"},
                        {"G.circle?($r)", "false"},
                        {"G.intersects_rect?($r, $r)",
                         "RuntimeError: intersects_rect? (with an \"s\") has been deprecated.\n"
                         "Use intersect_rect? instead (remove the \"s\").\n"
                         "\n"
                         "* NOTE:\n"
                         "Ruby's naming convention is to *never* include the \"s\" for\n"
                         "interrogative method names (methods that end with a ?). It\n"
                         "doesn't sound grammatically correct, but that has been the\n"
                         "rule for a long time (and why intersects_rect? has been deprecated).\n"
                         "\n"},
                    });
    // The instance form must raise the same text as the module function. Comparing the two
    // results, class name included, saves writing the long message out a second time.
    EXPECT_EQ(vm.eval("$r.intersects_rect?($r)"), vm.eval("G.intersects_rect?($r, $r)"));
}

// Lines ------------------------------------------------------------------------

TEST(GeometryModule, Lines)
{
    RubyVm vm;
    setup(vm);
    // Used both as Ruby source inside the cases and as the inspected Hash inside the expected
    // messages. That works because the rocket form is what inspect prints and is valid Ruby as
    // well, so spacing and key order must stay exactly as inspect gives them.
    std::string zero = "{:x=>3, :y=>3, :x2=>3, :y2=>3}";
    // The inner text, raised for a line whose ends coincide. The wrapper around line_slope then
    // puts its own heading in front and one more line break behind, which is why the case below
    // adds "\n" after it.
    std::string zero_length = "* ERROR: ~Geometry::line_slope~\n"
                              "  I was given a line with zero length and can't compute its slope:\n"
                              "  " + zero + "\n";
    // Runs downwards, from y 10 to y 0, so its slope is -Infinity and a replacement of 1000 comes
    // back as -1000. The same line with its ends swapped would give the positive values.
    std::string vertical = "{:x=>0, :y=>10, :x2=>0, :y2=>0}";
    // Negating nil is what fails when line_y_intercept meets a downward vertical line with no
    // replacement: the sign is put on a replacement that is nil. Taking the message from the VM
    // keeps the interpreter's wording out of the expected text.
    std::string minus_nil = message_of(vm, "-nil");
    // A line thinner than the minimum grows evenly about itself: height 4 at y 10 starts at 10 - 4
    // / 2 = 8.0. The intercept is y - slope * x, so 2 - 0.5 * 2 = 1.0, and with 10 standing in for
    // infinity 2 - 10 * 2 = -18. An explicit replacement beats the Hash's own entry, and a slope
    // that is infinite because 1e309 overflows is replaced too, though that line is not vertical.
    // The rise and run are compared with 3 * 0.2, since that product is not exactly 0.6.
    // line_normal gives the point on the line, not a direction.
    expect_ruby_strings(vm, {
        {"G.line_rect({x: 0, y: 10, x2: 100, y2: 10}, min_h: 4)", "{:x=>0, :y=>8.0, :w=>100, :h=>4}"},
        {"G.line_rect({x: 10, y: 0, x2: 10, y2: 100}, min_w: 3)", "{:x=>8.5, :y=>0, :w=>3, :h=>100}"},
        // Ends in either order.
        {"G.line_rect({x: 100, y: 30, x2: 0, y2: 10})", "{:x=>0, :y=>10, :w=>100, :h=>20}"},
        {"G.line_to_rect({x: 100, y: 30, x2: 0, y2: 10})", "{:x=>0, :y=>10, :w=>100, :h=>20}"},
        {"G.line_rect({x: 0, y: 10, x2: 100, y2: 10}, min_w: -1)",
         "RuntimeError: * ERROR: ~Geometry::line_rect~\n"
         "  ~min_w~ and ~min_h~ must be greater than min\n"
         "  line:  {:x=>0, :y=>10, :x2=>100, :y2=>10}\n"
         "  min_w: -1\n"
         "  min_h: 0\n"},
        {"G.line_slope({x: 0, y: 0, x2: 2, y2: 1})", "0.5"},
        {"G.line_slope({x: 0, y: 5, x2: 2, y2: 5})", "0"},
        // Vertical: infinite, or the replacement, with the direction's sign.
        {"G.line_slope(" + vertical + ")", "-Infinity"},
        {"G.line_slope({x: 0, y: 0, x2: 0, y2: 10})", "Infinity"},
        {"G.line_slope(" + vertical + ", replace_infinity: 1000)", "-1000"},
        {"G.line_slope({x: 0, y: 0, x2: 0, y2: 10}, replace_infinity: 1000)", "1000"},
        // With none given (nil), the Hash's own replace_infinity entry.
        {"G.line_slope({x: 0, y: 10, x2: 0, y2: 0, replace_infinity: 1000}, replace_infinity: nil)", "-1000"},
        {"G.line_slope({x: 0, y: 10, x2: 0, y2: 0, replace_infinity: 1000}, replace_infinity: 5)", "-5"},
        {"G.line_slope({x: 0, y: 0, x2: 1, y2: 1e309})", "Infinity"},
        {"G.line_slope({x: 0, y: 0, x2: 1, y2: 1e309}, replace_infinity: 9)", "9"},
        {"G.line_slope(" + zero + ")",
         "RuntimeError: * ERROR:\nGeometry::line_slope for v1 " + zero + " replace_infinity: Infinity.\n" +
             zero_length + "\n"},
        {"G.line_y_intercept({x: 2, y: 2, x2: 4, y2: 3})", "1.0"},
        {"G.line_y_intercept({x: 2, y: 2, x2: 2, y2: 3}, replace_infinity: 10)", "-18"},
        // A vertical line without a replacement: the hint.
        {"G.line_y_intercept({x: 2, y: 3, x2: 2, y2: 2})",
         "RuntimeError: * ERROR: ~Geometry::line_y_intercept~\n"
         "The following exception was thrown for line: {:x=>2, :y=>3, :x2=>2, :y2=>2}\n"
         "* ERROR:\nGeometry::line_slope for v1 {:x=>2, :y=>3, :x2=>2, :y2=>2} replace_infinity: .\n" +
             minus_nil + "\n\n\nConsider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"},
        {"G.angle_between_lines({x: 0, y: 0, x2: 1, y2: 1}, {x: 0, y: 0, x2: 1, y2: 0}).round(9)", "45.0"},
        {"G.line_rise_run({x: 0, y: 0, x2: 3, y2: 4}) == {x: 3 * 0.2, y: 4 * 0.2}", "true"},
        {"G.line_rise_run({x: 1, y: 1, x2: 1, y2: 1})", "{:x=>0, :y=>0}"},
        {"G.line_angle({x: 0, y: 0, x2: 0, y2: 10})", "90"},
        {"G.line_angle({x: 0, y: 10, x2: 0, y2: 0})", "270"},
        {"G.line_angle({x: 0, y: 0, x2: 10, y2: 10}).round(9)", "45.0"},
        {"[G.line_horizontal?({x: 0, y: 0, x2: 10, y2: 0}), G.line_horizontal?($l)]", "[true, false]"},
        {"[G.line_vertical?({x: 0, y: 0, x2: 0, y2: 10}), G.line_vertical?({x: 0, y: 10, x2: 0, y2: 0}), "
         "G.line_vertical?($l)]",
         "[true, true, false]"},
        {"G.line_center_point({x: 0, y: 0, x2: 5, y2: 10})", "{:x=>2.5, :y=>5.0}"},
        {"G.line_length({x: 0, y: 0, x2: 3, y2: 4})", "5.0"},
        {"G.line_vec2({x: 1, y: 1, x2: 3, y2: 4})", "{:x=>2, :y=>3}"},
        {"G.line_to_vec2({x: 1, y: 1, x2: 3, y2: 4})", "{:x=>2, :y=>3}"},
        {"G.line_normal({x: 0, y: 0, x2: 10, y2: 0}, {x: 3, y: 7})", "{:x=>3.0, :y=>0.0}"},
        {"G.line_normal({x: 1, y: 2, x2: 10, y2: 2})", "{:x=>1.0, :y=>2.0}"},
        {"G.shift_line({x: 0, y: 0, x2: 10, y2: 10, r: 255}, 5, -5)", "{:x=>5, :y=>-5, :x2=>15, :y2=>5, :r=>255}"},
        {"l = [0, 0, 10, 10, 255]; [G.shift_line(l, 5, -5), l]", "[[5, -5, 15, 5, 255], [0, 0, 10, 10, 255]]"},
        {"G.shift_line(5, 1, 1)", "RuntimeError: shift_line for 5 is not supported."},
        // The point seen from the line's left end.
        {"G.ray_test({x: 5, y: 5}, $l)", ":on"},
        {"G.ray_test({x: 0, y: 5}, $l)", ":left"},
        {"G.ray_test({x: 5, y: 0}, $l)", ":right"},
        {"G.ray_test({x: 0, y: 5}, {x: 10, y: 10, x2: 0, y2: 0})", ":left"},
        {"G.ray_test({x: 0, y: 0}, {x: 0, y: 10, x2: 10, y2: 0})", ":left"},
        {"G.ray_test({x: 10, y: 10}, {x: 0, y: 10, x2: 10, y2: 0})", ":right"},
        // Parallel lines never cross; the division gives a Float.
        {"G.ray_intersect($l, {x: 0, y: 1, x2: 10, y2: 11})", "nil"},
        {"G.ray_intersect($l, {x: 0, y: 10, x2: 10, y2: 0})", "{:x=>5.0, :y=>5.0}"},
        {"G.line_intersect($l, {x: 0, y: 10, x2: 10, y2: 0})", "{:x=>5.0, :y=>5.0}"},
        // Segments that would meet only when extended.
        {"G.ray_intersect({x: 0, y: 0, x2: 1, y2: 1}, {x: 10, y: 0, x2: 9, y2: 1})", "{:x=>5.0, :y=>5.0}"},
        {"G.line_intersect({x: 0, y: 0, x2: 1, y2: 1}, {x: 10, y: 0, x2: 9, y2: 1})", "nil"},
        {"G.line_intersect($l, {x: 0, y: 1, x2: 10, y2: 11})", "nil"},
    });
}

// Circles and shapes -----------------------------------------------------------

TEST(GeometryModule, CirclesAndShapes)
{
    RubyVm vm;
    setup(vm);
    // The circle in a rect has half its shorter side as radius. The 10 by 10 boxes at (0, 0) and
    // (8, 8) have centres about 11.3 apart, more than 5 + 5, so they miss although they overlap.
    // Touching counts: 10 apart hits and 10.1 does not. A positive tolerance in
    // intersect_bounding_box? asks for real overlap, so shapes meeting only at (10, 10) fail with
    // 0.1, the opposite of its effect in inside_rect?. Circles have x and y like points do, so
    // :point can only be the answer when nothing more specific fits.
    expect_ruby(vm, {
                        // Rects compare the circles inscribed in them: boxes that overlap
                        // need not.
                        {"G.intersect_circle?({x: 0, y: 0, w: 10, h: 100}, {x: 0, y: 95, w: 10, h: 100})", "false"},
                        {"G.intersect_circle?({x: 0, y: 0, w: 10, h: 10}, {x: 8, y: 8, w: 10, h: 10})", "false"},
                        {"G.intersect_circle?({x: 0, y: 0, w: 10, h: 30}, {x: 9, y: 0, w: 10, h: 30})", "true"},
                        {"G.intersect_circle?({x: 0, y: 0, w: 10, h: 30}, {x: 10, y: 0, w: 10, h: 30})", "true"},
                        {"G.intersect_circle?({x: 0, y: 0, w: 10, h: 30}, {x: 10.1, y: 0, w: 10, h: 30})", "false"},
                        // Centred on the anchored rect.
                        {"G.intersect_circle?({x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5}, "
                         "{x: 14, y: 5, radius: 4})",
                         "true"},
                        {"G.intersect_circle?({x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5}, "
                         "{x: 14, y: 5, radius: 3.9})",
                         "false"},
                        {"G.rect_to_circle({x: 0, y: 0, w: 10, h: 30})", "{:x=>5.0, :y=>15.0, :radius=>5.0}"},
                        {"G.rect_to_circle({x: 0, y: 0, w: 30, h: 10})", "{:x=>15.0, :y=>5.0, :radius=>5.0}"},
                        {"c = {x: 1, y: 2, radius: 3}; G.rect_to_circle(c).equal?(c)", "true"},
                        {"G.__shape_type__({x: 1, y: 1, radius: 1})", ":circle"},
                        {"G.__shape_type__($l)", ":line"},
                        {"G.__shape_type__($r)", ":rect"},
                        {"G.__shape_type__($p)", ":point"},
                        {"G.__shape_type__({})", "nil"},
                        {"G.__shape_type__(Box.new(0, 0, 1, 1))", ":rect"},
                        // A circle becomes its bounding square.
                        {"G.__shape_to_rect__({x: 10, y: 20, radius: 5})", "{:x=>5, :y=>15, :w=>10, :h=>10}"},
                        {"G.__shape_to_rect__($l)", "{:x=>0, :y=>0, :w=>10, :h=>10}"},
                        {"G.__shape_to_rect__($p)", "{:x=>1, :y=>2, :w=>0, :h=>0}"},
                        {"G.__shape_to_rect__($r).equal?($r)", "true"},
                        {"G.__shape_to_rect__({x: 1})",
                         "RuntimeError: * ERROR: ~Geometry::__shape_to_rect__~\n"
                         "  The shape {:x=>1} does not have enough information to be converted to a rectangle.\n"
                         "  It must have at least one of the following:\n"
                         "  - ~x~, ~y~, ~radius~ (circle)\n"
                         "  - ~x~, ~y~, ~w~, ~h~ (rectangle)\n"
                         "  - ~x~, ~y~, ~x2~, ~y2~ (line)\n"
                         "  - ~x~, ~y~ (point)\n"},
                        {"G.intersect_bounding_box?({x: 10, y: 10, radius: 5}, {x: 14, y: 14, w: 10, h: 10})", "true"},
                        {"G.intersect_bounding_box?({x: 10, y: 10, radius: 5}, {x: 16, y: 14, w: 10, h: 10})",
                         "false"},
                        {"G.intersect_bounding_box?($l, {x: 10, y: 10, w: 5, h: 5})", "true"},
                        {"G.intersect_bounding_box?($l, {x: 10, y: 10, w: 5, h: 5}, 0.1)", "false"},
                        {"G.intersect_bounding_box?(nil, $r)", "nil"},
                        {"G.inside_bounding_box?({x: 10, y: 10}, {x: 0, y: 0, w: 20, h: 20})", "true"},
                        {"G.inside_bounding_box?({x: 10, y: 10, radius: 5}, {x: 0, y: 0, w: 20, h: 20})", "true"},
                        {"G.inside_bounding_box?({x: 10, y: 10, radius: 11}, {x: 0, y: 0, w: 20, h: 20})", "false"},
                        {"G.inside_bounding_box?($r, false)", "nil"},
                        {"G.circle_intersect_line?({x: 0, y: 5, radius: 5.0}, {x: -10, y: 0, x2: 10, y2: 0})", "true"},
                        {"G.circle_intersect_line?({x: 0, y: 5, radius: 4.9}, {x: -10, y: 0, x2: 10, y2: 0})",
                         "false"},
                        // The foot of the perpendicular off the segment: the ends decide.
                        {"G.circle_intersect_line?({x: 0, y: 0, radius: 5}, {x: 10, y: 0, x2: 20, y2: 0})", "false"},
                        {"G.circle_intersect_line?({x: 0, y: 0, radius: 10.5}, {x: 10, y: 0, x2: 20, y2: 0})",
                         "true"},
                    });
}

// Navigation -------------------------------------------------------------------

TEST(GeometryModule, NavigationOnAGridOfRects)
{
    RubyVm vm;
    setup(vm);
    // Stepping past a row's end into the neighbouring row belongs to wrap_x, while going from the
    // last row to the first belongs to wrap_y: 2 moves on to 3 even with wrap_y off, but 8 stays
    // at 8. An up_down of 1 means up, towards larger y, so 4 goes to 1. A directional vector
    // counts by its signs: x 0.5 and y -0.7 from 0 go one right and one down, to 4. In the case
    // with anchors, the second rect's centre is at 5 like the first's, while the third's is at 10,
    // in another row.
    expect_ruby(vm, {
                        {"nav(0, left_right: 1)", "1"},
                        // A row's end: the next row's leftmost; the last row's: the top row's.
                        {"nav(2, left_right: 1)", "3"},
                        {"nav(5, left_right: 1)", "6"},
                        {"nav(8, left_right: 1)", "0"},
                        {"nav(8, left_right: 1, wrap_y: false)", "8"},
                        {"nav(2, left_right: 1, wrap_y: false)", "3"},
                        {"nav(2, left_right: 1, wrap_x: false)", "2"},
                        {"nav(1, left_right: -1)", "0"},
                        {"nav(3, left_right: -1)", "2"},
                        {"nav(0, left_right: -1)", "8"},
                        {"nav(0, left_right: -1, wrap_y: false)", "0"},
                        {"nav(6, left_right: -1, wrap_y: false)", "5"},
                        // Up and down, the nearest x; wrapping to the far row.
                        {"nav(4, up_down: 1)", "1"},
                        {"nav(1, up_down: 1)", "7"},
                        {"nav(2, up_down: 1)", "8"},
                        {"nav(1, up_down: 1, wrap_y: false)", "1"},
                        {"nav(4, up_down: -1)", "7"},
                        {"nav(7, up_down: -1)", "1"},
                        {"nav(7, up_down: -1, wrap_y: false)", "7"},
                        {"nav(4)", "4"},
                        {"nav(0, directional_vector: {x: 1, y: 0})", "1"},
                        {"nav(0, directional_vector: {x: 0.5, y: -0.7})", "4"},
                        {"nav(0, directional_vector: {x: 0, y: -1})", "3"},
                        // No rect: the first of the list.
                        {"$grid.index(G.rect_navigate(rect: nil, rects: $grid, left_right: 1))", "1"},
                        {"G.rect_navigate_left_right(rect: $grid[4], rects: $grid, left_right: 0).equal?($grid[4])",
                         "true"},
                        {"G.rect_navigate_left_right(rect: $grid[4], rects: [], left_right: 1).equal?($grid[4])",
                         "true"},
                        {"G.rect_navigate_up_down(rect: $grid[4], rects: nil, up_down: 1).equal?($grid[4])", "true"},
                        {"$grid.index(G.rect_navigate_up_down(rect: $grid[4], rects: $grid, up_down: 1))", "1"},
                        // Rows are centres at the same height: anchors and sizes count.
                        {"rs = [{x: 0, y: 0, w: 10, h: 10}, {x: 50, y: 5, w: 10, h: 10, anchor_y: 0.5}, "
                         "{x: 100, y: 0, w: 10, h: 20}]; "
                         "rs.index(G.rect_navigate(rect: rs[0], rects: rs, left_right: 1, wrap_x: false))",
                         "1"},
                        // using: a Symbol sent to each element, or a callable; the result is
                        // the element itself.
                        {"hs = $grid.map { |r| Holder.new(r) }; "
                         "hs.index(G.rect_navigate(rect: hs[2], rects: hs, left_right: 1, using: :rect))",
                         "3"},
                        {"hs = $grid.map { |r| Holder.new(r) }; "
                         "hs.index(G.rect_navigate(rect: hs[8], rects: hs, left_right: 1, using: :rect, wrap_y: false))",
                         "8"},
                        {"hs = $grid.map { |r| Holder.new(r) }; "
                         "hs.index(G.rect_navigate(rect: hs[4], rects: hs, up_down: -1, using: ->(h) { h.rect }))",
                         "7"},
                    });
}

// Quad tree --------------------------------------------------------------------

TEST(GeometryModule, QuadTreeBoxesAndInsertion)
{
    RubyVm vm;
    setup(vm);
    // The rows share $t, $big, $small and $c, so they must run in this order. $big fits no quarter
    // and stays in the root. $small spans 60 to 70: it fits the top right quarter, 50 to 100, then
    // that one's bottom left, 50 to 75, and stops there because the next split at 62.5 cuts it,
    // which makes depth 3. The rect at 95 would reach 105, outside the root, so the insertion
    // returns nil and stores nothing. The box of the first list ends at the far edges, 20 + 10 =
    // 30 and 10 + 50 = 60.
    expect_ruby(vm, {
                        {"G.quadtree_bounding_box([{x: 0, y: 0, w: 10, h: 50}, {x: 20, y: 10, w: 10, h: 50}])",
                         "{:x=>0, :y=>0, :w=>30, :h=>60}"},
                        {"G.quadtree_bounding_box([{x: -5, y: 3, w: 10, h: 50}, {x: 20, y: 10, w: 10, h: 50}])",
                         "{:x=>-5, :y=>3, :w=>35, :h=>57}"},
                        {"G.quad_tree_bounding_box([])", "{:x=>0, :y=>0, :w=>0, :h=>0}"},
                        {"G.quadtree_bounding_box(nil)", "{:x=>0, :y=>0, :w=>0, :h=>0}"},
                        {"G.quadtree_create([])", "{:bounding_box=>{:x=>0, :y=>0, :w=>0, :h=>0}, :rects=>[]}"},
                        {"G.quadtree_create(nil)", "{:bounding_box=>{:x=>0, :y=>0, :w=>0, :h=>0}, :rects=>[]}"},
                        {"$big = {x: 0, y: 0, w: 100, h: 100}; $small = {x: 60, y: 60, w: 10, h: 10}; "
                         "$t = G.quadtree_create([$big, $small]); $t[:rects]",
                         "[{:x=>0, :y=>0, :w=>100, :h=>100}]"},
                        // Children's boxes, in halves that tile the parent.
                        {"[:top_left, :top_right, :bottom_left, :bottom_right].map { |k| $t[k][:bounding_box] }",
                         "[{:x=>0, :y=>50.0, :w=>50.0, :h=>50.0}, {:x=>50.0, :y=>50.0, :w=>50.0, :h=>50.0}, "
                         "{:x=>0, :y=>0, :w=>50.0, :h=>50.0}, {:x=>50.0, :y=>0, :w=>50.0, :h=>50.0}]"},
                        // The small rect went down through top_right to the node whose
                        // children it straddles.
                        {"$t[:top_right][:bottom_left][:rects].map(&:object_id) == [$small.object_id]", "true"},
                        {"$t[:top_right][:bottom_left][:bounding_box]", "{:x=>50.0, :y=>50.0, :w=>25.0, :h=>25.0}"},
                        {"$t[:top_right][:bottom_left].key?(:top_left)", "true"},
                        {"$t[:top_left].key?(:top_left)", "false"},
                        {"depth_of($t, $small)", "3"},
                        // Into the first child that contains it: a point on the centre
                        // fits all four.
                        {"$c = {x: 50, y: 50, w: 0, h: 0}; G.quadtree_insert_rect($t, $c); "
                         "[depth_of($t[:top_left], $c).nil?, depth_of($t[:top_right], $c), "
                         "depth_of($t[:bottom_left], $c), depth_of($t[:bottom_right], $c)]",
                         "[false, nil, nil, nil]"},
                        {"G.quadtree_insert_rect($t, {x: 95, y: 95, w: 10, h: 10})", "nil"},
                        {"G.quad_tree_insert_rect({bounding_box: {x: 0, y: 0, w: 5, h: 5}, rects: []}, "
                         "{x: 0, y: 0, w: 3, h: 3})[:bounding_box]",
                         "{:x=>0, :y=>0, :w=>5, :h=>5}"},
                        // Odd sizes are halved exactly.
                        {"n = {bounding_box: {x: 0, y: 0, w: 5, h: 3}, rects: []}; G.quadtree_insert_rect(n, "
                         "{x: 0, y: 0, w: 0.5, h: 0.5}); n[:top_right][:bounding_box]",
                         "{:x=>2.5, :y=>1.5, :w=>2.5, :h=>1.5}"},
                        {"G.create_quad_tree([$r])[:bounding_box] == G.quad_tree_create([$r])[:bounding_box] && "
                         "G.create_quadtree([$r]) == G.quadtree_create([$r])",
                         "true"},
                    });
}

// A zero-size rect fits a child at every level; the descent stops at 32.
TEST(GeometryModule, QuadTreeInsertionStopsAtThirtyTwoLevels)
{
    RubyVm vm;
    setup(vm);
    // Halving a box never separates a point from itself, so without a limit the insertion would
    // recurse without end. As depth_of counts the root as 1, a result of 32 means 31 steps down.
    // The fifty equal points all end in the same deepest node, and the search from (2, 2) to (4,
    // 4) has to walk that far: 50 points and the 10 by 10 rect make 51.
    expect_ruby(vm, {
                        {"$z = {x: 5, y: 5, w: 0, h: 0}; $zt = G.quadtree_create([{x: 0, y: 0, w: 10, h: 10}, $z]); "
                         "depth_of($zt, $z)",
                         "32"},
                        {"$many = Array.new(50) { {x: 3, y: 3, w: 0, h: 0} }; "
                         "$mt = G.quadtree_create($many + [{x: 0, y: 0, w: 10, h: 10}]); "
                         "$many.map { |r| depth_of($mt, r) }.uniq",
                         "[32]"},
                        {"G.find_all_intersect_rect_quad_tree({x: 2, y: 2, w: 2, h: 2}, $mt, 0).size", "51"},
                    });
}

// Anchored rects at the edge of the list still fit the root box.
TEST(GeometryModule, QuadTreeKeepsAnchoredRects)
{
    RubyVm vm;
    setup(vm);
    // The first rect really starts at 0 - 10 * 0.5 = -5, so the root has to span -5 to 60, a size
    // of 65. A box made from the raw x and y would start at 0; the first rect would not fit it,
    // and the insertion would drop it without an error. The id comparison catches such a loss, and
    // the probe from -4 to -3 can only hit the shifted part.
    expect_ruby(vm, {
                        {"$ar = [{x: 0, y: 0, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5}, {x: 50, y: 50, w: 10, h: 10}]; "
                         "$at = G.quadtree_create($ar); $at[:bounding_box]",
                         "{:x=>-5.0, :y=>-5.0, :w=>65.0, :h=>65.0}"},
                        {"ids(tree_rects($at)) == ids($ar)", "true"},
                        {"G.find_intersect_rect_quad_tree({x: -4, y: -4, w: 1, h: 1}, $at).equal?($ar[0])", "true"},
                    });
}

// Trees built here, walked by the natives, find what a plain scan finds.
TEST(GeometryModule, NativeWalksOfBuiltTreesMatchAPlainScan)
{
    RubyVm vm;
    setup(vm);
    // The rows build on each other: $rs is drawn before $probes, and both advance $seed, so moving
    // or adding a call to rnd changes the data behind the rows that follow. Ids are sorted because
    // a walk of the tree meets the rects in another order than a scan of the list. The single
    // search may return whichever hit it finds first, so only its membership is checked. The count
    // above 30 keeps the comparisons from passing on empty lists alone. The last probe covers the
    // whole area, and the one before it lies far outside.
    expect_ruby(vm, {
                        {"$rs = Array.new(300) { {x: rnd(1200) - 100, y: rnd(700) - 50, w: rnd(60), h: rnd(60)} }; "
                         "$qt = G.quadtree_create($rs); ids(tree_rects($qt)) == ids($rs)",
                         "true"},
                        {"$probes = Array.new(60) { {x: rnd(1200) - 100, y: rnd(700) - 50, w: 1 + rnd(120), "
                         "h: 1 + rnd(120)} } + [{x: -500, y: -500, w: 10, h: 10}, {x: -100, y: -50, w: 2000, "
                         "h: 2000}]; $probes.size",
                         "62"},
                        {"$probes.map { |p| ids(G.find_all_intersect_rect_quad_tree(p, $qt)) == "
                         "ids(G.find_all_intersect_rect(p, $rs)) }.uniq",
                         "[true]"},
                        {"$probes.map { |p| ids(G.find_all_intersect_rect_quadtree(p, $qt, 0)) == "
                         "ids(G.find_all_intersect_rect(p, $rs, 0)) }.uniq",
                         "[true]"},
                        {"$probes.map { |p| f = G.find_intersect_rect_quad_tree(p, $qt); "
                         "all = G.find_all_intersect_rect(p, $rs); f.nil? ? all.empty? : all.any? { |r| r.equal?(f) } }"
                         ".uniq",
                         "[true]"},
                        {"$probes.count { |p| !G.find_all_intersect_rect(p, $rs).empty? } > 30", "true"},
                        {"G.find_all_intersect_rect_quad_tree($probes[-1], $qt).size", "300"},
                        {"G.find_all_intersect_rect_quad_tree($probes[-2], $qt)", "[]"},
                    });
}

// Wrapped errors ---------------------------------------------------------------

// Each wrapper re-raises the class of what its body raised, with its own text
// ahead of the caught one.
TEST(GeometryModule, WrappedErrorsKeepTheClassAndNameTheArguments)
{
    RubyVm vm;
    setup(vm);
    // $o raises from respond_to? whatever it is asked, which makes rect? fail inside its own body.
    // Its to_s gives a fixed O, because the default text holds an object id that no expected
    // message could match.
    ASSERT_EQ(vm.eval("$v = {x: 3, y: 4}; $o = Object.new; "
                      "def $o.respond_to?(*) raise 'boom' end; def $o.to_s; 'O'; end; nil"),
              "nil");
    // The inspected forms of the prelude's $p, $r and $l, and of $v just above, as the wrappers
    // put them into their texts. They must change together with those globals.
    const std::string p = "{:x=>1, :y=>2}";
    const std::string r = "{:x=>0, :y=>0, :w=>10, :h=>10}";
    const std::string l = "{:x=>0, :y=>0, :x2=>10, :y2=>10}";
    const std::string v = "{:x=>3, :y=>4}";
    // The interpreter's own messages are asked from the same VM, so the table pins only the text
    // that the wrappers add. Which one a case expects also tells how far the body got: nx means
    // that reading x failed first, ny that y was read first.
    const std::string nx = message_of(vm, "nil.x");
    const std::string ny = message_of(vm, "nil.y");
    const std::string nx2 = message_of(vm, "nil.x2");
    const std::string nmul = message_of(vm, "nil * 2");
    // Taken from the inner function that inside_rect? calls, with the arguments of the case below.
    // The missing x then fails in the same arithmetic, and the message matches whatever the VM
    // calls that operation.
    const std::string nminus = message_of(vm, "G.__inside_rect__?({y: 0}, $r)");
    const std::string nradius = message_of(vm, "nil.radius");
    const std::string nshift = message_of(vm, "nil.shift_rect(0, 0)");
    // A nil argument interpolates as an empty string, which leaves the two spaces after v1. This
    // text appears on its own for line_slope and again, one layer further in, for line_angle,
    // line_horizontal? and line_vertical?.
    const std::string slope_nil = "* ERROR:\nGeometry::line_slope for v1  replace_infinity: Infinity.\n" + nx + "\n";
    // Raised by the conversion itself, not by a wrapper: 5 has none of the listed coordinates.
    // Both bounding box tests convert their arguments through it, so the text sits inside theirs
    // with one more line break.
    const std::string shape_5 = "* ERROR: ~Geometry::__shape_to_rect__~\n"
                                "  The shape 5 does not have enough information to be converted to a rectangle.\n"
                                "  It must have at least one of the following:\n"
                                "  - ~x~, ~y~, ~radius~ (circle)\n"
                                "  - ~x~, ~y~, ~w~, ~h~ (rectangle)\n"
                                "  - ~x~, ~y~, ~x2~, ~y2~ (line)\n"
                                "  - ~x~, ~y~ (point)\n";
    // The text of rect_to_circle for something that is neither circle nor rect. It is expected
    // once directly and once wrapped by intersect_circle?, which turns its arguments into circles
    // first.
    const std::string rtc_5 =
        "* ERROR:\nGeometry::rect_to_circle for rect 5.\n"
        "Parameter provided returned false for both Geometry::circle? and Geometry::rect?.\n\n"
        "Make sure the parameter adheres to one of the following:\n"
        "- A ~Hash~ with ~x~, ~y~, and ~radius~ (or an object that responds to ~x~, ~y~, and ~radius~).\n"
        "- A ~Hash~ with ~x~, ~y~, ~w~, ~h~, ~anchor_x~, and ~anchor_y~ (or an object that responds to ~x~, ~y~, "
        "~w~, ~h~, ~anchor_x~, and ~anchor_y~).\n"
        "  If the parameter is a ~Hash~, ~anchor_x~ and ~anchor_y~ are optional and default to ~0~.\n";
    // Expected alone and inside line_intersect, which calls ray_intersect before it looks at the
    // segments. The outer text therefore has its own note first, then this one whole, then a
    // further line break.
    const std::string ray_nil = "* ERROR:\nGeometry::ray_intersect for line_one , line_two " + l + ".\n" + nx + "\n";
    // The ".\n" after the caught message belongs to this wrapper; most others end with a bare
    // "\n", and a few add nothing. vec2_normalize needs the length first, so this text turns up
    // inside its own.
    const std::string magnitude_nil = "* ERROR:\nGeometry::vec2_magnitude for v .\n" + nx + ".\n";
    // The message is about y because angle reads y before x. angle_to passes its arguments
    // straight on and contains this text unchanged, while angle_from swaps them, so its inner text
    // names $p as the start and an empty end.
    const std::string angle_nil_p = ":angle failed for start_point:  end_point: " + p + ".\n" + ny;
    // The key is there but its value is nil, so the scaling reaches the multiplication and fails
    // on nil * 2, not on a missing method called w.
    const std::string no_w = "{:x=>0, :y=>0, :w=>nil, :h=>1}";
    // scale_rect turns its single percentage and anchor into four keywords, so all four show a
    // value here. The direct call with only percentage_x leaves the other three blank in its text.
    const std::string extended_no_w = ":scale_rect_extended failed for rect: " + no_w +
                                      " percentage_x: 2 percentage_y: 2 anchors_x: 0.5 anchor_y: 0.5.\n" + nmul;
    // Each layer puts its heading in front and its ending behind, so the line breaks at the end
    // show how deep the failure lay: line_horizontal? wraps line_angle, which wraps line_slope.
    // Names in the texts are those of the function that did the work, so rect_normalize reports
    // rect_props, line_to_vec2 reports line_vec2 and vec2_sub reports vec2_subtract. A blank
    // radius in point_inside_circle? means that reading it was what failed. A wrong argument count
    // gets no heading, only Ruby's own message.
    expect_ruby_strings(vm, {
        {"G.distance(nil, $p)", "NoMethodError: :distance failed for point_one:  point_two " + p + ".\n" + nx},
        {"G.distance_squared(nil, $p)",
         "NoMethodError: * ERROR:\nGeometry::distance_squared for p1  and p2 " + p + ".\n" + nx + ".\n"},
        {"G.angle(nil, $p)", "NoMethodError: " + angle_nil_p},
        {"G.angle_to(nil, $p)",
         "NoMethodError: :angle_to failed for start_point:  end_point: " + p + ".\n" + angle_nil_p},
        {"G.angle_from(nil, $p)", "NoMethodError: :angle_from failed for start_point:  end_point: " + p + ".\n" +
                                      ":angle failed for start_point: " + p + " end_point: .\n" + ny},
        // The radius in use: nil while it was still being read.
        {"G.point_inside_circle?($p, nil)",
         "NoMethodError: :point_inside_circle? failed for point: " + p + " circle_center_point:  radius: .\n" +
             nradius},
        {"G.point_inside_circle?(nil, {x: 0, y: 0, radius: 5})",
         "NoMethodError: :point_inside_circle? failed for point:  circle_center_point: {:x=>0, :y=>0, :radius=>5} "
         "radius: 5.\n" + nx},
        {"G.inside_rect?({y: 0}, $r)",
         "NoMethodError: :inside_rect? failed for inner_rect: {:y=>0} outer_rect: " + r + ".\n" + nminus},
        {"G.scale_rect(" + no_w + ", 2, 0.5)",
         "NoMethodError: :scale_rect failed for rect: " + no_w + " percentage: 2 anchors [0.5 (x), 0.5 (y)].\n" +
             extended_no_w},
        {"G.scale_rect_extended(" + no_w + ", percentage_x: 2)",
         "NoMethodError: :scale_rect_extended failed for rect: " + no_w +
             " percentage_x: 2 percentage_y:  anchors_x:  anchor_y: .\n" + nmul},
        {"G.to_square(nil, 0, 0)",
         "NoMethodError: :to_square failed for size:  x: 0 y: 0 anchor_x: 0.5 anchor_y: .\n" + message_of(vm, "nil * 0.5")},
        {"G.center_inside_rect(nil, $r)",
         "NoMethodError: * ERROR:\ncenter_inside_rect for self FWX::Geometry and other_rect " + r + ".\n" + nshift +
             ".\n"},
        {"G.center_inside_rect_x(nil, $r)",
         "NoMethodError: * ERROR:\ncenter_inside_rect_x for self FWX::Geometry and other_rect " + r + ".\n" + nshift +
             ".\n"},
        {"G.center_inside_rect_y(nil, $r)",
         "NoMethodError: * ERROR:\ncenter_inside_rect_y for self FWX::Geometry and other_rect " + r + ".\n" + nshift +
             ".\n"},
        {"G.rect_props(nil)", "NoMethodError: * ERROR:\nGeometry.rect_props for rect \n" + nx + "\n"},
        {"G.rect_normalize(nil)", "NoMethodError: * ERROR:\nGeometry.rect_props for rect \n" + nx + "\n"},
        {"G.line_slope(nil)", "NoMethodError: " + slope_nil},
        {"G.ray_intersect(nil, $l)", "NoMethodError: " + ray_nil},
        {"G.line_intersect(nil, $l)",
         "NoMethodError: * ERROR:\nGeometry::line_intersect for line_one , line_two " + l + ".\n\n** NOTE:\n"
         "As of Fenwhistle version 5.17, Geometry::line_intersect treats lines as line\n"
         "segments. If you want to treat lines as rays (infinite lines), use Geometry::ray_intersect.\n" +
             ray_nil + "\n"},
        {"G.intersect_bounding_box?(5, $r)",
         "RuntimeError: * ERROR:\nGeometry::intersect_bounding_box? for inner_shape 5, outer_shape " + r + ".\n" +
             shape_5 + "\n"},
        {"G.inside_bounding_box?(5, $r)",
         "RuntimeError: * ERROR:\nGeometry::inside_bounding_box? for inner_shape 5, outer_shape " + r + ".\n" +
             shape_5 + "\n"},
        {"G.line_angle(nil)", "NoMethodError: * ERROR:\nGeometry::line_angle for line .\n" + slope_nil + "\n"},
        {"G.line_horizontal?(nil)", "NoMethodError: * ERROR:\nGeometry::line_horizontal? for line .\n* ERROR:\n"
                                    "Geometry::line_angle for line .\n" + slope_nil + "\n\n"},
        {"G.line_vertical?(nil)", "NoMethodError: * ERROR:\nGeometry::line_vertical? for line .\n* ERROR:\n"
                                  "Geometry::line_angle for line .\n" + slope_nil + "\n\n"},
        {"G.line_vec2(nil)", "NoMethodError: * ERROR:\nGeometry::line_vec2 for line .\n" + nx2 + ".\n"},
        {"G.line_to_vec2(nil)", "NoMethodError: * ERROR:\nGeometry::line_vec2 for line .\n" + nx2 + ".\n"},
        {"G.vec2_dot_product(nil, $v)",
         "NoMethodError: * ERROR:\nGeometry::vec2_dot_product for v1  v2: " + v + ".\n" + nx + "\n"},
        {"G.vec2_add(nil, $v)", "NoMethodError: * ERROR:\nGeometry::vec2_add for v1  and v2 " + v + ".\n" + nx + "\n"},
        {"G.vec2_subtract(nil, $v)",
         "NoMethodError: * ERROR:\nGeometry::vec2_subtract for v1  and v2 " + v + ".\n" + nx + "\n"},
        {"G.vec2_sub(nil, $v)",
         "NoMethodError: * ERROR:\nGeometry::vec2_subtract for v1  and v2 " + v + ".\n" + nx + "\n"},
        {"G.vec2_angle(nil)", "NoMethodError: * ERROR:\nGeometry::vec2_angle for v .\n" + ny + "\n"},
        {"G.vec2_normalize(nil)",
         "NoMethodError: * ERROR:\nGeometry::vec2_normalize for v .\n" + magnitude_nil + "\n"},
        {"G.vec2_normal(nil)", "NoMethodError: * ERROR:\nGeometry::vec2_normal for v .\n" + ny + "\n"},
        {"G.vec2_magnitude(nil)", "NoMethodError: " + magnitude_nil},
        {"G.vec2_scale(nil, 2)", "NoMethodError: * ERROR:\nGeometry::vec2_scale for v  and scalar 2.\n" + nx + "\n"},
        {"G.circle_intersect_line?(nil, $l)",
         "NoMethodError: * ERROR:\nGeometry::circle_intersect_line? for circle  and line " + l + ".\n" + nx + "\n"},
        {"G.line_normal(nil)", "NoMethodError: * ERROR:\nGeometry::line_normal for line  and point .\n" + nx + "\n"},
        {"G.rect_to_circle(5)", "RuntimeError: " + rtc_5},
        {"G.rect?($o)", "RuntimeError: * ERROR:\nGeometry::rect? for shape O.\n\n"
                        "An object is considered a rectangle if it responds to the following methods:\n"
                        "- ~x~\n- ~y~\n- ~w~\n- ~h~\n- ~anchor_x~\n- ~anchor_y~\n\nboom\n"},
        {"G.intersect_circle?(5, $r)",
         "RuntimeError: * ERROR:\nGeometry::intersect_circle? for circle_one 5 and circle_two " + r + ".\n" + rtc_5 +
             "\n"},
        {"G.point_on_line?(nil, $l)",
         "NoMethodError: * ERROR:\nGeometry::point_on_line? for point , line " + l + ", tolerance 0.1.\n" + nx + "\n"},
        // Arguments that cannot fill the signature raise before the body runs.
        {"G.distance($p)", "ArgumentError: 'distance': wrong number of arguments (given 1, expected 2)"},
    });
}

// A wrapper re-raises the very class the body raised, custom ones included.
TEST(GeometryModule, WrappersKeepCustomExceptionClasses)
{
    RubyVm vm;
    setup(vm);
    // The rescue names OddError, so a wrapper that raised a plain RuntimeError would pass it by
    // and the case would show that error's text instead of true. The end_with? check pins the
    // caught message as the last line, behind the wrapper's own. In the second case the
    // multiplication 1 * 'a' raises the TypeError.
    expect_ruby(vm, {
                        {"class OddError < StandardError; end; class Odd; def x; raise OddError, 'odd'; end; end; "
                         "begin; G.distance(Odd.new, $p); rescue OddError => e; e.message.end_with?(\"\\nodd\"); end",
                         "true"},
                        {"begin; G.vec2_scale({x: 1, y: 2}, 'a'); rescue TypeError => e; e.class; end", "TypeError"},
                    });
}

// Loading the sources again (a hot reload of the engine's own files) wraps
// the new bodies once: no double texts, no wrapper calling itself.
TEST(GeometryModule, LoadingTheSourcesAgainWrapsOnce)
{
    RubyVm vm;
    setup(vm);
    // Taken before the sources are loaded again, as the yardstick for afterwards. distance(nil,
    // $p) suits this because its text holds both the wrapper's heading and the caught message, so
    // a second wrapping would show the heading twice.
    std::string before = vm.eval("G.distance(nil, $p)");
    for (const char *name : {"geometry.rb", "math.rb", "numeric.rb"}) {
        bool ok = false;
        // The engine's Ruby sources are read from the source tree, relative to the fixtures
        // directory. The ok flag tells a file that could not be read from an empty one, which
        // would run without complaint and test nothing.
        std::string source = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/../../whistle/" + name, &ok);
        ASSERT_TRUE(ok) << name;
        // The added line gives the script a known value and shows that it ran to its end. The line
        // break before nil is needed in case the file ends in a comment without one, which would
        // swallow the nil.
        ASSERT_EQ(vm.eval(source + "\nnil"), "nil") << name;
    }
    // Equal text means that the fresh body got one wrapper. With the old wrapper wrapped again the
    // heading would come twice, and a wrapper that took itself for the body would recurse until
    // the stack ran out.
    EXPECT_EQ(vm.eval("G.distance(nil, $p)"), before);
    // The failing call above only covers the error path. These check that a wrapped function still
    // returns its result, that the alias rect still leads to the full properties, with the centre
    // at 1 + 4 / 2 = 3.0 and 2 + 4 / 2 = 4.0, and that a tree can still be built.
    expect_ruby(vm, {
                        {"G.distance({x: 0, y: 0}, {x: 3, y: 4})", "5.0"},
                        {"G.rect({x: 1, y: 2, w: 4, h: 4})[:center]", "{:x=>3.0, :y=>4.0}"},
                        {"G.quad_tree_create([$r])[:rects].size", "1"},
                    });
}

// Deprecated to_square -----------------------------------------------------------

class GeometryToSquare : public GameDirTest {};

TEST_F(GeometryToSquare, ReturnsTheSquareAndLogsItsWarningOnce)
{
    RubyVm vm(game_.path().c_str());
    setup(vm);
    // Throws away what booting and the prelude logged, so the count below covers only the three
    // calls. Taking the entries hands the list over to the caller, who has to free it.
    log_free_entries(log_take_entries());
    // The square moves left and down by size * anchor: 100 - 10 * 0.5 = 95.0. An anchor_y left out
    // follows anchor_x, which is why a single 0 leaves both coordinates at 100; with 0 and 1 only
    // y moves, to 100 - 10 = 90. Three calls are made on purpose, so that a warning logged per
    // call would be counted as 3.
    expect_ruby(vm, {
                        {"G.to_square(10, 100, 100)", "[95.0, 95.0, 10, 10]"},
                        {"G.to_square(10, 100, 100, 0)", "[100, 100, 10, 10]"},
                        {"G.to_square(10, 100, 100, 0, 1)", "[100, 90, 10, 10]"},
                    });
    int warnings = 0;
    std::string text;
    // Taken after the calls have run, so it holds what they logged. The pointer is kept because
    // the loop moves along next, and the free below needs the head of the list.
    log_entry *list = log_take_entries();
    for (log_entry *e = list; e; e = e->next) {
        // Copied into a string of its own, as the entry's message goes away with the list while
        // the checks on the text come after that.
        std::string m = e->message;
        if (m.find("Numeric#to_square and Geometry::to_square are deprecated") != std::string::npos) {
            warnings++;
            text = m;
        }
    }
    log_free_entries(list);
    EXPECT_EQ(warnings, 1);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the text begins with this prefix. The rest is left open except for the closing marker
    // checked next; the streamed text shows the whole message on a failure.
    EXPECT_EQ(text.rfind("* WARNING: Numeric#to_square and Geometry::to_square are deprecated and will not be "
                         "replaced by another function.\n\nAn equivalent to this function would be\n\n#+begin_src\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("#+end_src"), std::string::npos) << text;
}

// The Numeric and Hash methods the module uses -----------------------------------

TEST(GeometryModule, NumericAndHashHelpers)
{
    RubyVm vm;
    setup(vm);
    // sign gives Integers for Floats too, and 0 for NaN, which is neither above nor below zero.
    // replace_infinity keeps the sign, so -Infinity becomes -1000, and nil or false means that
    // there is no replacement and leaves the infinity as it is, which line_slope relies on.
    // shift_left and shift_down subtract: 10 - 3 = 7 and 10 - 2.5 = 7.5. For the failing shift
    // only the class and the first two lines are compared. shift_rect works on a copy, as the
    // unchanged h shows, and takes a missing x or y as 0, so an empty Hash becomes (1, 2).
    expect_ruby_strings(vm, {
                        {"5.half", "2.5"},
                        {"5.0.half", "2.5"},
                        {"1.fdiv(4)", "0.25"},
                        {"1.fdiv(0)", "Infinity"},
                        {"near?(180.to_radians, Math::PI)", "true"},
                        {"near?(Math::PI.to_degrees, 180)", "true"},
                        {"near?(90.to_radians_from_degrees, Math::PI / 2)", "true"},
                        {"near?(1.to_degrees_from_radians, 180 / Math::PI)", "true"},
                        {"[3.sign, -2.sign, 0.sign, 0.5.sign, -0.5.sign, 0.0.sign, Float::NAN.sign]",
                         "[1, -1, 0, 1, -1, 0, 0]"},
                        {"Float::INFINITY.replace_infinity(1000)", "1000"},
                        {"(-Float::INFINITY).replace_infinity(1000)", "-1000"},
                        {"5.0.replace_infinity(1000)", "5.0"},
                        {"Float::INFINITY.replace_infinity(nil)", "Infinity"},
                        {"Float::INFINITY.replace_infinity(false)", "Infinity"},
                        {"10.shift_left(3)", "7"},
                        {"10.shift_down(2.5)", "7.5"},
                        {"begin; 10.shift_left(nil); rescue => e; [e.class, e.message.lines[0, 2]]; end",
                         "[NoMethodError, [\"* ERROR:\\n\", \"~Integer#shift_left~ failed.\\n\"]]"},
                        {"h = {x: 1, y: 2, w: 3}; [h.shift_rect(10, 20), h]",
                         "[{:x=>11, :y=>22, :w=>3}, {:x=>1, :y=>2, :w=>3}]"},
                        {"{}.shift_rect(1, 2)", "{:x=>1, :y=>2}"},
                    });
}

// The collision natives of FWX::Geometry in the booted VM: the overlap test
// (tolerance, anchors, the three rect forms, NaN), its errors, list
// searches with `using`, walks of hand-built Ruby quad trees, and the native
// tree behind find_collisions and each_intersect_rect, cross-checked against
// an all-pairs scan in Ruby.

#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Shared rects and helper classes. A and B touch, A and C overlap by 5.
static const char setup_rb[] =
    "G = FWX::Geometry\n"
    "$A = {x: 0, y: 0, w: 10, h: 10}\n"
    "$B = {x: 10, y: 0, w: 10, h: 10}\n"
    "$C = {x: 5, y: 0, w: 10, h: 10}\n"
    "$F = {x: 500, y: 500, w: 10, h: 10}\n"
    // Identity-hashed rects (equal Hashes would collapse into one key).
    "class Box\n"
    "  attr_accessor :x, :y, :w, :h\n"
    "  def initialize(x, y, w, h); @x = x; @y = y; @w = w; @h = h; end\n"
    "  def to_s; \"Box(#{x}, #{y}, #{w}, #{h})\"; end\n"
    "end\n"
    "class AnchoredBox < Box\n"
    "  def anchor_x; 0.5; end\n"
    "  def anchor_y; 0.5; end\n"
    "end\n"
    "class MissingAnchorBox < Box\n"
    "  def method_missing(name, *args); [:anchor_x, :anchor_y].include?(name) ? 0.5 : super; end\n"
    "  def respond_to_missing?(name, priv = false); [:anchor_x, :anchor_y].include?(name) || super; end\n"
    "end\n"
    "class Holder\n"
    "  attr_reader :rect\n"
    "  def initialize(rect); @rect = rect; end\n"
    "end\n"
    // A rect whose every read is an error: shows what is never visited.
    "class Spy\n"
    "  def x; raise 'visited'; end\n"
    "end\n"
    "class Caller\n"
    "  def call(o); o.rect; end\n"
    "end\n"
    // Deterministic random rects, and the answers of an all-pairs scan with
    // the closed test (touching counts) for the native tree to match.
    "$seed = 12345\n"
    "def rnd(n); $seed = ($seed * 1103515245 + 12345) % 2147483648; $seed % n; end\n"
    "def random_boxes(n, spread, size)\n"
    "  Array.new(n) { Box.new(rnd(spread) - 150, rnd(spread) - 250, rnd(size), rnd(size)) }\n"
    "end\n"
    "def closed_overlap?(a, b)\n"
    "  !(a.x > b.x + b.w || b.x > a.x + a.w || a.y > b.y + b.h || b.y > a.y + a.h)\n"
    "end\n"
    "def scan_colliding(list)\n"
    "  list.select { |a| list.any? { |b| !a.equal?(b) && closed_overlap?(a, b) } }\n"
    "end\n"
    "def scan_pairs(a, b)\n"
    "  r = []\n"
    "  a.each { |p| b.each { |s| r << [p.object_id, s.object_id] if !p.equal?(s) && closed_overlap?(p, s) } }\n"
    "  r\n"
    "end\n"
    "$e = FWX::OpenEntity.new\n"
    "$e.x = 0; $e.y = 0; $e.w = 10; $e.h = 10\n";

static void setup(RubyVm &vm)
{
    ASSERT_EQ(vm.eval(std::string(setup_rb) + "nil"), "nil");
}

static std::string invalid_rect(const std::string &label, const std::string &one, const std::string &two)
{
    return "ArgumentError: * ERROR: " + label + "\nI was given arguments that look invalid.\n** rect_one:\n" + one +
           "\n** rect_two:\n" + two +
           "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ "
           "all of which must return ~Numeric~ values.";
}

static std::string jagged(const std::string &name, const std::string &rect, int index, const std::string &element)
{
    return "ArgumentError: * ERROR: ~Geometry::" + name + "~\nI was given arguments that look invalid.\n** rect:\n" +
           rect + "\n** rects at index [" + std::to_string(index) + "] is invalid:\n" + element + "\n** NOTE:\n~" +
           name +
           "~ must be given a rect and a list of rects. The list of rects must be flattened/cannot be a jagged "
           "array.\n";
}

static const char label_intersect[] = "~Geometry::intersect_rect?~";
static const char label_find[] = "~Geometry::intersect_rect?~ invoked via ~Geometry::find_intersect_rect~";
static const char label_find_all[] = "~Geometry::intersect_rect?~ invoked via ~Geometry::find_all_intersect_rect~";
static const char hash_a[] = "{:x=>0, :y=>0, :w=>10, :h=>10}";
static const char hash_no_h[] = "{:x=>0, :y=>0, :w=>10}";

// Runs generated cases (the strings must outlive the RubyCase pointers).
static void expect_ruby_strings(RubyVm &vm, const std::vector<std::pair<std::string, std::string>> &cases)
{
    std::vector<RubyCase> table;
    for (const auto &c : cases) {
        table.push_back({c.first.c_str(), c.second.c_str()});
    }
    expect_ruby(vm, table);
}

TEST(Geometry, EveryNativeIsAModuleAndAnInstanceMethod)
{
    RubyVm vm;
    setup(vm);
    static const char *const names[] = {
        "intersect_rect?",
        "find_intersect_rect",
        "find_all_intersect_rect",
        "find_intersect_rect_quad_tree",
        "find_intersect_rect_quadtree",
        "find_all_intersect_rect_quad_tree",
        "find_all_intersect_rect_quadtree",
        "each_intersect_rect",
        "find_collisions",
    };
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char *n : names) {
        std::string name = n;
        cases.push_back({"G.respond_to?(:" + name + ")", "true"});
        cases.push_back({"G.instance_method(:" + name + ").owner", "FWX::Geometry"});
        cases.push_back({"$e.respond_to?(:" + name + ")", "true"});
    }
    expect_ruby_strings(vm, cases);
}

TEST(Geometry, IntersectRectTolerance)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // Touching rects meet only without tolerance.
        {"G.intersect_rect?($A, $B)", "false"},
        {"G.intersect_rect?($A, $B, 0)", "true"},
        {"G.intersect_rect?($A, $B, 0.0)", "true"},
        {"G.intersect_rect?($B, $A, 0)", "true"},
        {"G.intersect_rect?($A, $C)", "true"},
        {"G.intersect_rect?($C, $A)", "true"},
        {"G.intersect_rect?($A, $F)", "false"},
        {"G.intersect_rect?($A, $F, 0)", "false"},
        // The default 0.1 asks for more than 0.2 of overlap on each axis.
        {"G.intersect_rect?($A, {x: 9.7, y: 0, w: 10, h: 10})", "true"},
        {"G.intersect_rect?($A, {x: 9.9, y: 0, w: 10, h: 10})", "false"},
        {"G.intersect_rect?($A, {x: 0, y: 9.9, w: 10, h: 10})", "false"},
        {"G.intersect_rect?($A, {x: 0, y: -9.7, w: 10, h: 10})", "true"},
        // An overlap of 5 fails a tolerance of 3 (2 x 3 > 5) and passes 2.
        {"G.intersect_rect?($A, $C, 3)", "false"},
        {"G.intersect_rect?($A, $C, 2)", "true"},
        {"G.intersect_rect?($A, $C, 2.4)", "true"},
        {"G.intersect_rect?($A, $C, 2.6)", "false"},
        // A negative tolerance lets near misses count.
        {"G.intersect_rect?($A, {x: 11, y: 0, w: 10, h: 10}, -1)", "true"},
        {"G.intersect_rect?($A, {x: 12.5, y: 0, w: 10, h: 10}, -1)", "false"},
        // Anything but a number is the default tolerance.
        {"G.intersect_rect?($A, $B, nil)", "false"},
        {"G.intersect_rect?($A, $B, '0')", "false"},
        {"G.intersect_rect?($A, $B, :zero)", "false"},
        {"G.intersect_rect?($A, $C, '3')", "true"},
    });
}

TEST(Geometry, IntersectRectForms)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // Arrays read through their accessors (elements 0 to 3).
        {"G.intersect_rect?([0, 0, 10, 10], $C)", "true"},
        {"G.intersect_rect?($A, [10, 0, 10, 10])", "false"},
        {"G.intersect_rect?([0, 0, 10, 10], [10, 0, 10, 10], 0)", "true"},
        {"G.intersect_rect?([0.5, 0.5, 10, 10], [5, 5, 1, 1])", "true"},
        // Any object with x, y, w, h.
        {"G.intersect_rect?(Box.new(0, 0, 10, 10), Box.new(5, 0, 10, 10))", "true"},
        {"G.intersect_rect?(Box.new(0, 0, 10, 10), Box.new(10, 0, 10, 10))", "false"},
        {"G.intersect_rect?(Box.new(0, 0, 10, 10), $C)", "true"},
        {"G.intersect_rect?($e, $C)", "true"},
        // Floats and big Integers are taken in single precision.
        {"G.intersect_rect?({x: 16777217, y: 0, w: 1, h: 1}, {x: 16777216, y: 0, w: 1, h: 1}, 0)", "true"},
        {"G.intersect_rect?({x: 0.1, y: 0, w: 10, h: 10}, {x: 10.1, y: 0, w: 10, h: 10}, 0)", "true"},
        // Hash look-ups are ordinary: the default counts.
        {"G.intersect_rect?(Hash.new(3), {x: 5, y: 5, w: 1, h: 1})", "true"},
        {"G.intersect_rect?(Hash.new(3), {x: 7, y: 5, w: 1, h: 1})", "false"},
    });
}

TEST(Geometry, AnchorsShiftTheRect)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // Centred on (5, 5): spans 0..10 on both axes.
        {"c = {x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5}; "
         "[G.intersect_rect?(c, {x: -5, y: 0, w: 5, h: 10}, 0), G.intersect_rect?(c, {x: 10.5, y: 0, w: 5, h: 10}, 0), "
         "G.intersect_rect?(c, {x: 0, y: -5, w: 10, h: 5}, 0), G.intersect_rect?(c, {x: 0, y: 10.5, w: 10, h: 5}, 0)]",
         "[true, false, true, false]"},
        // Unanchored, the same rect spans 5..15.
        {"c = {x: 5, y: 5, w: 10, h: 10}; "
         "[G.intersect_rect?(c, {x: -5, y: 0, w: 5, h: 10}, 0), G.intersect_rect?(c, {x: 10.5, y: 0, w: 5, h: 10}, 0)]",
         "[false, true]"},
        // Rect two's anchors count as well; anchors only shift, never resize.
        {"G.intersect_rect?({x: -5, y: 0, w: 5, h: 10}, {x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5}, 0)",
         "true"},
        {"G.intersect_rect?({x: 10, y: 0, w: 10, h: 10, anchor_x: 1}, {x: 0, y: 0, w: 0.5, h: 10}, 0)", "true"},
        {"G.intersect_rect?({x: 10, y: 0, w: 10, h: 10, anchor_x: 1}, {x: 10.5, y: 0, w: 1, h: 10}, 0)", "false"},
        // Non-numeric anchors count as 0 and are no error.
        {"G.intersect_rect?({x: 5, y: 5, w: 10, h: 10, anchor_x: 'a', anchor_y: nil}, {x: 10.5, y: 5, w: 5, h: 5}, 0)",
         "true"},
        // Objects: anchor methods count when the class has them...
        {"G.intersect_rect?(AnchoredBox.new(5, 5, 10, 10), {x: -5, y: 0, w: 5, h: 10}, 0)", "true"},
        {"b = Box.new(5, 5, 10, 10); def b.anchor_x; 0.5; end; G.intersect_rect?(b, {x: -5, y: 5, w: 5, h: 10}, 0)",
         "true"},
        // ...and method_missing is not asked.
        {"G.intersect_rect?(MissingAnchorBox.new(5, 5, 10, 10), {x: -5, y: 0, w: 5, h: 10}, 0)", "false"},
        // A sprite Array answers anchor_x and anchor_y.
        {"s = [5, 5, 10, 10, 'p']; s.mark_as_sprite!; s.anchor_x = 0.5; s.anchor_y = 0.5; "
         "G.intersect_rect?(s, {x: -5, y: 0, w: 5, h: 10}, 0)",
         "true"},
    });
}

TEST(Geometry, NanNeverMakesTheTestFalse)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        {"G.intersect_rect?({x: Float::NAN, y: 500, w: 10, h: 10}, $F)", "true"},
        {"G.intersect_rect?($F, {x: 505, y: Float::NAN, w: 10, h: 10})", "true"},
        // The other axis still decides.
        {"G.intersect_rect?($F, {x: 0, y: Float::NAN, w: 10, h: 10})", "false"},
        {"G.intersect_rect?($A, $F, Float::NAN)", "true"},
        {"G.intersect_rect?($A, {x: 0, y: 0, w: 10, h: 10, anchor_x: Float::NAN})", "true"},
        // Infinity is an ordinary number.
        {"G.intersect_rect?({x: -Float::INFINITY, y: 0, w: 10, h: 10}, $A)", "false"},
    });
}

TEST(Geometry, InstanceForms)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // intersect_rect? tests its receiver as rect one.
        {"$e.intersect_rect?($C)", "true"},
        {"$e.intersect_rect?($B)", "false"},
        {"$e.intersect_rect?($B, 0)", "true"},
        {"$e.intersect_rect?($F, 0)", "false"},
        {"$e.intersect_rect?", "ArgumentError: wrong number of arguments (given 0, expected 1..2)"},
        {"G.intersect_rect?($A)", "ArgumentError: wrong number of arguments (given 1, expected 2..3)"},
        // An array rect answers through its primitive marking.
        {"[0, 0, 10, 10].intersect_rect?($C)", "true"},
        {"[0, 0, 10, 10].intersect_rect?($B)", "false"},
        // The others ignore their receiver.
        {"$e.find_intersect_rect($A, [$F, $C]).equal?($C)", "true"},
        {"$e.find_all_intersect_rect($F, [$A, $C])", "[]"},
        {"$e.find_collisions([$A, $C]).size", "2"},
        {"n = 0; $e.each_intersect_rect([$A], [$C]) { n += 1 }; n", "1"},
        {"$e.find_intersect_rect_quad_tree($A, {bounding_box: $A, rects: [$C]}).equal?($C)", "true"},
        {"$e.find_all_intersect_rect_quadtree($A, {bounding_box: $A, rects: [$C]})",
         "[{:x=>5, :y=>0, :w=>10, :h=>10}]"},
    });
}

TEST(Geometry, InvalidRects)
{
    RubyVm vm;
    setup(vm);
    expect_ruby_strings(
        vm, {
                // Both rects' texts, in order.
                {"G.intersect_rect?({x: 0, y: 0, w: 10}, $A)", invalid_rect(label_intersect, hash_no_h, hash_a)},
                {"G.intersect_rect?($A, {x: 0, y: 0, w: 10})", invalid_rect(label_intersect, hash_a, hash_no_h)},
                {"G.intersect_rect?({x: '0', y: 0, w: 10, h: 10}, $A)",
                 invalid_rect(label_intersect, "{:x=>\"0\", :y=>0, :w=>10, :h=>10}", hash_a)},
                {"G.intersect_rect?({}, $A)", invalid_rect(label_intersect, "{}", hash_a)},
                {"G.intersect_rect?(Box.new(0, nil, 1, 1), $A)",
                 invalid_rect(label_intersect, "Box(0, , 1, 1)", hash_a)},
                // The receiver of the instance form is rect one.
                {"begin; $e.intersect_rect?({x: 0, y: 0, w: 10}); rescue ArgumentError => x; "
                 "x.message.start_with?(\"* ERROR: ~Geometry::intersect_rect?~\\nI was given arguments that look "
                 "invalid.\\n** rect_one:\\n#{$e}\\n** rect_two:\\n{:x=>0, :y=>0, :w=>10}\\n\"); end",
                 "true"},
                // Arrays that cannot be rects, refused before any accessor runs.
                {"G.intersect_rect?(['a', 0, 10, 10], $A)",
                 invalid_rect(label_intersect, "[\"a\", 0, 10, 10]", hash_a)},
                {"a = ['a', 0, 10, 10]; def a.x; raise 'accessor called'; end; G.intersect_rect?(a, $A)",
                 invalid_rect(label_intersect, "[\"a\", 0, 10, 10]", hash_a)},
                {"a = ['a', 0, 10, 10]; (G.intersect_rect?(a, $A) rescue nil); a.is_a?(FWX::Primitive::Point)",
                 "false"},
                {"G.intersect_rect?([], $A)", invalid_rect(label_intersect, "[]", hash_a)},
                {"G.intersect_rect?($A, [nil, 0, 1, 1])", invalid_rect(label_intersect, hash_a, "[nil, 0, 1, 1]")},
                {"G.intersect_rect?([0, nil, 10, 10], $A)", invalid_rect(label_intersect, "[0, nil, 10, 10]", hash_a)},
                // The array accessors give 0 for a missing w or h.
                {"G.intersect_rect?([0, 5, 10, nil], $A, 0)", "true"},
                // The labels of the searches.
                {"G.find_intersect_rect({x: 0, y: 0, w: 10}, [nil, $A])", invalid_rect(label_find, hash_no_h, hash_a)},
                {"G.find_all_intersect_rect($A, [$C, {x: 0, y: 0, w: 10}])",
                 invalid_rect(label_find_all, hash_a, hash_no_h)},
                // A method missing on the rect is the plain object's missing-method error.
                {"begin; G.intersect_rect?(Object.new, $A); rescue => e; [e.class, e.message.lines[1][0, 19]]; end",
                 "[NoMethodError, \"Undefined method x \"]"},
            });
}

TEST(Geometry, JaggedLists)
{
    RubyVm vm;
    setup(vm);
    expect_ruby_strings(
        vm, {
                {"G.find_intersect_rect($A, [nil, []])", jagged("find_intersect_rect", hash_a, 1, "[]")},
                {"G.find_all_intersect_rect($A, [nil, []])", jagged("find_all_intersect_rect", hash_a, 1, "[]")},
                {"G.find_intersect_rect($A, [$F, ['a', 1]])", jagged("find_intersect_rect", hash_a, 1, "[\"a\", 1]")},
                {"G.find_intersect_rect($A, [[[0, 0, 1, 1]]])",
                 jagged("find_intersect_rect", hash_a, 0, "[[0, 0, 1, 1]]")},
                // A hit before the bad element returns first.
                {"G.find_intersect_rect($A, [$C, []]).equal?($C)", "true"},
            });
    // The element is named after `using`, the rect before it (its own to_s).
    EXPECT_EQ(vm.eval("begin; G.find_intersect_rect(Holder.new($A), [Holder.new([])], using: :rect); "
                      "rescue ArgumentError => e; [e.message.include?(\"** rect:\\n#<Holder:\"), "
                      "e.message.include?(\"index [0] is invalid:\\n[]\\n\")]; end"),
              "[true, true]");
}

TEST(Geometry, EachIntersectRectNeedsABlock)
{
    RubyVm vm;
    setup(vm);
    const std::string msg = "ArgumentError: * ERROR: ~Geometry::each_intersect_rect~\nThis function requires an "
                            "implicit block to be provided (the block is invoked for each intersection found).";
    expect_ruby_strings(vm, {
                                {"G.each_intersect_rect([$A], [$C])", msg},
                                {"G.each_intersect_rect([], [])", msg},
                                {"G.each_intersect_rect(nil, nil)", msg},
                                {"$e.each_intersect_rect([], [], 1, using: :rect)", msg},
                            });
}

TEST(Geometry, FindIntersectRect)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // The rect itself can be found; find_all never returns it.
        {"G.find_intersect_rect($A, [$A, $C]).equal?($A)", "true"},
        {"r = G.find_all_intersect_rect($A, [$A, $C]); [r.size, r[0].equal?($C)]", "[1, true]"},
        {"G.find_intersect_rect($A, [$B, $F])", "nil"},
        {"G.find_intersect_rect($A, [$B, $F], 0).equal?($B)", "true"},
        {"G.find_all_intersect_rect($A, [$B, $C, $F], 0) == [$B, $C]", "true"},
        // Equal but not identical is not the rect itself.
        {"G.find_all_intersect_rect($A, [$A.dup]) == [$A]", "true"},
        // In list order.
        {"G.find_intersect_rect($A, [$F, $C, [0, 0, 1, 1]]).equal?($C)", "true"},
        {"G.find_all_intersect_rect($A, [[1, 1, 1, 1], $F, $C]).map(&:x)", "[1, 5]"},
        // A lone rect is a list of one.
        {"G.find_intersect_rect($A, $C).equal?($C)", "true"},
        {"G.find_intersect_rect($A, $A).equal?($A)", "true"},
        {"G.find_intersect_rect($A, $B)", "nil"},
        {"G.find_all_intersect_rect($A, $C) == [$C]", "true"},
        {"G.find_all_intersect_rect($A, $A)", "[]"},
        {"G.find_intersect_rect($A, Box.new(1, 1, 1, 1)).class", "Box"},
        // nil rect, nil list, empty list, nil elements.
        {"G.find_intersect_rect(nil, [$A])", "nil"},
        {"G.find_all_intersect_rect(nil, [$A])", "[]"},
        {"G.find_intersect_rect($A, nil)", "nil"},
        {"G.find_all_intersect_rect($A, nil)", "[]"},
        {"G.find_intersect_rect($A, [])", "nil"},
        {"G.find_all_intersect_rect($A, [])", "[]"},
        {"G.find_intersect_rect($A, [nil, $F, nil, $C, nil]).equal?($C)", "true"},
        {"G.find_all_intersect_rect($A, [nil, $C, nil]) == [$C]", "true"},
        // An invalid rect raises only when a test runs.
        {"G.find_intersect_rect({x: 0}, [])", "nil"},
        {"G.find_intersect_rect({x: 0}, [nil])", "nil"},
        {"G.find_intersect_rect($A, [$C], nil, nil)",
         "ArgumentError: wrong number of arguments (given 4, expected 2..3)"},
    });
    EXPECT_EQ(vm.eval("G.find_all_intersect_rect({x: 0}, [$A])"), invalid_rect(label_find_all, "{:x=>0}", hash_a));
}

TEST(Geometry, FindUsing)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // A Symbol: that method's result is the rect; the element is returned.
        {"h = Holder.new($C); G.find_intersect_rect(Holder.new($A), [Holder.new($F), h], using: :rect).equal?(h)",
         "true"},
        {"a = Holder.new($A); c = Holder.new($C); "
         "r = G.find_all_intersect_rect(a, [a, Holder.new($F), c], using: :rect); [r.size, r[0].equal?(c)]",
         "[1, true]"},
        // A lambda, and any object with call.
        {"h = Holder.new($C); G.find_intersect_rect(Holder.new($A), [h], using: ->(o) { o.rect }).equal?(h)", "true"},
        {"h = Holder.new($C); G.find_all_intersect_rect(Holder.new($A), [h], using: Caller.new)[0].equal?(h)", "true"},
        // nil from using skips the element; for the rect, nothing is tested.
        {"G.find_intersect_rect($A, [$C], using: ->(o) { o.equal?($C) ? nil : o })", "nil"},
        {"G.find_intersect_rect($A, [$C], using: ->(o) { o.equal?($A) ? nil : o })", "nil"},
        {"G.find_all_intersect_rect($A, [$C], using: ->(o) { o.equal?($A) ? nil : o })", "[]"},
        // nil is no using at all.
        {"G.find_intersect_rect($A, [$C], using: nil).equal?($C)", "true"},
        {"G.find_intersect_rect($A, [$B], 0, using: nil).equal?($B)", "true"},
        {"G.find_intersect_rect($A, [$B], 0, using: :itself).equal?($B)", "true"},
        // using is called once on the rect and once per element tested.
        {"n = 0; G.find_all_intersect_rect($A, [$A, $C, nil, $F], using: ->(o) { n += 1; o }); n", "3"},
        // Errors from using propagate.
        {"G.find_intersect_rect($A, [$C], using: ->(o) { raise 'from using' })", "RuntimeError: from using"},
        {"begin; G.find_intersect_rect(Box.new(0, 0, 1, 1), [$A], using: :no_such_method); rescue => e; "
         "[e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :no_such_method method missing on ~Box~.\\n\"]"},
        {"G.find_intersect_rect($A, [$C], other: 1)", "ArgumentError: unknown keyword: other"},
    });
}

TEST(Geometry, FindSurvivesAListChangingUnderIt)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // The list is emptied while its first element is tested: nothing past
        // the end is read.
        {"l = [$C, $F, $C]; r = G.find_all_intersect_rect($A, l, using: ->(o) { l.clear unless o.equal?($A); o }); "
         "[r.size, r[0].equal?($C), l.size]",
         "[1, true, 0]"},
        // Growing it does not extend the walk.
        {"l = [$F]; G.find_intersect_rect($A, l, using: ->(o) { l << $C unless o.equal?($A); o })", "nil"},
        // A dropped element stays alive while it is tested.
        {"l = [Box.new(1, 1, 2, 2)]; "
         "r = G.find_intersect_rect($A, l, using: ->(o) { (l.clear; GC.start) unless o.equal?($A); o }); "
         "r.to_s",
         "\"Box(1, 1, 2, 2)\""},
    });
}

// Nodes of hand-built trees; the builder of the Ruby side comes later.
static const char trees_rb[] = "def node(box, rects, kids = {}); {bounding_box: box, rects: rects}.merge(kids); end\n"
                               "$big = {x: -100, y: -100, w: 300, h: 300}\n"
                               "$C2 = {x: 6, y: 0, w: 10, h: 10}\n"
                               "$C3 = {x: 7, y: 0, w: 10, h: 10}\n"
                               "$C4 = {x: 8, y: 0, w: 10, h: 10}\n"
                               "$C5 = {x: 4, y: 0, w: 10, h: 10}\n"
                               "$leaf = node({x: 0, y: 0, w: 50, h: 50}, [$C])\n"
                               "$mid = {x: 150, y: 150, w: 10, h: 10}\n"
                               "$two_down = node($big, [], top_left: node($big, [$mid], bottom_right: $leaf))\n"
                               "nil";

TEST(Geometry, RubyQuadTreeWalks)
{
    RubyVm vm;
    setup(vm);
    ASSERT_EQ(vm.eval(trees_rb), "nil");
    expect_ruby(vm, {
        // A hit two levels down, through both names of both walks.
        {"G.find_intersect_rect_quad_tree($A, $two_down).equal?($C)", "true"},
        {"G.find_intersect_rect_quadtree($A, $two_down).equal?($C)", "true"},
        {"G.find_all_intersect_rect_quad_tree($A, $two_down) == [$C]", "true"},
        {"G.find_all_intersect_rect_quadtree($A, $two_down) == [$C]", "true"},
        {"G.find_intersect_rect_quad_tree($mid, $two_down).equal?($mid)", "true"},
        {"G.find_all_intersect_rect_quad_tree({x: 0, y: 0, w: 200, h: 200}, $two_down) == [$mid, $C]", "true"},
        // A root box that misses visits no child.
        {"t = node($F, [$A], top_left: node(Spy.new, []), bottom_right: 'not a node'); "
         "[G.find_intersect_rect_quad_tree($A, t), G.find_all_intersect_rect_quad_tree($A, t)]",
         "[nil, []]"},
        // Nor does a child box that misses.
        {"t = node($big, [], top_left: node($F, [], top_left: node(Spy.new, [])), top_right: $leaf); "
         "G.find_intersect_rect_quad_tree($A, t).equal?($C)",
         "true"},
        // A visited Spy box is read.
        {"G.find_intersect_rect_quad_tree($A, node(Spy.new, []))", "RuntimeError: visited"},
        // First: the node's rects, then top_left, top_right, bottom_left, and bottom_right last.
        {"t = node($big, [$C5], top_left: node($big, [$C]), top_right: node($big, [$C2])); "
         "G.find_intersect_rect_quad_tree($A, t).equal?($C5)",
         "true"},
        {"t = node($big, [], bottom_right: node($big, [$C4]), bottom_left: node($big, [$C3]), "
         "top_right: node($big, [$C2])); G.find_intersect_rect_quad_tree($A, t).equal?($C2)",
         "true"},
        {"t = node($big, [], bottom_right: node($big, [$C4]), bottom_left: node($big, [$C3])); "
         "G.find_intersect_rect_quad_tree($A, t).equal?($C3)",
         "true"},
        {"t = node($big, [$F], bottom_right: node($big, [$F], bottom_right: node($big, [$C4]))); "
         "G.find_intersect_rect_quad_tree($A, t).equal?($C4)",
         "true"},
        // All: the node's rects, then the four children in order.
        {"t = node($big, [$C, $F], bottom_right: node($big, [$C4]), bottom_left: node($big, [$C3]), "
         "top_right: node($big, [$C2]), top_left: node($big, [$C5])); "
         "G.find_all_intersect_rect_quad_tree($A, t).map(&:x)",
         "[5, 4, 6, 7, 8]"},
        // The rect itself is found first, never in all.
        {"t = node($big, [$A, $C]); [G.find_intersect_rect_quad_tree($A, t).equal?($A), "
         "G.find_all_intersect_rect_quad_tree($A, t) == [$C]]",
         "[true, true]"},
        // The tolerance reaches both the boxes and the rects.
        {"t = node($A, [$B]); [G.find_intersect_rect_quad_tree($A, t), "
         "G.find_intersect_rect_quad_tree($A, t, 0).equal?($B)]",
         "[nil, true]"},
        {"G.find_intersect_rect_quad_tree($A, node($B, [$A]))", "nil"},
        {"G.find_intersect_rect_quad_tree($A, node($B, [$A]), 0).equal?($A)", "true"},
        {"G.find_all_intersect_rect_quad_tree($B, node($A, [$A]), 0) == [$A]", "true"},
        // Missing children, nil rects, a lone rect as rects, nil past the end.
        {"G.find_intersect_rect_quad_tree($A, {bounding_box: $big})", "nil"},
        {"G.find_all_intersect_rect_quad_tree($A, {bounding_box: $big, rects: nil})", "[]"},
        {"G.find_intersect_rect_quad_tree($A, node($big, $C)).equal?($C)", "true"},
        {"G.find_all_intersect_rect_quad_tree($A, node($big, $C)) == [$C]", "true"},
        {"G.find_all_intersect_rect_quad_tree($A, node($big, [nil, $C, nil])) == [$C]", "true"},
        // nil rect or tree.
        {"G.find_intersect_rect_quad_tree(nil, $two_down)", "nil"},
        {"G.find_all_intersect_rect_quad_tree(nil, $two_down)", "[]"},
        {"G.find_intersect_rect_quad_tree($A, nil)", "nil"},
        {"G.find_all_intersect_rect_quad_tree($A, nil)", "[]"},
    });
}

TEST(Geometry, RubyQuadTreeErrors)
{
    RubyVm vm;
    setup(vm);
    ASSERT_EQ(vm.eval(trees_rb), "nil");
    expect_ruby_strings(
        vm, {
                // A bad box is rect one of intersect_rect?.
                {"G.find_intersect_rect_quad_tree($A, node({x: 0, y: 0, w: 10}, []))",
                 invalid_rect(label_intersect, hash_no_h, hash_a)},
                {"G.find_all_intersect_rect_quad_tree($A, node({x: 0, y: 0, w: 10}, []))",
                 invalid_rect(label_intersect, hash_no_h, hash_a)},
                {"G.find_intersect_rect_quad_tree({x: 0, y: 0, w: 10}, node($A, []))",
                 invalid_rect(label_intersect, hash_a, hash_no_h)},
                // Stored rects go through the searches.
                {"G.find_intersect_rect_quad_tree($A, node($big, [{x: 0, y: 0, w: 10}]))",
                 invalid_rect(label_find, hash_a, hash_no_h)},
                {"G.find_all_intersect_rect_quad_tree($A, node($big, [{x: 0, y: 0, w: 10}]))",
                 invalid_rect(label_find_all, hash_a, hash_no_h)},
                {"G.find_intersect_rect_quad_tree($A, node($big, [nil, []]))",
                 jagged("find_intersect_rect", hash_a, 1, "[]")},
                {"G.find_all_intersect_rect_quad_tree($A, node($big, [[]]))",
                 jagged("find_all_intersect_rect", hash_a, 0, "[]")},
                // A node that is not a Hash.
                {"G.find_intersect_rect_quad_tree($A, 'tree')", "TypeError: Quad tree node \"tree\" is not a Hash"},
                {"G.find_all_intersect_rect_quad_tree($A, node($big, [], top_right: 5))",
                 "TypeError: Quad tree node 5 is not a Hash"},
            });
}

TEST(Geometry, RubyQuadTreeWalksAreBounded)
{
    RubyVm vm;
    setup(vm);
    ASSERT_EQ(vm.eval(trees_rb), "nil");
    expect_ruby(vm, {
        // Cycles through every link end.
        {"t = node($big, [$F]); t[:top_left] = t; t[:top_right] = t; t[:bottom_left] = t; t[:bottom_right] = t; "
         "[G.find_intersect_rect_quad_tree($A, t), G.find_all_intersect_rect_quad_tree($A, t)]",
         "[nil, []]"},
        {"t = node($big, [$C]); k = node($big, [], top_left: t); t[:bottom_right] = k; "
         "[G.find_intersect_rect_quad_tree($A, t).equal?($C), G.find_all_intersect_rect_quad_tree($A, t) == [$C]]",
         "[true, true]"},
        // Deep chains: a hit at level 64 is found, one at level 65 is not.
        {"def chain(link, depth, hit); t = node($big, [hit]); (depth - 1).times { t = node($big, [], link => t) }; "
         "t; end; nil",
         "nil"},
        {"G.find_intersect_rect_quad_tree($A, chain(:top_left, 64, $C)).equal?($C)", "true"},
        {"G.find_intersect_rect_quad_tree($A, chain(:top_left, 65, $C))", "nil"},
        {"G.find_intersect_rect_quad_tree($A, chain(:bottom_right, 64, $C)).equal?($C)", "true"},
        {"G.find_intersect_rect_quad_tree($A, chain(:bottom_right, 65, $C))", "nil"},
        {"G.find_all_intersect_rect_quad_tree($A, chain(:bottom_right, 64, $C)) == [$C]", "true"},
        {"G.find_all_intersect_rect_quad_tree($A, chain(:top_left, 65, $C))", "[]"},
        // Far deeper than the native stack would allow.
        {"G.find_intersect_rect_quad_tree($A, chain(:top_right, 100_000, $C))", "nil"},
        {"G.find_all_intersect_rect_quad_tree($A, chain(:bottom_left, 100_000, $C))", "[]"},
    });
}

TEST(Geometry, FindCollisions)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        {"r = G.find_collisions([$A, $C, $F]); [r.size, r[$A].equal?($C), r[$C].equal?($A), r.key?($F)]",
         "[2, true, true, false]"},
        {"G.find_collisions([$A, $C, $F]).class", "Hash"},
        {"G.find_collisions(nil)", "{}"},
        {"G.find_collisions([])", "{}"},
        {"G.find_collisions([$F])", "{}"},
        {"G.find_collisions($A)", "{}"},
        {"G.find_collisions([nil, $A, nil, $C]).size", "2"},
        // Touching counts, with no tolerance; anchors are not read.
        {"G.find_collisions([$A, $B]).size", "2"},
        {"G.find_collisions([$A, {x: 10.5, y: 0, w: 10, h: 10}]).size", "0"},
        {"G.find_collisions([$A, {x: 15, y: 0, w: 10, h: 10, anchor_x: 1}]).size", "0"},
        // The same object twice does not collide with itself.
        {"b = Box.new(0, 0, 10, 10); G.find_collisions([b, b])", "{}"},
        {"b = Box.new(0, 0, 10, 10); c = Box.new(5, 5, 1, 1); r = G.find_collisions([b, b, c]); "
         "[r.size, r[b].equal?(c), r[c].equal?(b)]",
         "[2, true, true]"},
        // Arrays are read through their accessors.
        {"a = [0, 0, 10, 10]; c = [5, 5, 10, 10]; r = G.find_collisions([a, c, [100, 100, 1, 1]]); "
         "[r.size, r[a].equal?(c)]",
         "[2, true]"},
        // Accessors that give no number count as 0 and raise nothing.
        {"r = G.find_collisions([Box.new('a', nil, 10, 10), Box.new(0, 0, 5, 5)]); r.size", "2"},
        {"G.find_collisions([Box.new(0, 0, 10, 10), Box.new(:x, 0, 10, 10), Box.new(500, 0, 1, 1)]).size", "2"},
        // Errors from accessors propagate.
        {"G.find_collisions([$A, Spy.new])", "RuntimeError: visited"},
        {"begin; G.find_collisions([$A, Object.new]); rescue => e; [e.class, e.message.lines[1][0, 19]]; end",
         "[NoMethodError, \"Undefined method x \"]"},
        // Negative coordinates and rects far from the origin.
        {"a = Box.new(-1000, -1000, 10, 10); b = Box.new(-995, -995, 10, 10); c = Box.new(1000, 1000, 5, 5); "
         "d = Box.new(1004, 1004, 5, 5); r = G.find_collisions([a, b, c, d]); "
         "[r.size, r[a].equal?(b), r[b].equal?(a), r[c].equal?(d), r[d].equal?(c)]",
         "[4, true, true, true, true]"},
        {"a = Box.new(5000, 5000, 10, 10); b = Box.new(5005, 5005, 10, 10); r = G.find_collisions([a, b]); "
         "[r.size, r[a].equal?(b)]",
         "[2, true]"},
    });
}

TEST(Geometry, FindCollisionsOfManyCoincidentZeroSizeRects)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // Each one would descend for ever without the depth bound.
        {"l = Array.new(1000) { Box.new(5, 5, 0, 0) }; r = G.find_collisions(l); "
         "[r.size, l.all? { |o| r.key?(o) && !r[o].equal?(o) }]",
         "[1000, true]"},
        {"l = Array.new(1000) { Box.new(0, 0, 0, 0) }; G.find_collisions(l).size", "1000"},
        {"l = Array.new(300) { Box.new(Float::NAN, Float::NAN, 0, 0) }; G.find_collisions(l).size", "300"},
        // A NaN rect meets every other; a finite axis still separates.
        {"l = Array.new(100) { |i| Box.new(i, i, 0, 0) } + [Box.new(Float::NAN, Float::NAN, 1, 1)]; "
         "G.find_collisions(l).size",
         "101"},
        {"l = Array.new(100) { |i| Box.new(i, i, 0, 0) } + [Box.new(Float::NAN, 0, 1, 1)]; "
         "r = G.find_collisions(l); [r.size, r.keys.map(&:y).sort[0, 2]]",
         "[3, [0, 0]]"},
    });
}

TEST(Geometry, FindCollisionsMatchesAnAllPairsScan)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        {"ok = true; 20.times { |k| l = random_boxes(150, 400 + k * 50, 40); r = G.find_collisions(l); "
         "ok &&= r.keys.map(&:object_id).sort == scan_colliding(l).map(&:object_id).sort; "
         "ok &&= r.all? { |a, b| !a.equal?(b) && closed_overlap?(a, b) } }; ok",
         "true"},
        // Where many overlap, only that the partner overlaps is checked.
        {"l = Array.new(50) { |i| Box.new(i % 7, i % 5, 10, 10) }; r = G.find_collisions(l); "
         "[r.size, r.all? { |a, b| !a.equal?(b) && closed_overlap?(a, b) }]",
         "[50, true]"},
    });
}

TEST(Geometry, EachIntersectRect)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        // One list twice: both orders, never an object with itself.
        {"l = [$A, $C, $F]; s = []; r = G.each_intersect_rect(l, l) { |a, b| s << [a.x, b.x] }; [r, s.sort]",
         "[nil, [[0, 5], [5, 0]]]"},
        {"l = [$A, $C]; s = []; "
         "G.each_intersect_rect(l, l) { |a, b| s << [a.equal?(b).to_s, a.equal?($A) ? 'A' : 'C'] }; "
         "s.sort",
         "[[\"false\", \"A\"], [\"false\", \"C\"]]"},
        // A third argument changes nothing.
        {"l = [$A, $B]; s = []; G.each_intersect_rect(l, l, 100) { |a, b| s << [a.x, b.x] }; s.sort",
         "[[0, 10], [10, 0]]"},
        {"l = [$A, $B]; s = []; G.each_intersect_rect(l, l, -5) { |a, b| s << [a.x, b.x] }; s.sort",
         "[[0, 10], [10, 0]]"},
        // Lone rects are lists of one.
        {"s = []; G.each_intersect_rect($A, $C) { |a, b| s << [a.x, b.x] }; s", "[[0, 5]]"},
        {"s = []; G.each_intersect_rect($A, [$C, $F, $B]) { |a, b| s << b.x }; s.sort", "[5, 10]"},
        {"s = []; G.each_intersect_rect([$C, $F, $B], $A) { |a, b| s << a.x }; s", "[5, 10]"},
        // Empty lists and nil elements.
        {"G.each_intersect_rect([], [$A]) { raise 'yielded' }", "nil"},
        {"G.each_intersect_rect([$A], []) { raise 'yielded' }", "nil"},
        {"G.each_intersect_rect(nil, [$A]) { raise 'yielded' }", "nil"},
        {"s = []; G.each_intersect_rect([nil, $A], [$C, nil]) { |a, b| s << b.x }; s", "[5]"},
        // In a's order.
        {"s = []; G.each_intersect_rect([$C, $F, $A], [$A, $C]) { |a, b| s << a.x }; s", "[5, 0]"},
        // using: the pairs are the elements themselves.
        {"a = Holder.new($A); c = Holder.new($C); s = []; "
         "G.each_intersect_rect([a], [c, Holder.new($F)], using: :rect) { |p, q| s << [p.equal?(a), q.equal?(c)] }; s",
         "[[true, true]]"},
        {"a = Holder.new($A); c = Holder.new($C); s = []; "
         "G.each_intersect_rect([a, c], [a, c], using: ->(o) { o.rect }) { |p, q| s << p.rect.x }; s.sort",
         "[0, 5]"},
        {"a = Holder.new($A); s = []; G.each_intersect_rect([a], [a, Holder.new($C)], using: ->(o) { "
         "o.equal?(a) ? o.rect : nil }) { |p, q| s << q }; s",
         "[]"},
        // The block's value is ignored; break leaves with its value.
        {"l = [$A, $C]; G.each_intersect_rect(l, l) { |a, b| :ignored }", "nil"},
        {"l = [$A, $C]; G.each_intersect_rect(l, l) { |a, b| break :out }", ":out"},
        // Errors from the block, using and accessors propagate.
        {"l = [$A, $C]; G.each_intersect_rect(l, l) { raise 'from block' }", "RuntimeError: from block"},
        {"G.each_intersect_rect([$A], [$C], using: ->(o) { raise 'from using' }) { }", "RuntimeError: from using"},
        {"G.each_intersect_rect([$A], [$C, Spy.new]) { }", "RuntimeError: visited"},
        {"G.each_intersect_rect([$A], [$C], other: 1) { }", "ArgumentError: unknown keyword: other"},
        // The call still works after all of those.
        {"n = 0; G.each_intersect_rect([$A], [$C]) { n += 1 }; n", "1"},
    });
}

TEST(Geometry, EachIntersectRectMatchesAnAllPairsScan)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        {"ok = true; 10.times { |k| a = random_boxes(80, 300 + k * 40, 50); b = random_boxes(80, 300, 50) + a[0, 10]; "
         "s = []; G.each_intersect_rect(a, b) { |p, q| s << [p.object_id, q.object_id] }; "
         "ok &&= s.sort == scan_pairs(a, b).sort }; ok",
         "true"},
        // Each pair once per a element, even with coincident zero-size rects.
        {"l = Array.new(60) { Box.new(3, 3, 0, 0) }; n = 0; G.each_intersect_rect(l, l) { n += 1 }; n", "3540"},
    });
}

TEST(Geometry, ObjectsStayAliveWhileTheirListsAreDropped)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        {"a = Array.new(20) { |i| Box.new(i, 0, 10, 10) }; b = Array.new(20) { |i| Box.new(i, 5, 10, 10) }; "
         "s = []; G.each_intersect_rect(a, b) { |p, q| a.clear; b.clear; GC.start; s << p.to_s + q.to_s }; "
         "[s.size, s.uniq.size, s.all? { |t| t.start_with?('Box(') && t.include?(', 0, 10, 10)Box(') }]",
         "[310, 310, true]"},
        {"l = Array.new(50) { |i| Box.new(i, 0, 10, 10) }; "
         "G.each_intersect_rect(l, l, using: ->(o) { l.clear; GC.start; o }) { }; :survived",
         ":survived"},
        // A stored rect that cuts its node loose from the tree.
        {"class Dropper < Box; def x; $t[:rects] = nil; $t[:top_left] = nil; GC.start; super; end; end; "
         "$t = {bounding_box: {x: -100, y: -100, w: 300, h: 300}, rects: [Dropper.new(50, 50, 1, 1), "
         "Box.new(1, 1, 2, 2)], top_left: {bounding_box: {x: -100, y: -100, w: 300, h: 300}, "
         "rects: [Box.new(2, 2, 1, 1)]}}; "
         "G.find_intersect_rect_quad_tree($A, $t).to_s",
         "\"Box(1, 1, 2, 2)\""},
        {"$t = {bounding_box: {x: -100, y: -100, w: 300, h: 300}, rects: [Dropper.new(50, 50, 1, 1), "
         "Box.new(1, 1, 2, 2)], top_left: {bounding_box: {x: -100, y: -100, w: 300, h: 300}, "
         "rects: [Box.new(2, 2, 1, 1)]}}; "
         "G.find_all_intersect_rect_quad_tree($A, $t).map(&:to_s)",
         "[\"Box(1, 1, 2, 2)\"]"},
        {"l = Array.new(50) { |i| Box.new(i, 0, 10, 10) }; r = G.find_collisions(l.map { |o| o }); l = nil; "
         "GC.start; r.keys.map(&:to_s).size",
         "50"},
    });
}

TEST(Geometry, NativesServeTheVmBootedLast)
{
    RubyVm vm;
    vm.reboot();
    setup(vm);
    expect_ruby(vm, {
        {"G.intersect_rect?($A, $C)", "true"},
        {"G.find_collisions([$A, $C]).size", "2"},
        {"G.find_intersect_rect_quad_tree($A, {bounding_box: $A, rects: [$C]}).equal?($C)", "true"},
    });
}

// The vector and matrix functions of MatrixFunctions in the booted VM:
// constructors and their count errors, the mul and add folds with their
// product orders, dot, cross, distance, normalize, determinant, inverse,
// transpose, odd components and rows, collections and stack growth inside
// the natives, and the classes after a reboot. Results are single precision
// held in full-precision Floats, so they compare exactly.

#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Drives the Ruby-side matrix functions through short Ruby expressions and compares the inspected
// result, or the error's class and message, with exact text. Each test creates a RubyVm, lets
// setup define the constants, helpers and globals below, then hands expect_ruby a table of source
// and expected text. Rows of a table share that VM, so a class or method defined in one row is
// still there for later ones. The globals are shared operands too, so a row that wants to change a
// matrix works on a copy. $a and $b do not commute, which lets a swapped product order show up in
// the result.
static const char setup_rb[] =
    "M = Matrix\n"
    // The classes of a value and of its Hash entries (the rows of a matrix).
    "def cls(o)\n"
    "  o.is_a?(Hash) ? [o.class] + o.values.select { |r| r.is_a?(Hash) }.map(&:class) : o.class\n"
    "end\n"
    "class MyVec2 < Vec2; end\n"
    "class MyMat2 < Mat2; end\n"
    "$v = M.vec2(1, 1)\n"
    "$m = M.mat2(1, 2, 3, 4)\n"
    "$a = M.mat2(1, 2, 3, 4)\n"
    "$b = M.mat2(0, 1, 1, 0)\n"
    "$a3 = M.mat3(1, 2, 0, 3, 4, 0, 0, 0, 1)\n"
    "$b3 = M.mat3(0, 1, 0, 1, 0, 0, 0, 0, 1)\n"
    "$a4 = M.mat4(1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
    "$b4 = M.mat4(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
    "$m3 = M.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)\n"
    "$m4 = M.mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)\n"
    "$i3 = M.mat3(1, 0, 0, 0, 1, 0, 0, 0, 1)\n"
    "$i4 = M.mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
    "$x = M.vec3(1, 0, 0)\n"
    "$y = M.vec3(0, 1, 0)\n";

// Must run before any row that uses M, cls or a global. A failed ASSERT returns from this function
// only, so the calling test carries on and its rows fail as well.
static void setup(RubyVm &vm)
{
    // The final "nil" gives the script a fixed last value. Without it the eval would answer with
    // the value of the last assignment, $y.
    ASSERT_EQ(vm.eval(std::string(setup_rb) + "nil"), "nil");
}

// The names are pasted into Ruby source as symbols, so each must be valid after a colon, as
// normalize! is. A name added here gets its checks in the next test without further changes.
static const char *const function_names[] = {
    "vec2", "vec3",  "vec4",     "mat2",      "mat3",       "mat4",        "mul",     "add",
    "dot",  "cross", "distance", "normalize", "normalize!", "determinant", "inverse", "transpose",
};

// Builds three expressions for each of the 16 names, 48 in all, covering the call on
// MatrixFunctions itself, the instance method that an including class receives, and the call on
// Matrix.
TEST(Matrix, EveryFunctionIsAModuleMethodAndAnInstanceMethod)
{
    RubyVm vm;
    setup(vm);
    std::vector<std::string> codes;
    for (const char *n : function_names) {
        std::string name = n;
        // respond_to? ignores private methods unless told otherwise, so "true" means the function
        // can be called from outside with the module as receiver.
        codes.push_back("MatrixFunctions.respond_to?(:" + name + ")");
        // instance_method raises a NameError when the name is absent, and the owner comparison
        // rules out a method of the same name that came from another module.
        codes.push_back("MatrixFunctions.instance_method(:" + name + ").owner == MatrixFunctions");
        codes.push_back("Matrix.respond_to?(:" + name + ")");
    }
    for (const std::string &code : codes) {
        // The expressions share this one assertion, so the message has to carry the Ruby source to
        // tell which function failed.
        EXPECT_EQ(vm.eval(code), "true") << "Ruby: " << code;
    }
    // Mover is defined by the second row and used by the third, so those rows must keep their
    // order. go answers nil because a vector times a number has no product. Calling vec2 on a
    // Mover from outside also needs the instance method to be public.
    expect_ruby(vm, {
        {"Matrix.singleton_class.include?(MatrixFunctions)", "true"},
        // A class that includes the module calls them as its own methods.
        {"class Mover; include MatrixFunctions; def go; mul(vec2(1, 2), 2.0); end; end; Mover.new.go", "nil"},
        {"Mover.new.vec2(1, 2)", "{:x=>1, :y=>2}"},
        {"[Vec2, Vec3, Vec4, Mat2, Mat3, Mat4].map(&:superclass).uniq", "[Hash]"},
        {"[Vec2, Vec3, Vec4, Mat2, Mat3, Mat4].map { |c| c.instance_methods(false).sort }.uniq", "[[:*, :+]]"},
    });
}

// Constructors store arguments as they come: 1 stays an Integer, and a String or nil is accepted.
// Conversion to single precision happens in the arithmetic functions, so unconverted values in a
// result show that only a constructor ran.
TEST(Matrix, ConstructorsKeepTheirValues)
{
    RubyVm vm;
    setup(vm);
    // A Vec2 inspects like a plain Hash, so the text alone cannot prove the class; cls adds it,
    // followed by the classes of the rows. Matrix arguments fill row by row: mat2(1, 2, 3, 4) puts
    // 1 and 2 in row 0, 3 and 4 in row 1, hence [1].y is 4.
    expect_ruby(vm, {
        {"v = M.vec2(1, 2); [cls(v), v]", "[[Vec2], {:x=>1, :y=>2}]"},
        {"M.vec3(1, 2.5, 'a')", "{:x=>1, :y=>2.5, :z=>\"a\"}"},
        {"v = M.vec4(1, 2, 3, nil); [cls(v), v]", "[[Vec4], {:x=>1, :y=>2, :z=>3, :w=>nil}]"},
        {"[cls($m), $m]", "[[Mat2, Vec2, Vec2], {0=>{:x=>1, :y=>2}, 1=>{:x=>3, :y=>4}}]"},
        {"[cls($m3), $m3]",
         "[[Mat3, Vec3, Vec3, Vec3], {0=>{:x=>1, :y=>2, :z=>3}, 1=>{:x=>4, :y=>5, :z=>6}, 2=>{:x=>7, :y=>8, "
         ":z=>9}}]"},
        {"[cls($m4), $m4[3]]", "[[Mat4, Vec4, Vec4, Vec4, Vec4], {:x=>13, :y=>14, :z=>15, :w=>16}]"},
        // The hash-backed accessors read and write components.
        {"v = M.vec2(1, 2); v.y = 5; [v.x, v.y, v]", "[1, 5, {:x=>1, :y=>5}]"},
        {"M.mat2(1, 2, 3, 4)[1].y", "4"},
        {"MatrixFunctions.vec2(3, 4)", "{:x=>3, :y=>4}"},
    });
}

// A vector needs as many arguments as it has components and a matrix the square of its size, so 4,
// 9 and 16. Too few and too many raise the same ArgumentError.
TEST(Matrix, ConstructorsRefuseAWrongCount)
{
    RubyVm vm;
    setup(vm);
    // The splat takes in the whole product, so *[0] * 8 passes eight zeros, one short of a mat3.
    // In the last row y: 2 becomes the second argument, which makes the count right and stores
    // {:y=>2} as the y component.
    expect_ruby(vm, {
        {"M.vec2(1)", "ArgumentError: ~vec2~ must be given 2 arguments."},
        {"M.vec2(1, 2, 3)", "ArgumentError: ~vec2~ must be given 2 arguments."},
        {"M.vec3", "ArgumentError: ~vec3~ must be given 3 arguments."},
        {"M.vec4(1, 2, 3)", "ArgumentError: ~vec4~ must be given 4 arguments."},
        {"M.mat2(1, 2, 3)", "ArgumentError: ~mat2~ must be given 4 arguments."},
        {"M.mat3(*[0] * 8)", "ArgumentError: ~mat3~ must be given 9 arguments."},
        {"M.mat4(*[0] * 15)", "ArgumentError: ~mat4~ must be given 16 arguments."},
        // Past the short lists copied to the C stack.
        {"M.mat4(*[0] * 17)", "ArgumentError: ~mat4~ must be given 16 arguments."},
        {"M.vec2(*[0] * 40)", "ArgumentError: ~vec2~ must be given 2 arguments."},
        // A keyword argument counts as one trailing Hash.
        {"M.vec2(1, y: 2)", "{:x=>1, :y=>{:y=>2}}"},
    });
}

// With one vector or matrix, mul returns a new object of the base class whose components have been
// through single precision, and leaves the argument alone.
TEST(Matrix, MulCopiesItsFirstArgument)
{
    RubyVm vm;
    setup(vm);
    // 0.1 rounds to the nearest single-precision value and is then widened, which prints as
    // 0.10000000149011612. The rows that also return v or $m check that the source keeps its
    // Integers. Only the components of the base class are read, so an added :z disappears from the
    // copy.
    expect_ruby(vm, {
        {"r = M.mul(M.vec2(1, 2)); [cls(r), r]", "[[Vec2], {:x=>1.0, :y=>2.0}]"},
        {"M.mul(M.vec2(0.1, 0.2))", "{:x=>0.10000000149011612, :y=>0.20000000298023224}"},
        {"v = M.vec2(1, 2); r = M.mul(v); [r.equal?(v), v]", "[false, {:x=>1, :y=>2}]"},
        {"r = M.mul($m); [cls(r), r, $m]",
         "[[Mat2, Vec2, Vec2], {0=>{:x=>1.0, :y=>2.0}, 1=>{:x=>3.0, :y=>4.0}}, {0=>{:x=>1, :y=>2}, 1=>{:x=>3, "
         ":y=>4}}]"},
        {"r = M.mul($m4); [cls(r), r[2]]", "[[Mat4, Vec4, Vec4, Vec4, Vec4], {:x=>9.0, :y=>10.0, :z=>11.0, :w=>12.0}]"},
        // A subclass is copied as its base class, rows included.
        {"v = MyVec2.new; v.x = 1; v.y = 2; r = M.mul(v); [cls(r), r]", "[[Vec2], {:x=>1.0, :y=>2.0}]"},
        {"m = MyMat2.new; m[0] = MyVec2.new; m[1] = M.vec2(1, 2); cls(M.mul(m))", "[Mat2, Vec2, Vec2]"},
        // Extra keys of the argument are not copied.
        {"v = M.vec2(1, 2); v[:z] = 3; M.mul(v)", "{:x=>1.0, :y=>2.0}"},
    });
}

// A lone number or String comes back unconverted, so mul(3) is 3, while two or more numbers give a
// single-precision Float. Unlike add, mul does not skip nil: one nil among the arguments makes the
// result nil, as does a pair of kinds or sizes that has no product.
TEST(Matrix, MulOfNumbersAndNil)
{
    RubyVm vm;
    setup(vm);
    // Twenty twos give 2 to the 20th, 1048576.0, which single precision holds exactly. It also
    // takes the fold through a long argument list. The last row shows that a plain Hash with x and
    // y is not accepted as a Vec2.
    expect_ruby(vm, {
        {"M.mul(3)", "3"},
        {"M.mul(2, 3)", "6.0"},
        {"M.mul(2.5, 2)", "5.0"},
        {"M.mul(0.1, 3)", "0.30000001192092896"},
        {"M.mul(2, 3, 4)", "24.0"},
        {"M.mul(*[2] * 20)", "1048576.0"},
        {"M.mul", "nil"},
        {"M.mul(nil)", "nil"},
        {"M.mul(2, nil)", "nil"},
        {"M.mul($v, nil, $m)", "nil"},
        {"M.mul('a')", "\"a\""},
        {"M.mul('a', 2)", "nil"},
        {"M.mul(2, 'a')", "nil"},
        {"M.mul(2, $v)", "nil"},
        {"M.mul($v, 2)", "nil"},
        {"M.mul($m, $v)", "nil"},
        {"M.mul($m, 2)", "nil"},
        {"M.mul($v, M.mat3(*[1] * 9))", "nil"},
        {"M.mul($m, $m3)", "nil"},
        {"M.mul($v, M.vec3(1, 2, 3))", "nil"},
        {"M.mul($v, {x: 1, y: 2})", "nil"},
    });
}

// The order matters when matrices are combined before use. For Mat3 and Mat4, the product of two
// matrices acts on a vector like applying the first and then the second. For Mat2 it does not: (1,
// 2) through $a then $b gives (11, 5), but through mul($a, $b) it gives (4, 10).
TEST(Matrix, ProductsKeepTheirOrders)
{
    RubyVm vm;
    setup(vm);
    // $v * $m takes the dot product of each row with the vector: 1*1 + 1*2 = 3 and 1*3 + 1*4 = 7.
    // $b swaps columns when it stands on the right of $a, giving rows (2, 1) and (4, 3), and swaps
    // rows when it stands on the left, giving (3, 4) and (1, 2) in the top corner of the larger
    // matrices. Multiplying by an identity could not tell these apart.
    expect_ruby(vm, {
        // A vector times a matrix is the matrix applied to the vector.
        {"r = $v * $m; [cls(r), r]", "[[Vec2], {:x=>3.0, :y=>7.0}]"},
        {"$m * $v", "nil"},
        {"$v * 2", "nil"},
        {"M.mul(M.vec3(1, 2, 3), $m3)", "{:x=>14.0, :y=>32.0, :z=>50.0}"},
        {"M.mul(M.vec4(1, 1, 1, 1), $m4)", "{:x=>10.0, :y=>26.0, :z=>42.0, :w=>58.0}"},
        // Mat2 times Mat2: accumulator by argument.
        {"r = M.mul($a, $b); [cls(r), r]", "[[Mat2, Vec2, Vec2], {0=>{:x=>2.0, :y=>1.0}, 1=>{:x=>4.0, :y=>3.0}}]"},
        {"$a * $b == M.mul($a, $b)", "true"},
        {"[$a, $b]", "[{0=>{:x=>1, :y=>2}, 1=>{:x=>3, :y=>4}}, {0=>{:x=>0, :y=>1}, 1=>{:x=>1, :y=>0}}]"},
        {"M.mul($a, $a)", "{0=>{:x=>7.0, :y=>10.0}, 1=>{:x=>15.0, :y=>22.0}}"},
        // Mat3 and Mat4: argument by accumulator.
        {"r = M.mul($a3, $b3); [cls(r), r]",
         "[[Mat3, Vec3, Vec3, Vec3], {0=>{:x=>3.0, :y=>4.0, :z=>0.0}, 1=>{:x=>1.0, :y=>2.0, :z=>0.0}, 2=>{:x=>0.0, "
         ":y=>0.0, :z=>1.0}}]"},
        {"r = M.mul($a4, $b4); [r[0], r[1], r[3]]",
         "[{:x=>3.0, :y=>4.0, :z=>0.0, :w=>0.0}, {:x=>1.0, :y=>2.0, :z=>0.0, :w=>0.0}, {:x=>0.0, :y=>0.0, :z=>0.0, "
         ":w=>1.0}]"},
        {"M.mul($m3, $i3) == M.mul($m3)", "true"},
        // A chain applies each matrix in turn.
        {"M.mul(M.vec2(1, 2), $a, $b)", "{:x=>11.0, :y=>5.0}"},
        {"M.mul(M.vec2(1, 2), $a, $b) == M.mul(M.mul(M.vec2(1, 2), $a), $b)", "true"},
        {"M.mul(M.vec3(1, 2, 3), $a3, $b3) == M.mul(M.mul(M.vec3(1, 2, 3), $a3), $b3)", "true"},
        // Vectors of one size multiply component by component.
        {"M.mul(M.vec3(1, 2, 3), M.vec3(4, 5, 6))", "{:x=>4.0, :y=>10.0, :z=>18.0}"},
        {"M.mul(M.vec2(1, 2), M.vec2(3, 4), M.vec2(2, 2))", "{:x=>6.0, :y=>16.0}"},
        {"M.mul(MyVec2.new.merge!(x: 1, y: 1), MyMat2.new.merge!(0 => M.vec2(1, 2), 1 => M.vec2(3, 4)))",
         "{:x=>3.0, :y=>7.0}"},
    });
}

// The fold starts at the first argument that is not nil and skips later nils, so add(nil, 3) is 3,
// still an Integer. A sum starts a new object, but a lone argument is returned itself, so changing
// that result changes the caller's object.
TEST(Matrix, AddFolds)
{
    RubyVm vm;
    setup(vm);
    // A mismatch yields nil wherever it stands: add($v, $v, 'a') is nil although the first two
    // could be added. The long row returns v and w after the sum to show that neither operand was
    // written to, and compares the result with the + operator.
    expect_ruby(vm, {
        {"M.add(1, 2)", "3.0"},
        {"M.add(1, 2, 3)", "6.0"},
        {"M.add(0.1, 0.2)", "0.30000001192092896"},
        {"M.add(*[1] * 20)", "20.0"},
        {"M.add", "nil"},
        {"M.add(nil, nil)", "nil"},
        {"M.add(nil, 3)", "3"},
        {"M.add(5)", "5"},
        // The first argument is not copied.
        {"M.add($v).equal?($v)", "true"},
        {"v = M.vec2(1, 2); w = M.vec2(3, 4); r = M.add(v, nil, w); [cls(r), r, r == v + w, v, w]",
         "[[Vec2], {:x=>4.0, :y=>6.0}, true, {:x=>1, :y=>2}, {:x=>3, :y=>4}]"},
        {"M.vec4(1, 2, 3, 4) + M.vec4(1, 1, 1, 1)", "{:x=>2.0, :y=>3.0, :z=>4.0, :w=>5.0}"},
        {"r = $a + $b; [cls(r), r]", "[[Mat2, Vec2, Vec2], {0=>{:x=>1.0, :y=>3.0}, 1=>{:x=>4.0, :y=>4.0}}]"},
        {"r = $i3 + $i3; [cls(r), r[2]]", "[[Mat3, Vec3, Vec3, Vec3], {:x=>0.0, :y=>0.0, :z=>2.0}]"},
        {"cls($i4 + $i4)", "[Mat4, Vec4, Vec4, Vec4, Vec4]"},
        {"r = MyVec2.new.merge!(x: 1, y: 2) + $v; [cls(r), r]", "[[Vec2], {:x=>2.0, :y=>3.0}]"},
        {"$v + 1", "nil"},
        {"M.add(1, $v)", "nil"},
        {"M.add($v, M.vec3(1, 2, 3))", "nil"},
        {"M.add($m, $v)", "nil"},
        {"M.add($m, $m3)", "nil"},
        {"M.add($v, {x: 1, y: 1})", "nil"},
        {"M.add($v, $v, 'a')", "nil"},
    });
}

// dot and cross skip nil and hand back a lone argument itself, whatever its kind, while distance
// takes exactly two arguments and lets Ruby raise on another count. Vectors of different sizes
// give nil.
TEST(Matrix, DotCrossAndDistance)
{
    RubyVm vm;
    setup(vm);
    // dot has its number after two vectors, 1*3 + 2*4 = 11, and ignores what follows, even 'junk',
    // where add would answer nil. cross keeps folding from the left: x cross y is (0, 0, 1), and
    // that cross y is (-1, 0, 0). distance of (0, 0) and (3, 4) is the root of 9 + 16, 5.0.
    expect_ruby(vm, {
        {"M.dot(M.vec2(1, 2), M.vec2(3, 4))", "11.0"},
        {"M.dot(M.vec2(1, 2), M.vec2(3, 4), M.vec3(1, 1, 1))", "11.0"},
        {"M.dot(M.vec2(1, 2), M.vec2(3, 4), 'junk')", "11.0"},
        {"M.dot(nil, M.vec2(1, 2), nil, M.vec2(3, 4))", "11.0"},
        {"M.dot(M.vec3(1, 2, 3), M.vec3(4, 5, 6))", "32.0"},
        {"M.dot(M.vec4(1, 2, 3, 4), M.vec4(1, 1, 1, 1))", "10.0"},
        {"M.dot($v).equal?($v)", "true"},
        {"M.dot(nil, $v).equal?($v)", "true"},
        {"M.dot(7)", "7"},
        {"M.dot", "nil"},
        {"M.dot(nil)", "nil"},
        {"M.dot(M.vec2(1, 2), M.vec3(1, 2, 3))", "nil"},
        {"M.dot(1, 2)", "nil"},
        {"M.dot($m, $m)", "nil"},

        {"r = M.cross($x, $y); [cls(r), r]", "[[Vec3], {:x=>0.0, :y=>0.0, :z=>1.0}]"},
        {"M.cross($y, $x)", "{:x=>0.0, :y=>0.0, :z=>-1.0}"},
        {"M.cross($x, $y, $y)", "{:x=>-1.0, :y=>0.0, :z=>0.0}"},
        {"M.cross($x).equal?($x)", "true"},
        {"M.cross(nil, $x, nil).equal?($x)", "true"},
        {"M.cross(5)", "5"},
        {"M.cross", "nil"},
        {"M.cross(M.vec2(1, 0), M.vec2(0, 1))", "nil"},
        {"M.cross($x, 1)", "nil"},
        {"M.cross(1, $x)", "nil"},

        {"M.distance(M.vec2(0, 0), M.vec2(3, 4))", "5.0"},
        {"M.distance(M.vec3(1, 2, 3), M.vec3(4, 6, 3))", "5.0"},
        {"M.distance(M.vec4(1, 1, 1, 1), M.vec4(1, 1, 1, 3))", "2.0"},
        {"M.distance(M.vec2(0.1, 0), M.vec2(0, 0))", "0.10000000149011612"},
        {"M.distance(M.vec2(0, 0), M.vec3(3, 4, 0))", "nil"},
        {"M.distance(1, 2)", "nil"},
        {"M.distance($m, $m)", "nil"},
        {"M.distance($v)", "ArgumentError: wrong number of arguments (given 1, expected 2)"},
    });
}

// normalize builds a new vector of the base class, while normalize! writes the quotients into its
// argument and returns that same object, so the caller's Integers are replaced by Floats.
TEST(Matrix, Normalize)
{
    RubyVm vm;
    setup(vm);
    // (3, 4) has length 5, giving 0.6 and 0.8 in single precision. A zero vector yields zeros, not
    // the NaN that dividing by its length would produce. The in-place form needs a real vector
    // class, so a plain Hash gives nil, and a frozen vector raises instead of being skipped.
    expect_ruby(vm, {
        {"M.normalize(M.vec2(0, 0))", "{:x=>0.0, :y=>0.0}"},
        {"v = M.vec2(3, 4); r = M.normalize(v); [cls(r), r, v]",
         "[[Vec2], {:x=>0.6000000238418579, :y=>0.800000011920929}, {:x=>3, :y=>4}]"},
        {"M.normalize(M.vec3(0, 0, -2))", "{:x=>0.0, :y=>0.0, :z=>-1.0}"},
        {"M.normalize(M.vec4(0, 5, 0, 0))", "{:x=>0.0, :y=>1.0, :z=>0.0, :w=>0.0}"},
        {"cls(M.normalize(MyVec2.new.merge!(x: 1, y: 0)))", "[Vec2]"},
        // A NaN component is not zero.
        {"M.normalize(M.vec2(Float::NAN, 0))", "{:x=>NaN, :y=>NaN}"},
        {"M.normalize(5)", "nil"},
        {"M.normalize($m)", "nil"},
        {"M.normalize(1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},

        {"v = M.vec2(3, 4); r = M.normalize!(v); [r.equal?(v), v]",
         "[true, {:x=>0.6000000238418579, :y=>0.800000011920929}]"},
        {"v = M.vec3(0, 0, 0); M.normalize!(v); v", "{:x=>0.0, :y=>0.0, :z=>0.0}"},
        {"M.normalize!(5)", "nil"},
        {"M.normalize!({x: 3, y: 4})", "nil"},
        {"M.normalize!(M.vec2(3, 4).freeze)", "FrozenError: can't modify frozen Vec2"},
    });
}

// The three treat unsuitable arguments differently: determinant answers 0.0, inverse answers nil
// or raises for the larger matrices, and transpose builds a Mat3 from whatever it gets. A
// determinant of 0.0 therefore does not prove that the argument was a matrix.
TEST(Matrix, DeterminantInverseAndTranspose)
{
    RubyVm vm;
    setup(vm);
    // For mat2(4, 7, 2, 6) the determinant is 4*6 - 7*2 = 10, so the inverse is (6, -7) and (-2,
    // 4) divided by 10. Negating a zero off the diagonal leaves -0.0, which the text comparison
    // tells from 0.0. transpose reads rows 0 to 2 and x to z only: a Mat4 loses its last row and
    // column, and a Mat2 is padded with zeros.
    expect_ruby(vm, {
        {"M.determinant($i4)", "1.0"},
        {"M.determinant(M.mat4(0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0))", "1.0"},
        {"M.determinant(M.mat4(1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0))", "30.0"},
        // Every cofactor of row 0 counts.
        {"M.determinant(M.mat4(2, -1, 3, 4, 5, 2, -2, 1, 1, 3, 4, -5, -3, 2, 1, 2))", "801.0"},
        {"M.determinant($m4)", "0.0"},
        {"M.determinant(M.mat3(1, 2, 3, 0, 1, 4, 5, 6, 0))", "1.0"},
        {"M.determinant(M.mat3(2, 0, 0, 0, 3, 0, 0, 0, 4))", "24.0"},
        {"M.determinant($m)", "-2.0"},
        {"M.determinant(M.vec2(1, 2))", "0.0"},
        {"M.determinant(5)", "0.0"},
        {"M.determinant(nil)", "0.0"},

        {"M.inverse(M.mat2(1, 2, 2, 4))", "nil"},
        {"r = M.inverse(M.mat2(4, 7, 2, 6)); [cls(r), r]",
         "[[Mat2, Vec2, Vec2], {0=>{:x=>0.6000000238418579, :y=>-0.699999988079071}, 1=>{:x=>-0.20000000298023224, "
         ":y=>0.4000000059604645}}]"},
        {"M.inverse(M.mat2(2, 0, 0, 4))", "{0=>{:x=>0.5, :y=>-0.0}, 1=>{:x=>-0.0, :y=>0.25}}"},
        {"M.inverse($m3)", "ArgumentError: ~inverse~ for ~mat3~ not implemented yet."},
        {"M.inverse($m4)", "ArgumentError: ~inverse~ for ~mat4~ not implemented yet."},
        {"M.inverse($v)", "nil"},
        {"M.inverse(5)", "nil"},
        {"M.inverse({0 => {x: 1, y: 0}, 1 => {x: 0, y: 1}})", "nil"},

        {"r = M.transpose($m3); [cls(r), r]",
         "[[Mat3, Vec3, Vec3, Vec3], {0=>{:x=>1.0, :y=>4.0, :z=>7.0}, 1=>{:x=>2.0, :y=>5.0, :z=>8.0}, 2=>{:x=>3.0, "
         ":y=>6.0, :z=>9.0}}]"},
        {"r = M.transpose($m4); [cls(r), r]",
         "[[Mat3, Vec3, Vec3, Vec3], {0=>{:x=>1.0, :y=>5.0, :z=>9.0}, 1=>{:x=>2.0, :y=>6.0, :z=>10.0}, "
         "2=>{:x=>3.0, :y=>7.0, :z=>11.0}}]"},
        {"M.transpose($m)",
         "{0=>{:x=>1.0, :y=>3.0, :z=>0.0}, 1=>{:x=>2.0, :y=>4.0, :z=>0.0}, 2=>{:x=>0.0, :y=>0.0, :z=>0.0}}"},
        // Plain Hashes with rows count as well: the argument is not checked.
        {"M.transpose({0 => {x: 1, y: 2, z: 3}, 1 => {x: 4}, 2 => {z: 9}})",
         "{0=>{:x=>1.0, :y=>4.0, :z=>0.0}, 1=>{:x=>2.0, :y=>0.0, :z=>0.0}, 2=>{:x=>3.0, :y=>0.0, :z=>9.0}}"},
    });
}

// Whatever is not a number counts as 0, and whatever is not a Hash where a
// row or a matrix should be counts as a Hash of zeros.
TEST(Matrix, OddComponentsAndRowsReadAsZero)
{
    RubyVm vm;
    setup(vm);
    // Expected text shared by the transpose rows that find no usable number, whether the argument
    // is empty, nil, a vector without keys 0 to 2, or a Hash whose rows are not Hashes.
    static const char zero_mat3[] =
        "{0=>{:x=>0.0, :y=>0.0, :z=>0.0}, 1=>{:x=>0.0, :y=>0.0, :z=>0.0}, 2=>{:x=>0.0, :y=>0.0, :z=>0.0}}";
    // With 'x' read as 0, the determinant of mat2('x', 2, 3, 4) is 0*4 - 2*3 = -6. Vec2.new(7) has
    // no keys, yet both components read 7, so lookups go through the Hash default. Rows that
    // delete or replace a matrix row first copy $m3 with mul; editing $m3 itself would change what
    // later rows read.
    expect_ruby(vm, {
        {"M.mul(M.vec2('a', nil))", "{:x=>0.0, :y=>0.0}"},
        {"M.mul(M.vec4(:s, true, [1], {x: 1}))", "{:x=>0.0, :y=>0.0, :z=>0.0, :w=>0.0}"},
        {"M.dot(M.vec2('3', 1), M.vec2(5, 2))", "2.0"},
        {"M.add(M.vec2(nil, 2), M.vec2(1, :s))", "{:x=>1.0, :y=>2.0}"},
        {"M.determinant(M.mat2('x', 2, 3, 4))", "-6.0"},
        {"M.distance(M.vec2('a', 0), M.vec2(3, 4))", "5.0"},
        {"M.normalize(M.vec2(nil, 'a'))", "{:x=>0.0, :y=>0.0}"},
        {"M.cross(M.vec3(1, nil, 0), M.vec3('b', 1, 0))", "{:x=>0.0, :y=>0.0, :z=>1.0}"},
        {"M.mul($v, M.mat2(1, 'a', nil, 4))", "{:x=>1.0, :y=>4.0}"},
        // A missing key reads as the hash's default.
        {"M.mul(Vec2.new)", "{:x=>0.0, :y=>0.0}"},
        {"M.mul(Vec2.new(7))", "{:x=>7.0, :y=>7.0}"},
        {"M.mul(Vec2.new { |h, k| k == :x ? 2 : 3 })", "{:x=>2.0, :y=>3.0}"},
        {"M.mul(Vec2.new.merge!(x: 2 ** 40, y: -1.5))", "{:x=>1099511627776.0, :y=>-1.5}"},
        // Rows that are missing or not Hashes.
        {"m = Mat2.new; m[0] = 5; m[1] = M.vec2(1, 2); M.mul(m)", "{0=>{:x=>0.0, :y=>0.0}, 1=>{:x=>1.0, :y=>2.0}}"},
        {"m = Mat2.new; m[0] = [1, 2]; m[1] = nil; [M.determinant(m), M.mul($v, m)]", "[0.0, {:x=>0.0, :y=>0.0}]"},
        {"m = M.mul($m3); m.delete(2); M.mul($i3, m)",
         "{0=>{:x=>1.0, :y=>2.0, :z=>3.0}, 1=>{:x=>4.0, :y=>5.0, :z=>6.0}, 2=>{:x=>0.0, :y=>0.0, :z=>0.0}}"},
        {"m = M.mul($m3); m.delete(2); M.mul(M.vec3(1, 1, 1), m)", "{:x=>6.0, :y=>15.0, :z=>0.0}"},
        {"m = M.mul($m3); m[1] = 'row'; M.mul(m, $i3)[1]", "{:x=>0.0, :y=>0.0, :z=>0.0}"},
        {"m = M.mat4(*[1] * 16); m[3] = :row; M.determinant(m)", "0.0"},
        {"m = Mat2.new; m[0] = 1; M.inverse(m)", "nil"},
        {"m = Mat3.new; m[0] = 1; m + $i3", "{0=>{:x=>1.0, :y=>0.0, :z=>0.0}, 1=>{:x=>0.0, :y=>1.0, :z=>0.0}, "
                                            "2=>{:x=>0.0, :y=>0.0, :z=>1.0}}"},
        {"r = M.transpose(5); [cls(r), r == M.transpose(nil)]", "[[Mat3, Vec3, Vec3, Vec3], true]"},
        {"M.transpose(Mat2.new)", zero_mat3},
        {"M.transpose(nil)", zero_mat3},
        {"M.transpose(M.vec3(1, 2, 3))", zero_mat3},
        {"M.transpose({0 => 1, 1 => [1, 2, 3], 2 => 'abc'})", zero_mat3},
    });
}

// The vector classes add only * and + to Hash, and Hash has no - or /, so these calls end in
// NoMethodError. The message calls the receiver a Hash although its class is Vec2.
TEST(Matrix, HashArithmeticIsRefusedOnVectors)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
        {"M.vec2(1, 2) - M.vec2(3, 4)", "NoMethodError: Undefined method `-' for {:x=>1, :y=>2}:Hash"},
        {"M.vec2(1, 2) / 2", "NoMethodError: Undefined method `/' for {:x=>1, :y=>2}:Hash"},
    });
}

// A `new` that answers something else than a Hash would have the natives
// write into it as one.
TEST(Matrix, NewMustAnswerAHash)
{
    RubyVm vm;
    setup(vm);
    // The redefinitions stay in force, so row order matters: Vec3 is multiplied before its own new
    // is replaced, and the Mat2 row fails because copying its rows calls the Vec2.new from the
    // first row. The frozen Mat3 passes the Hash check and fails at the first write.
    expect_ruby(vm, {
        {"def Vec2.new(*); 5; end; M.vec2(1, 2)", "TypeError: Vec2.new answered 5, not a Hash"},
        {"M.mul(M.vec3(1, 2, 3))", "{:x=>1.0, :y=>2.0, :z=>3.0}"},
        {"M.mul(M.mat2(1, 2, 3, 4))", "TypeError: Vec2.new answered 5, not a Hash"},
        {"def Mat3.new(*); super.freeze; end; M.transpose($m3)", "FrozenError: can't modify frozen Mat3"},
        {"def Vec3.new(*); nil; end; M.cross($x, $y)", "TypeError: Vec3.new answered nil, not a Hash"},
    });
}

// Collections inside a fold (from a hash's default proc or from `new`) must
// not free a result before it is complete, and a VM stack that grows (a
// deep Ruby call inside a read) must not leave the natives reading their
// arguments from the old one: each such case runs in a new Fiber, whose
// stack starts small.
TEST(Matrix, CollectionsAndStackGrowthInsideTheNatives)
{
    RubyVm vm;
    setup(vm);
    // The default blocks return a value without storing it, so the key stays missing and each
    // further read runs the collection or the 300 nested calls again. fresh resumes a new Fiber
    // with the given block. Vec4.new collects both before and after the object is made. All of
    // this has to exist before the table runs.
    ASSERT_EQ(vm.eval("def deep(n); n == 0 ? 1 : deep(n - 1); end\n"
                      "$gc_row = Vec3.new { |h, k| GC.start; 1 }\n"
                      "$gc_mat = Mat3.new { |h, k| GC.start; $gc_row }\n"
                      "def fresh(&block); Fiber.new(&block).resume; end\n"
                      "$deep_row = Vec2.new { |h, k| deep(300) }\n"
                      "$deep_mat = Mat2.new { |h, k| deep(300); $deep_row }\n"
                      "def Vec4.new(*); GC.start; x = super; GC.start; x; end\n"
                      "nil"),
              "nil");
    // Each row and component of $gc_mat comes from a default block and reads as 1, so a plain copy
    // is nine ones.
    static const char ones3[] =
        "{0=>{:x=>1.0, :y=>1.0, :z=>1.0}, 1=>{:x=>1.0, :y=>1.0, :z=>1.0}, 2=>{:x=>1.0, :y=>1.0, :z=>1.0}}";
    // The identities change nothing, which leaves the all-ones matrix times itself: each entry is
    // 1 + 1 + 1 = 3.
    static const char threes3[] =
        "{0=>{:x=>3.0, :y=>3.0, :z=>3.0}, 1=>{:x=>3.0, :y=>3.0, :z=>3.0}, 2=>{:x=>3.0, :y=>3.0, :z=>3.0}}";
    // The thirty $b factors swap the components an even number of times and cancel out, so (1, 1)
    // times $a gives (3, 7). In the long add, 1 + 30*1 = 31 and 1 + 30*2 = 61. The first cross row
    // goes from (1, 1, 1) to (0, 1, -1) and then to (2, -1, -1). An argument lost or read from the
    // wrong place would change these numbers.
    expect_ruby(vm, {
        {"M.mul($gc_mat)", ones3},
        {"M.mul($i3, $gc_mat, $i3, $gc_mat, $i3)", threes3},
        {"M.add($gc_mat, $gc_mat, $gc_mat)[2]", "{:x=>3.0, :y=>3.0, :z=>3.0}"},
        {"M.transpose($gc_mat)", ones3},
        {"M.cross($gc_row, M.vec3(1, 0, 0), $gc_row)", "{:x=>2.0, :y=>-1.0, :z=>-1.0}"},
        {"M.mul(M.vec3(1, 2, 3), $gc_mat, $gc_mat)", "{:x=>18.0, :y=>18.0, :z=>18.0}"},
        {"M.mul(M.vec4(1, 2, 3, 4), M.mat4(*(1..16).to_a))", "{:x=>30.0, :y=>70.0, :z=>110.0, :w=>150.0}"},
        {"M.mat4(*(1..16).to_a)[3]", "{:x=>13, :y=>14, :z=>15, :w=>16}"},
        {"M.mul(M.vec4(1, 1, 1, 1), M.vec4(2, 2, 2, 2)) + M.vec4(1, 1, 1, 1)", "{:x=>3.0, :y=>3.0, :z=>3.0, :w=>3.0}"},
        // Short argument lists and long ones, each read after the stack grew.
        {"fresh { M.mul($deep_mat, $b, M.mat2(1, 0, 0, 2)) }", "{0=>{:x=>1.0, :y=>2.0}, 1=>{:x=>1.0, :y=>2.0}}"},
        {"fresh { M.mul($deep_row, *[$b] * 30, $a) }", "{:x=>3.0, :y=>7.0}"},
        {"fresh { M.add($deep_row, *[M.vec2(1, 2)] * 30) }", "{:x=>31.0, :y=>61.0}"},
        {"fresh { M.dot($deep_row, M.vec2(2, 3)) }", "5.0"},
        {"fresh { M.cross(Vec3.new { deep(300) }, $y, $x) }", "{:x=>0.0, :y=>1.0, :z=>-0.0}"},
    });
}

TEST(Matrix, TheFunctionsServeTheVmAfterAReboot)
{
    RubyVm vm;
    setup(vm);
    // Uses the classes once before the reboot, so the rows after it cannot pass merely because
    // that was their first use.
    EXPECT_EQ(vm.eval("M.vec2(1, 2)"), "{:x=>1, :y=>2}");
    vm.reboot();
    // setup is not run again after the reboot, so these rows rely on nothing it defined: they
    // spell out Matrix instead of M, build their own operands and ask for the class directly. The
    // product row also checks that the new Vec2 has its * operator.
    expect_ruby(vm, {
        {"Matrix.vec2(1, 2)", "{:x=>1, :y=>2}"},
        {"v = Matrix.vec2(1, 1); m = Matrix.mat2(1, 2, 3, 4); r = v * m; [r.class, r]", "[Vec2, {:x=>3.0, :y=>7.0}]"},
        {"Matrix.normalize(Matrix.vec2(3, 4)).class", "Vec2"},
        {"Matrix.determinant(Matrix.mat2(1, 2, 3, 4))", "-2.0"},
    });
}

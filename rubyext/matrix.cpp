// Vector and matrix functions of MatrixFunctions over Hash-backed Vec2..Mat4,
// in single precision. Simulation thread only; the class table and the keys
// belong to the VM booted last. Components are read straight from the hash
// (a missing key reads as its default); anything that is not an Integer or
// Float reads as 0, and a row or argument that is not a Hash reads as a
// Hash of zeros, so no input makes a native touch a non-Hash as one.
// Results are built under the GC arena, each Float stored before the next
// is made.

#include "rubyext/matrix.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>

#include <math.h>

// The six classes, in the order of their class table.
enum matrix_kind {
    MATRIX_OTHER = -1,
    MATRIX_VEC2,
    MATRIX_VEC3,
    MATRIX_VEC4,
    MATRIX_MAT2,
    MATRIX_MAT3,
    MATRIX_MAT4,
    MATRIX_KIND_COUNT,
};

static const char *const matrix_class_names[MATRIX_KIND_COUNT] = {"Vec2", "Vec3", "Vec4", "Mat2", "Mat3", "Mat4"};

enum {
    // Variable argument lists up to this long are copied to the C stack;
    // longer ones go to an Array.
    MATRIX_LOCAL_ARGS = 16,
};

// Rebuilt by every ffi_init_matrix: classes and Symbols are per VM.
static struct {
    struct RClass *classes[MATRIX_KIND_COUNT];
    // :x, :y, :z, :w
    mrb_value components[4];
    // The row keys 0 to 3.
    mrb_value rows[4];
    mrb_sym new_;
} matrix;

// A variable argument list, copied off the VM stack: a `new` or a hash's
// default proc may grow (and so move) the stack while a native still reads
// its arguments. The stack itself keeps the values alive.
struct matrix_args {
    mrb_value local[MATRIX_LOCAL_ARGS];
    const mrb_value *v;
    mrb_int n;
};

// The fold's accumulator: a number, some other value, or a fresh vector or
// matrix of ours (with its rows, which stay in the GC arena).
struct matrix_acc {
    int kind;
    bool number;
    mrb_value obj;
    mrb_value rows[4];
};

typedef float matrix_values[4][4];

static inline bool matrix_is_vec(int kind)
{
    return kind >= MATRIX_VEC2 && kind <= MATRIX_VEC4;
}

static inline bool matrix_is_mat(int kind)
{
    return kind >= MATRIX_MAT2 && kind <= MATRIX_MAT4;
}

// Components of a vector, rows of a matrix.
static inline int matrix_size(int kind)
{
    return matrix_is_vec(kind) ? kind - MATRIX_VEC2 + 2 : kind - MATRIX_MAT2 + 2;
}

static inline int matrix_vec_kind(int n)
{
    return MATRIX_VEC2 + n - 2;
}

static inline int matrix_mat_kind(int n)
{
    return MATRIX_MAT2 + n - 2;
}

static void matrix_get_args(mrb_state *mrb, matrix_args *a)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    a->n = argc;
    if (argc <= MATRIX_LOCAL_ARGS) {
        for (mrb_int i = 0; i < argc; i++) {
            a->local[i] = argv[i];
        }
        a->v = a->local;
        return;
    }
    mrb_value ary = mrb_ary_new_from_values(mrb, argc, argv);
    a->v = RARRAY_PTR(ary);
}

// The kind-of test against the six classes, in one walk of the ancestors.
// Their instances are all Hashes, so anything else is none of them.
static int matrix_kind_of(mrb_state *mrb, mrb_value v)
{
    if (!mrb_hash_p(v)) {
        return MATRIX_OTHER;
    }
    for (struct RClass *c = mrb_class(mrb, v); c; c = c->super) {
        for (int k = 0; k < MATRIX_KIND_COUNT; k++) {
            if (c == matrix.classes[k]) {
                return k;
            }
        }
    }
    return MATRIX_OTHER;
}

static inline bool matrix_numeric_p(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

static inline float matrix_number_to_float(mrb_value v)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return (float)mrb_float(v);
    }
    return 0.0f;
}

static inline mrb_value matrix_get(mrb_state *mrb, mrb_value hash, mrb_value key)
{
    return mrb_hash_p(hash) ? mrb_hash_get(mrb, hash, key) : mrb_nil_value();
}

static void matrix_read_vec(mrb_state *mrb, mrb_value v, int n, float *out)
{
    for (int j = 0; j < n; j++) {
        out[j] = matrix_number_to_float(matrix_get(mrb, v, matrix.components[j]));
    }
}

static void matrix_read_mat(mrb_state *mrb, mrb_value m, int n, matrix_values out)
{
    for (int i = 0; i < n; i++) {
        matrix_read_vec(mrb, matrix_get(mrb, m, matrix.rows[i]), n, out[i]);
    }
}

// An empty object of the kind's class, made by its `new`.
static mrb_value matrix_new(mrb_state *mrb, int kind)
{
    struct RClass *cls = matrix.classes[kind];
    mrb_value obj = mrb_funcall_argv(mrb, mrb_obj_value(cls), matrix.new_, 0, nullptr);
    // The natives write into it as a Hash.
    if (!mrb_hash_p(obj)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "%C.new answered %!v, not a Hash", cls, obj);
    }
    return obj;
}

static void matrix_write_vec(mrb_state *mrb, mrb_value v, int n, const float *values)
{
    int ai = mrb_gc_arena_save(mrb);
    for (int j = 0; j < n; j++) {
        mrb_hash_set(mrb, v, matrix.components[j], mrb_float_value(mrb, (mrb_float)values[j]));
        mrb_gc_arena_restore(mrb, ai);
    }
}

static mrb_value matrix_build_vec(mrb_state *mrb, int n, const float *values)
{
    mrb_value v = matrix_new(mrb, matrix_vec_kind(n));
    matrix_write_vec(mrb, v, n, values);
    return v;
}

// A new matrix with new rows; the rows also go to rows_out (when given),
// kept in the GC arena for the caller to write into.
static mrb_value matrix_build_mat(mrb_state *mrb, int n, const matrix_values values, mrb_value *rows_out)
{
    mrb_value m = matrix_new(mrb, matrix_mat_kind(n));
    for (int i = 0; i < n; i++) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value row = matrix_build_vec(mrb, n, values[i]);
        mrb_hash_set(mrb, m, matrix.rows[i], row);
        mrb_gc_arena_restore(mrb, ai);
        if (rows_out) {
            mrb_gc_protect(mrb, row);
            rows_out[i] = row;
        }
    }
    return m;
}

// Constructors keep the values they are given.
static mrb_value matrix_construct_vec(mrb_state *mrb, int n)
{
    matrix_args a;
    matrix_get_args(mrb, &a);
    if (a.n != n) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~vec%d~ must be given %d arguments.", n, n);
    }
    mrb_value v = matrix_new(mrb, matrix_vec_kind(n));
    for (int j = 0; j < n; j++) {
        mrb_hash_set(mrb, v, matrix.components[j], a.v[j]);
    }
    return v;
}

static mrb_value matrix_construct_mat(mrb_state *mrb, int n)
{
    matrix_args a;
    matrix_get_args(mrb, &a);
    if (a.n != n * n) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~mat%d~ must be given %d arguments.", n, n * n);
    }
    mrb_value m = matrix_new(mrb, matrix_mat_kind(n));
    for (int i = 0; i < n; i++) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value row = matrix_new(mrb, matrix_vec_kind(n));
        for (int j = 0; j < n; j++) {
            mrb_hash_set(mrb, row, matrix.components[j], a.v[i * n + j]);
        }
        mrb_hash_set(mrb, m, matrix.rows[i], row);
        mrb_gc_arena_restore(mrb, ai);
    }
    return m;
}

static mrb_value matrix_vec2(mrb_state *mrb, mrb_value)
{
    return matrix_construct_vec(mrb, 2);
}

static mrb_value matrix_vec3(mrb_state *mrb, mrb_value)
{
    return matrix_construct_vec(mrb, 3);
}

static mrb_value matrix_vec4(mrb_state *mrb, mrb_value)
{
    return matrix_construct_vec(mrb, 4);
}

static mrb_value matrix_mat2(mrb_state *mrb, mrb_value)
{
    return matrix_construct_mat(mrb, 2);
}

static mrb_value matrix_mat3(mrb_state *mrb, mrb_value)
{
    return matrix_construct_mat(mrb, 3);
}

static mrb_value matrix_mat4(mrb_state *mrb, mrb_value)
{
    return matrix_construct_mat(mrb, 4);
}

// mul's accumulator from its first argument: vectors and matrices become
// fresh copies of their base class holding Floats, anything else is kept.
static void matrix_acc_init(mrb_state *mrb, mrb_value first, matrix_acc *acc)
{
    acc->kind = matrix_kind_of(mrb, first);
    acc->number = matrix_numeric_p(first);
    acc->obj = first;
    if (matrix_is_vec(acc->kind)) {
        int n = matrix_size(acc->kind);
        float v[4];
        matrix_read_vec(mrb, first, n, v);
        acc->obj = matrix_build_vec(mrb, n, v);
    } else if (matrix_is_mat(acc->kind)) {
        int n = matrix_size(acc->kind);
        matrix_values m;
        matrix_read_mat(mrb, first, n, m);
        acc->obj = matrix_build_mat(mrb, n, m, acc->rows);
    }
}

// out = x * y, n by n.
static void matrix_product(int n, const matrix_values x, const matrix_values y, matrix_values out)
{
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            float s = x[i][0] * y[0][j];
            for (int k = 1; k < n; k++) {
                s += x[i][k] * y[k][j];
            }
            out[i][j] = s;
        }
    }
}

// One step of mul: false when the pair is not supported. Every value is
// read before the accumulator is written.
static bool matrix_mul_step(mrb_state *mrb, matrix_acc *acc, mrb_value b)
{
    if (acc->number) {
        if (!matrix_numeric_p(b)) {
            return false;
        }
        float product = matrix_number_to_float(acc->obj) * matrix_number_to_float(b);
        acc->obj = mrb_float_value(mrb, (mrb_float)product);
        return true;
    }
    int kind = acc->kind;
    if (kind == MATRIX_OTHER) {
        return false;
    }
    int bkind = matrix_kind_of(mrb, b);
    int n = matrix_size(kind);
    if (matrix_is_vec(kind)) {
        float va[4], out[4];
        matrix_read_vec(mrb, acc->obj, n, va);
        if (bkind == matrix_mat_kind(n)) {
            // The matrix applied to the vector.
            matrix_values mb;
            matrix_read_mat(mrb, b, n, mb);
            for (int i = 0; i < n; i++) {
                float s = mb[i][0] * va[0];
                for (int j = 1; j < n; j++) {
                    s += mb[i][j] * va[j];
                }
                out[i] = s;
            }
        } else if (bkind == kind) {
            float vb[4];
            matrix_read_vec(mrb, b, n, vb);
            for (int j = 0; j < n; j++) {
                out[j] = va[j] * vb[j];
            }
        } else {
            return false;
        }
        matrix_write_vec(mrb, acc->obj, n, out);
        return true;
    }
    if (bkind != kind) {
        return false;
    }
    matrix_values ma, mb, out;
    for (int i = 0; i < n; i++) {
        matrix_read_vec(mrb, acc->rows[i], n, ma[i]);
    }
    matrix_read_mat(mrb, b, n, mb);
    // Mat2 multiplies accumulator by argument, Mat3 and Mat4 argument by
    // accumulator: games rely on both orders.
    if (n == 2) {
        matrix_product(n, ma, mb, out);
    } else {
        matrix_product(n, mb, ma, out);
    }
    for (int i = 0; i < n; i++) {
        matrix_write_vec(mrb, acc->rows[i], n, out[i]);
    }
    return true;
}

// mul(*args): a left fold over a copy of the first argument.
static mrb_value matrix_mul(mrb_state *mrb, mrb_value)
{
    matrix_args a;
    matrix_get_args(mrb, &a);
    if (a.n == 0 || mrb_nil_p(a.v[0])) {
        return mrb_nil_value();
    }
    matrix_acc acc;
    matrix_acc_init(mrb, a.v[0], &acc);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 1; i < a.n; i++) {
        mrb_value b = a.v[i];
        if (mrb_nil_p(b) || !matrix_mul_step(mrb, &acc, b)) {
            return mrb_nil_value();
        }
        mrb_gc_arena_restore(mrb, ai);
        // A number step's new Float is the only object not held otherwise.
        if (acc.number) {
            mrb_gc_protect(mrb, acc.obj);
        }
    }
    return acc.obj;
}

// a + b for add: a new Float or a new object of the pair's base class, nil
// for any other pair.
static mrb_value matrix_add_pair(mrb_state *mrb, mrb_value a, mrb_value b)
{
    if (matrix_numeric_p(a) && matrix_numeric_p(b)) {
        float sum = matrix_number_to_float(a) + matrix_number_to_float(b);
        return mrb_float_value(mrb, (mrb_float)sum);
    }
    int kind = matrix_kind_of(mrb, a);
    if (kind == MATRIX_OTHER || matrix_kind_of(mrb, b) != kind) {
        return mrb_nil_value();
    }
    int n = matrix_size(kind);
    if (matrix_is_vec(kind)) {
        float va[4], vb[4];
        matrix_read_vec(mrb, a, n, va);
        matrix_read_vec(mrb, b, n, vb);
        for (int j = 0; j < n; j++) {
            va[j] += vb[j];
        }
        return matrix_build_vec(mrb, n, va);
    }
    matrix_values ma, mb;
    matrix_read_mat(mrb, a, n, ma);
    matrix_read_mat(mrb, b, n, mb);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            ma[i][j] += mb[i][j];
        }
    }
    return matrix_build_mat(mrb, n, ma, nullptr);
}

typedef mrb_value (*matrix_pair_fn)(mrb_state *mrb, mrb_value a, mrb_value b);

// A left fold of pair over the non-nil arguments; the first is taken as it
// is, and a nil from pair ends the fold with nil.
static mrb_value matrix_fold(mrb_state *mrb, matrix_pair_fn pair)
{
    matrix_args a;
    matrix_get_args(mrb, &a);
    mrb_value acc = mrb_nil_value();
    bool started = false;
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < a.n; i++) {
        mrb_value b = a.v[i];
        if (mrb_nil_p(b)) {
            continue;
        }
        if (!started) {
            acc = b;
            started = true;
            continue;
        }
        acc = pair(mrb, acc, b);
        if (mrb_nil_p(acc)) {
            return acc;
        }
        mrb_gc_arena_restore(mrb, ai);
        mrb_gc_protect(mrb, acc);
    }
    return acc;
}

// add(*args): a left fold over the non-nil arguments.
static mrb_value matrix_add(mrb_state *mrb, mrb_value)
{
    return matrix_fold(mrb, matrix_add_pair);
}

// dot(*args): the first two non-nil arguments only.
static mrb_value matrix_dot(mrb_state *mrb, mrb_value)
{
    matrix_args a;
    matrix_get_args(mrb, &a);
    mrb_value pair[2];
    int found = 0;
    for (mrb_int i = 0; i < a.n && found < 2; i++) {
        if (!mrb_nil_p(a.v[i])) {
            pair[found++] = a.v[i];
        }
    }
    if (found == 0) {
        return mrb_nil_value();
    }
    if (found == 1) {
        return pair[0];
    }
    int kind = matrix_kind_of(mrb, pair[0]);
    if (!matrix_is_vec(kind) || matrix_kind_of(mrb, pair[1]) != kind) {
        return mrb_nil_value();
    }
    int n = matrix_size(kind);
    float va[4], vb[4];
    matrix_read_vec(mrb, pair[0], n, va);
    matrix_read_vec(mrb, pair[1], n, vb);
    float s = va[0] * vb[0];
    for (int j = 1; j < n; j++) {
        s += va[j] * vb[j];
    }
    return mrb_float_value(mrb, (mrb_float)s);
}

// u x v for cross: a new Vec3, nil unless both are Vec3s.
static mrb_value matrix_cross_pair(mrb_state *mrb, mrb_value a, mrb_value b)
{
    if (matrix_kind_of(mrb, a) != MATRIX_VEC3 || matrix_kind_of(mrb, b) != MATRIX_VEC3) {
        return mrb_nil_value();
    }
    float u[3], v[3];
    matrix_read_vec(mrb, a, 3, u);
    matrix_read_vec(mrb, b, 3, v);
    const float c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return matrix_build_vec(mrb, 3, c);
}

// cross(*args): a left fold of Vec3s over the non-nil arguments.
static mrb_value matrix_cross(mrb_state *mrb, mrb_value)
{
    return matrix_fold(mrb, matrix_cross_pair);
}

// distance(a, b): differences in single precision, their squares summed and
// rooted in double.
static mrb_value matrix_distance(mrb_state *mrb, mrb_value)
{
    mrb_value a, b;
    mrb_get_args(mrb, "oo", &a, &b);
    int kind = matrix_kind_of(mrb, a);
    if (!matrix_is_vec(kind) || matrix_kind_of(mrb, b) != kind) {
        return mrb_nil_value();
    }
    int n = matrix_size(kind);
    float va[4], vb[4];
    matrix_read_vec(mrb, a, n, va);
    matrix_read_vec(mrb, b, n, vb);
    double sum = 0.0;
    for (int j = 0; j < n; j++) {
        float d = va[j] - vb[j];
        sum += (double)d * (double)d;
    }
    return mrb_float_value(mrb, (mrb_float)(float)sqrt(sum));
}

// The unit vector along v; all zeros for a zero vector (a NaN component is
// not zero).
static void matrix_normalized(const float *v, int n, float *out)
{
    bool zero = true;
    for (int j = 0; j < n; j++) {
        if (v[j] != 0.0f) {
            zero = false;
        }
    }
    if (zero) {
        for (int j = 0; j < n; j++) {
            out[j] = 0.0f;
        }
        return;
    }
    float squares = v[0] * v[0];
    for (int j = 1; j < n; j++) {
        squares += v[j] * v[j];
    }
    float length = sqrtf(squares);
    for (int j = 0; j < n; j++) {
        out[j] = v[j] / length;
    }
}

// normalize(v): a new vector.
static mrb_value matrix_normalize(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    int kind = matrix_kind_of(mrb, v);
    if (!matrix_is_vec(kind)) {
        return mrb_nil_value();
    }
    int n = matrix_size(kind);
    float in[4], out[4];
    matrix_read_vec(mrb, v, n, in);
    matrix_normalized(in, n, out);
    return matrix_build_vec(mrb, n, out);
}

// normalize!(v): v itself, changed.
static mrb_value matrix_normalize_bang(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    int kind = matrix_kind_of(mrb, v);
    if (!matrix_is_vec(kind)) {
        return mrb_nil_value();
    }
    int n = matrix_size(kind);
    float in[4], out[4];
    matrix_read_vec(mrb, v, n, in);
    matrix_normalized(in, n, out);
    matrix_write_vec(mrb, v, n, out);
    return v;
}

// The 2x2 minor of rows 2 and 3 of a 4x4 matrix in columns p and q.
static inline float matrix_minor2(const matrix_values m, int p, int q)
{
    return m[2][p] * m[3][q] - m[2][q] * m[3][p];
}

// Cofactor expansions along row 0 (row 1 for the 3x3 minors of a 4x4).
static float matrix_determinant(const matrix_values m, int n)
{
    if (n == 2) {
        return m[0][0] * m[1][1] - m[1][0] * m[0][1];
    }
    if (n == 3) {
        return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[0][1] * (m[2][2] * m[1][0] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
    }
    float det = 0.0f;
    for (int j = 0; j < 4; j++) {
        // The three columns other than j, in order.
        int c[3];
        for (int k = 0, i = 0; k < 4; k++) {
            if (k != j) {
                c[i++] = k;
            }
        }
        float minor = m[1][c[0]] * matrix_minor2(m, c[1], c[2]) - m[1][c[1]] * matrix_minor2(m, c[0], c[2]) +
                      m[1][c[2]] * matrix_minor2(m, c[0], c[1]);
        float term = m[0][j] * minor;
        det = j == 0 ? term : (j % 2 ? det - term : det + term);
    }
    return det;
}

// determinant(m): 0.0 for anything but a matrix.
static mrb_value matrix_determinant_m(mrb_state *mrb, mrb_value)
{
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    int kind = matrix_kind_of(mrb, m);
    if (!matrix_is_mat(kind)) {
        return mrb_float_value(mrb, 0.0);
    }
    int n = matrix_size(kind);
    matrix_values v;
    matrix_read_mat(mrb, m, n, v);
    return mrb_float_value(mrb, (mrb_float)matrix_determinant(v, n));
}

// inverse(m): Mat2 only; nil when singular.
static mrb_value matrix_inverse(mrb_state *mrb, mrb_value)
{
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    int kind = matrix_kind_of(mrb, m);
    if (kind == MATRIX_MAT3) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat3~ not implemented yet.");
    }
    if (kind == MATRIX_MAT4) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat4~ not implemented yet.");
    }
    if (kind != MATRIX_MAT2) {
        return mrb_nil_value();
    }
    matrix_values v;
    matrix_read_mat(mrb, m, 2, v);
    float det = matrix_determinant(v, 2);
    if (det == 0.0f) {
        return mrb_nil_value();
    }
    float r = 1.0f / det;
    const matrix_values inv = {{v[1][1] * r, -v[0][1] * r}, {-v[1][0] * r, v[0][0] * r}};
    return matrix_build_mat(mrb, 2, inv, nullptr);
}

// transpose(m): the upper-left 3x3 block of anything, transposed, as a Mat3.
static mrb_value matrix_transpose(mrb_state *mrb, mrb_value)
{
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    matrix_values v, t;
    matrix_read_mat(mrb, m, 3, v);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            t[i][j] = v[j][i];
        }
    }
    return matrix_build_mat(mrb, 3, t, nullptr);
}

void ffi_init_matrix(mrb_state *mrb)
{
    int ai = mrb_gc_arena_save(mrb);
    for (int k = 0; k < MATRIX_KIND_COUNT; k++) {
        matrix.classes[k] = mrb_class_get(mrb, matrix_class_names[k]);
        // Kept from the GC: a game that removes the constant must not leave
        // `new` a freed class to call.
        mrb_gc_register(mrb, mrb_obj_value(matrix.classes[k]));
    }
    static const char *const component_names[4] = {"x", "y", "z", "w"};
    for (int j = 0; j < 4; j++) {
        matrix.components[j] = mrb_symbol_value(mrb_intern_cstr(mrb, component_names[j]));
        matrix.rows[j] = mrb_int_value(mrb, j);
    }
    matrix.new_ = mrb_intern_lit(mrb, "new");

    struct RClass *fns = mrb_module_get(mrb, "MatrixFunctions");
    mrb_define_module_function(mrb, fns, "vec2", matrix_vec2, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "vec3", matrix_vec3, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "vec4", matrix_vec4, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "mat2", matrix_mat2, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "mat3", matrix_mat3, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "mat4", matrix_mat4, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "mul", matrix_mul, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "add", matrix_add, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "dot", matrix_dot, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "cross", matrix_cross, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, fns, "distance", matrix_distance, MRB_ARGS_REQ(2));
    mrb_define_module_function(mrb, fns, "normalize", matrix_normalize, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, fns, "normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, fns, "determinant", matrix_determinant_m, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, fns, "inverse", matrix_inverse, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, fns, "transpose", matrix_transpose, MRB_ARGS_REQ(1));
    mrb_gc_arena_restore(mrb, ai);
}

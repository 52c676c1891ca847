// Rectangle collisions for games: overlap tests (tolerance, anchors), list
// searches, walks of a quad tree made of Ruby Hashes, and a native quad tree
// that find_collisions and each_intersect_rect build for one call. Simulation
// thread only; single precision throughout. The native tree and its item
// lists come from mruby's allocator and are freed under mrb_ensure, so a raise
// from an accessor, `using` or the block cannot leak them. The native tree is
// at most 32 levels deep; walks of a Ruby tree stop at 64 levels.

#include "rubyext/geometry.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>

enum {
    // Zero-size (or NaN) items fit a child at every level: the bound is what
    // stops their descent.
    GEOMETRY_TREE_MAX_DEPTH = 32,
    // A hand-made tree may be cyclic or absurdly deep; the walk recurses.
    GEOMETRY_RUBY_TREE_MAX_DEPTH = 64,
    GEOMETRY_TREE_NODE_MIN_CAPA = 64,
};

static const float geometry_default_tolerance = 0.1f;

static const char geometry_label_intersect[] = "~Geometry::intersect_rect?~";
static const char geometry_label_find[] = "~Geometry::intersect_rect?~ invoked via ~Geometry::find_intersect_rect~";
static const char geometry_label_find_all[] =
    "~Geometry::intersect_rect?~ invoked via ~Geometry::find_all_intersect_rect~";

// A rect as the overlap test sees it.
struct geometry_rect {
    float x, y, w, h, anchor_x, anchor_y;
    bool invalid;
};

// One object of a list in the native tree. `next` chains the items stored
// at one node, in insertion order; `found` is find_collisions' partner.
struct quad_tree_item {
    mrb_value obj;
    float x, y, w, h;
    int32_t next;
    int32_t found;
};

struct quad_tree_item_list {
    quad_tree_item *items;
    int32_t count;
    int32_t capa;
};

// Children are made four at a time: `children` is the index of the first
// of four consecutive nodes, -1 until the node is subdivided.
struct quad_tree_node {
    float x, y, w, h;
    int32_t children;
    int32_t first_item;
    int32_t last_item;
};

// Nodes live in one pool, addressed by index (the pool moves as it grows).
struct quad_tree {
    quad_tree_node *nodes;
    int32_t count;
    int32_t capa;
};

// Everything a native-tree call owns; freed by geometry_tree_call_release.
struct geometry_tree_call {
    mrb_value a;
    mrb_value b;
    mrb_value using_;
    mrb_value block;
    mrb_value result;
    // Every object an item stands for: a block or an accessor may drop it
    // from its list while the item still points at it.
    mrb_value keep;
    quad_tree_item_list la;
    quad_tree_item_list lb;
    quad_tree tree;
};

// Rebuilt by every ffi_init_geometry: Symbols are per VM.
static struct {
    mrb_sym x, y, w, h, anchor_x, anchor_y;
    mrb_sym call, using_, to_s, new_;
    mrb_sym bounding_box, top_left, top_right, bottom_left, bottom_right, rects;
} geometry;

// Number conversion: Integer and Float to the nearest single-precision
// value; anything else is 0 and clears *numeric.
static inline float geometry_number(mrb_value v, bool *numeric)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return (float)mrb_float(v);
    }
    *numeric = false;
    return 0.0f;
}

static inline bool geometry_numeric_p(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

static inline float geometry_call_number(mrb_state *mrb, mrb_value obj, mrb_sym name, bool *numeric)
{
    return geometry_number(mrb_funcall_argv(mrb, obj, name, 0, nullptr), numeric);
}

// An anchor method counts only when the object's class defines or inherits
// it; method_missing is not asked.
static inline float geometry_call_anchor(mrb_state *mrb, mrb_value obj, mrb_sym name)
{
    if (!mrb_respond_to(mrb, obj, name)) {
        return 0.0f;
    }
    bool ignored = true;
    return geometry_call_number(mrb, obj, name, &ignored);
}

static inline float geometry_hash_number(mrb_state *mrb, mrb_value hash, mrb_sym key, bool *numeric)
{
    return geometry_number(mrb_hash_get(mrb, hash, mrb_symbol_value(key)), numeric);
}

static float geometry_tolerance(mrb_value v)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return (float)mrb_float(v);
    }
    return geometry_default_tolerance;
}

static void geometry_read_rect(mrb_state *mrb, mrb_value v, geometry_rect *r)
{
    bool numeric = true;
    if (mrb_hash_p(v)) {
        r->x = geometry_hash_number(mrb, v, geometry.x, &numeric);
        r->y = geometry_hash_number(mrb, v, geometry.y, &numeric);
        r->w = geometry_hash_number(mrb, v, geometry.w, &numeric);
        r->h = geometry_hash_number(mrb, v, geometry.h, &numeric);
        // A missing anchor is 0, whatever the Hash's default.
        bool ignored = true;
        r->anchor_x = geometry_number(mrb_hash_fetch(mrb, v, mrb_symbol_value(geometry.anchor_x), mrb_nil_value()),
                                      &ignored);
        r->anchor_y = geometry_number(mrb_hash_fetch(mrb, v, mrb_symbol_value(geometry.anchor_y), mrb_nil_value()),
                                      &ignored);
        r->invalid = !numeric;
        return;
    }
    // No accessor is called on an array that cannot be a rect: calling one
    // would mark it as a primitive.
    if (mrb_array_p(v) && (RARRAY_LEN(v) == 0 || !geometry_numeric_p(RARRAY_PTR(v)[0]))) {
        *r = geometry_rect{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true};
        return;
    }
    r->x = geometry_call_number(mrb, v, geometry.x, &numeric);
    r->y = geometry_call_number(mrb, v, geometry.y, &numeric);
    r->w = geometry_call_number(mrb, v, geometry.w, &numeric);
    r->h = geometry_call_number(mrb, v, geometry.h, &numeric);
    r->anchor_x = geometry_call_anchor(mrb, v, geometry.anchor_x);
    r->anchor_y = geometry_call_anchor(mrb, v, geometry.anchor_y);
    r->invalid = !numeric;
}

static mrb_value geometry_to_s(mrb_state *mrb, mrb_value v)
{
    mrb_value s = mrb_funcall_argv(mrb, v, geometry.to_s, 0, nullptr);
    return mrb_string_p(s) ? s : mrb_any_to_s(mrb, v);
}

static mrb_noreturn void geometry_raise_invalid_rect(mrb_state *mrb, const char *label, mrb_value one,
                                                     mrb_value two)
{
    mrb_value one_s = geometry_to_s(mrb, one);
    mrb_value two_s = geometry_to_s(mrb, two);
    mrb_value msg = mrb_str_new_lit(mrb, "* ERROR: ");
    mrb_str_cat_cstr(mrb, msg, label);
    mrb_str_cat_lit(mrb, msg, "\nI was given arguments that look invalid.\n** rect_one:\n");
    mrb_str_cat_str(mrb, msg, one_s);
    mrb_str_cat_lit(mrb, msg, "\n** rect_two:\n");
    mrb_str_cat_str(mrb, msg, two_s);
    mrb_str_cat_lit(mrb, msg,
                    "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, "
                    "~:w~, and ~:h~ all of which must return ~Numeric~ values.");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, msg));
}

// `name` is find_intersect_rect or find_all_intersect_rect.
static mrb_noreturn void geometry_raise_jagged(mrb_state *mrb, const char *name, mrb_value rect, mrb_int index,
                                               mrb_value element)
{
    mrb_value rect_s = geometry_to_s(mrb, rect);
    mrb_value element_s = geometry_to_s(mrb, element);
    char index_text[32];
    snprintf(index_text, sizeof index_text, "%lld", (long long)index);
    mrb_value msg = mrb_str_new_lit(mrb, "* ERROR: ~Geometry::");
    mrb_str_cat_cstr(mrb, msg, name);
    mrb_str_cat_lit(mrb, msg, "~\nI was given arguments that look invalid.\n** rect:\n");
    mrb_str_cat_str(mrb, msg, rect_s);
    mrb_str_cat_lit(mrb, msg, "\n** rects at index [");
    mrb_str_cat_cstr(mrb, msg, index_text);
    mrb_str_cat_lit(mrb, msg, "] is invalid:\n");
    mrb_str_cat_str(mrb, msg, element_s);
    mrb_str_cat_lit(mrb, msg, "\n** NOTE:\n~");
    mrb_str_cat_cstr(mrb, msg, name);
    mrb_str_cat_lit(mrb, msg,
                    "~ must be given a rect and a list of rects. The list of rects must be flattened/cannot be a "
                    "jagged array.\n");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, msg));
}

// The overlap test. NaN compares as not greater, so it never makes the
// test false. `one` and `two` are what the error names.
static bool geometry_rect_overlap(mrb_state *mrb, const geometry_rect *a, const geometry_rect *b, float t,
                                  const char *label, mrb_value one, mrb_value two)
{
    if (a->invalid || b->invalid) {
        geometry_raise_invalid_rect(mrb, label, one, two);
    }
    float l1 = a->x - a->anchor_x * a->w;
    float l2 = b->x - b->anchor_x * b->w;
    if (l2 + t > l1 + a->w - t || l1 + t > l2 + b->w - t) {
        return false;
    }
    float b1 = a->y - a->anchor_y * a->h;
    float b2 = b->y - b->anchor_y * b->h;
    if (b2 + t > b1 + a->h - t || b1 + t > b2 + b->h - t) {
        return false;
    }
    return true;
}

static bool geometry_intersect_rect(mrb_state *mrb, mrb_value one, mrb_value two, mrb_value tolerance)
{
    float t = geometry_tolerance(tolerance);
    geometry_rect a, b;
    geometry_read_rect(mrb, one, &a);
    geometry_read_rect(mrb, two, &b);
    return geometry_rect_overlap(mrb, &a, &b, t, geometry_label_intersect, one, two);
}

// A list that is not an Array is a list of one (nil included). Reads past
// the current end give nil: `using` or an accessor may shrink the list.
static inline mrb_int geometry_list_len(mrb_value list)
{
    return mrb_array_p(list) ? RARRAY_LEN(list) : 1;
}

static inline mrb_value geometry_list_at(mrb_value list, mrb_int i)
{
    if (!mrb_array_p(list)) {
        return i == 0 ? list : mrb_nil_value();
    }
    return mrb_ary_entry(list, i);
}

// `using` absent (undefined in mruby 3.1) or nil: the object itself; a
// Symbol: that method's result; anything else: its `call` with the object.
static mrb_value geometry_apply_using(mrb_state *mrb, mrb_value obj, mrb_value using_)
{
    if (mrb_undef_p(using_) || mrb_nil_p(using_)) {
        return obj;
    }
    if (mrb_symbol_p(using_)) {
        return mrb_funcall_argv(mrb, obj, mrb_symbol(using_), 0, nullptr);
    }
    return mrb_funcall_argv(mrb, using_, geometry.call, 1, &obj);
}

// Step 5 of find_intersect_rect and find_all_intersect_rect: `r` is `rect`
// through `using`, read into `rr`. With `all` nil, returns the first element
// that overlaps (or nil); otherwise appends every one to `all`, skipping the
// rect object itself, and returns nil.
static mrb_value geometry_find_in_list(mrb_state *mrb, mrb_value rect, mrb_value r, const geometry_rect *rr,
                                       mrb_value rects, float t, mrb_value using_, mrb_value all)
{
    bool find_all = !mrb_nil_p(all);
    const char *name = find_all ? "find_all_intersect_rect" : "find_intersect_rect";
    const char *label = find_all ? geometry_label_find_all : geometry_label_find;
    mrb_int n = geometry_list_len(rects);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_gc_arena_restore(mrb, ai);
        mrb_value e = geometry_list_at(rects, i);
        if (mrb_nil_p(e)) {
            continue;
        }
        if (find_all && mrb_obj_eq(mrb, e, rect)) {
            continue;
        }
        mrb_gc_protect(mrb, e);
        mrb_value m = geometry_apply_using(mrb, e, using_);
        if (mrb_nil_p(m)) {
            continue;
        }
        mrb_gc_protect(mrb, m);
        if (mrb_array_p(m) && (RARRAY_LEN(m) == 0 || !geometry_numeric_p(RARRAY_PTR(m)[0]))) {
            geometry_raise_jagged(mrb, name, rect, i, m);
        }
        geometry_rect mr;
        geometry_read_rect(mrb, m, &mr);
        if (!geometry_rect_overlap(mrb, rr, &mr, t, label, r, m)) {
            continue;
        }
        if (!find_all) {
            return e;
        }
        mrb_ary_push(mrb, all, e);
    }
    mrb_gc_arena_restore(mrb, ai);
    return mrb_nil_value();
}

static mrb_value geometry_find_intersect_rect(mrb_state *mrb, mrb_value rect, mrb_value rects, float t,
                                              mrb_value using_)
{
    if (mrb_nil_p(rect)) {
        return mrb_nil_value();
    }
    mrb_value r = geometry_apply_using(mrb, rect, using_);
    if (mrb_nil_p(r)) {
        return mrb_nil_value();
    }
    mrb_gc_protect(mrb, r);
    geometry_rect rr;
    geometry_read_rect(mrb, r, &rr);
    return geometry_find_in_list(mrb, rect, r, &rr, rects, t, using_, mrb_nil_value());
}

static mrb_value geometry_find_all_intersect_rect(mrb_state *mrb, mrb_value rect, mrb_value rects, float t,
                                                  mrb_value using_)
{
    mrb_value all = mrb_ary_new(mrb);
    if (mrb_nil_p(rect)) {
        return all;
    }
    mrb_value r = geometry_apply_using(mrb, rect, using_);
    if (mrb_nil_p(r)) {
        return all;
    }
    mrb_gc_protect(mrb, r);
    geometry_rect rr;
    geometry_read_rect(mrb, r, &rr);
    geometry_find_in_list(mrb, rect, r, &rr, rects, t, using_, all);
    return all;
}

// Ruby quad tree -------------------------------------------------------------

static mrb_value ruby_quad_tree_get(mrb_state *mrb, mrb_value node, mrb_sym key)
{
    if (!mrb_hash_p(node)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "Quad tree node %!v is not a Hash", node);
    }
    return mrb_hash_get(mrb, node, mrb_symbol_value(key));
}

// The nodes from the root to the one being visited. A node already on the
// path is not entered again, so a cyclic tree ends as if the link were nil.
struct ruby_quad_tree_path {
    mrb_value nodes[GEOMETRY_RUBY_TREE_MAX_DEPTH];
    int depth;
};

static bool ruby_quad_tree_enter(mrb_state *mrb, ruby_quad_tree_path *path, mrb_value node)
{
    if (path->depth >= GEOMETRY_RUBY_TREE_MAX_DEPTH) {
        return false;
    }
    for (int i = 0; i < path->depth; i++) {
        if (mrb_obj_eq(mrb, path->nodes[i], node)) {
            return false;
        }
    }
    path->nodes[path->depth++] = node;
    return true;
}

// A node's rects, held for the search: an accessor may drop them from it.
static mrb_value ruby_quad_tree_rects(mrb_state *mrb, mrb_value node)
{
    mrb_value rects = ruby_quad_tree_get(mrb, node, geometry.rects);
    mrb_gc_protect(mrb, rects);
    return rects;
}

// True when the walk goes into `node`: its bounding box overlaps the rect.
static bool ruby_quad_tree_box_hit(mrb_state *mrb, mrb_value node, mrb_value rect, const geometry_rect *rr,
                                   float t)
{
    mrb_value box = ruby_quad_tree_get(mrb, node, geometry.bounding_box);
    mrb_gc_protect(mrb, box);
    geometry_rect br;
    geometry_read_rect(mrb, box, &br);
    return geometry_rect_overlap(mrb, &br, rr, t, geometry_label_intersect, box, rect);
}

static mrb_value ruby_quad_tree_find_first(mrb_state *mrb, mrb_value rect, const geometry_rect *rr,
                                           mrb_value node, float t, ruby_quad_tree_path *path)
{
    static const mrb_sym *const first_three[] = {&geometry.top_left, &geometry.top_right, &geometry.bottom_left};
    int entered = 0;
    mrb_value found = mrb_nil_value();
    int ai = mrb_gc_arena_save(mrb);
    // bottom_right continues the loop, the other three recurse.
    while (!mrb_nil_p(node) && ruby_quad_tree_enter(mrb, path, node)) {
        entered++;
        mrb_gc_arena_restore(mrb, ai);
        mrb_gc_protect(mrb, node);
        if (!ruby_quad_tree_box_hit(mrb, node, rect, rr, t)) {
            break;
        }
        found = geometry_find_in_list(mrb, rect, rect, rr, ruby_quad_tree_rects(mrb, node), t,
                                      mrb_undef_value(), mrb_nil_value());
        if (!mrb_nil_p(found)) {
            break;
        }
        for (const mrb_sym *key : first_three) {
            found = ruby_quad_tree_find_first(mrb, rect, rr, ruby_quad_tree_get(mrb, node, *key), t, path);
            if (!mrb_nil_p(found)) {
                break;
            }
        }
        if (!mrb_nil_p(found)) {
            break;
        }
        node = ruby_quad_tree_get(mrb, node, geometry.bottom_right);
    }
    path->depth -= entered;
    return found;
}

static void ruby_quad_tree_find_all(mrb_state *mrb, mrb_value rect, const geometry_rect *rr, mrb_value node,
                                    float t, mrb_value all, ruby_quad_tree_path *path)
{
    static const mrb_sym *const children[] = {&geometry.top_left, &geometry.top_right, &geometry.bottom_left,
                                              &geometry.bottom_right};
    if (mrb_nil_p(node) || !ruby_quad_tree_enter(mrb, path, node)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_gc_protect(mrb, node);
    if (ruby_quad_tree_box_hit(mrb, node, rect, rr, t)) {
        geometry_find_in_list(mrb, rect, rect, rr, ruby_quad_tree_rects(mrb, node), t,
                              mrb_undef_value(), all);
        for (const mrb_sym *key : children) {
            mrb_gc_arena_restore(mrb, ai);
            mrb_gc_protect(mrb, node);
            ruby_quad_tree_find_all(mrb, rect, rr, ruby_quad_tree_get(mrb, node, *key), t, all, path);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    path->depth--;
}

// Native quad tree -----------------------------------------------------------

static void quad_tree_item_list_free(mrb_state *mrb, quad_tree_item_list *list)
{
    mrb_free(mrb, list->items);
    list->items = nullptr;
    list->count = 0;
    list->capa = 0;
}

static void quad_tree_free(mrb_state *mrb, quad_tree *tree)
{
    mrb_free(mrb, tree->nodes);
    tree->nodes = nullptr;
    tree->count = 0;
    tree->capa = 0;
}

// One item per element of `list` (a non-Array is a list of one) that is
// not nil and whose `using` result is not nil; the item stands for the
// element, its x, y, w, h come from method calls on the `using` result.
static void quad_tree_collect_items(mrb_state *mrb, mrb_value list, mrb_value using_, mrb_value keep,
                                    quad_tree_item_list *out)
{
    mrb_int n = geometry_list_len(list);
    if (n <= 0) {
        return;
    }
    if (n > INT32_MAX / 2) {
        mrb_raisef(mrb, E_RANGE_ERROR, "Too many rects for a quad tree: %i", n);
    }
    out->items = (quad_tree_item *)mrb_malloc(mrb, sizeof(quad_tree_item) * (size_t)n);
    out->capa = (int32_t)n;
    out->count = 0;
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_gc_arena_restore(mrb, ai);
        mrb_value e = geometry_list_at(list, i);
        if (mrb_nil_p(e)) {
            continue;
        }
        mrb_ary_push(mrb, keep, e);
        mrb_value m = geometry_apply_using(mrb, e, using_);
        if (mrb_nil_p(m)) {
            continue;
        }
        mrb_gc_protect(mrb, m);
        // Non-numeric values count as 0 here and raise nothing.
        bool ignored = true;
        quad_tree_item item;
        item.obj = e;
        item.x = geometry_call_number(mrb, m, geometry.x, &ignored);
        item.y = geometry_call_number(mrb, m, geometry.y, &ignored);
        item.w = geometry_call_number(mrb, m, geometry.w, &ignored);
        item.h = geometry_call_number(mrb, m, geometry.h, &ignored);
        item.next = -1;
        item.found = -1;
        out->items[out->count++] = item;
    }
    mrb_gc_arena_restore(mrb, ai);
}

static int32_t quad_tree_new_nodes(mrb_state *mrb, quad_tree *tree, int32_t n)
{
    if (tree->count > INT32_MAX - n) {
        mrb_raise(mrb, E_RANGE_ERROR, "Quad tree has too many nodes");
    }
    if (tree->count + n > tree->capa) {
        int64_t capa = tree->capa < GEOMETRY_TREE_NODE_MIN_CAPA ? GEOMETRY_TREE_NODE_MIN_CAPA : tree->capa;
        while (capa < (int64_t)tree->count + n) {
            capa *= 2;
        }
        if (capa > INT32_MAX) {
            capa = INT32_MAX;
        }
        // mrb_realloc raises on failure and leaves the old pool in place,
        // which the caller's ensure then frees.
        tree->nodes = (quad_tree_node *)mrb_realloc(mrb, tree->nodes, sizeof(quad_tree_node) * (size_t)capa);
        tree->capa = (int32_t)capa;
    }
    int32_t first = tree->count;
    tree->count += n;
    return first;
}

static inline quad_tree_node quad_tree_node_at(float x, float y, float w, float h)
{
    return quad_tree_node{x, y, w, h, -1, -1, -1};
}

static void quad_tree_subdivide(mrb_state *mrb, quad_tree *tree, int32_t index)
{
    int32_t first = quad_tree_new_nodes(mrb, tree, 4);
    quad_tree_node *n = &tree->nodes[index];
    // Halves in double precision, stored in single.
    float hw = (float)((double)n->w / 2.0);
    float hh = (float)((double)n->h / 2.0);
    tree->nodes[first + 0] = quad_tree_node_at(n->x, n->y, hw, hh);
    tree->nodes[first + 1] = quad_tree_node_at(n->x + hw, n->y, hw, hh);
    tree->nodes[first + 2] = quad_tree_node_at(n->x, n->y + hh, hw, hh);
    tree->nodes[first + 3] = quad_tree_node_at(n->x + hw, n->y + hh, hw, hh);
    n->children = first;
}

static inline bool quad_tree_contains(const quad_tree_node *c, const quad_tree_item *it)
{
    return it->x >= c->x && it->x + it->w <= c->x + c->w && it->y >= c->y && it->y + it->h <= c->y + c->h;
}

static void quad_tree_insert(mrb_state *mrb, quad_tree *tree, quad_tree_item *items, int32_t index)
{
    const quad_tree_item *it = &items[index];
    int32_t node = 0;
    // Every node passed through gets all four children; the last level
    // keeps what reaches it.
    for (int level = 1; level < GEOMETRY_TREE_MAX_DEPTH; level++) {
        if (tree->nodes[node].children < 0) {
            quad_tree_subdivide(mrb, tree, node);
        }
        int32_t first = tree->nodes[node].children;
        int32_t next = -1;
        for (int32_t c = 0; c < 4; c++) {
            if (quad_tree_contains(&tree->nodes[first + c], it)) {
                next = first + c;
                break;
            }
        }
        if (next < 0) {
            break;
        }
        node = next;
    }
    quad_tree_node *n = &tree->nodes[node];
    if (n->last_item < 0) {
        n->first_item = index;
    } else {
        items[n->last_item].next = index;
    }
    n->last_item = index;
}

static void quad_tree_build(mrb_state *mrb, quad_tree *tree, quad_tree_item_list *list)
{
    // NaN coordinates compare false and so take no part in the bounds.
    float x0 = INFINITY, y0 = INFINITY, right = -INFINITY, top = -INFINITY;
    for (int32_t i = 0; i < list->count; i++) {
        const quad_tree_item *it = &list->items[i];
        float r = it->x + it->w;
        float t = it->y + it->h;
        if (it->x < x0) {
            x0 = it->x;
        }
        if (it->y < y0) {
            y0 = it->y;
        }
        if (r > right) {
            right = r;
        }
        if (t > top) {
            top = t;
        }
    }
    int32_t root = quad_tree_new_nodes(mrb, tree, 1);
    // |x0| + |R| rather than R - x0: larger than the items' extent away
    // from the origin, and every node's size follows from it.
    tree->nodes[root] = quad_tree_node_at(x0, y0, (float)(fabs((double)x0) + fabs((double)right)),
                                          (float)(fabs((double)y0) + fabs((double)top)));
    for (int32_t i = 0; i < list->count; i++) {
        quad_tree_insert(mrb, tree, list->items, i);
    }
}

// Closed tests: touching edges overlap; no tolerance, no anchors.
static inline bool quad_tree_misses_node(const quad_tree_node *n, const quad_tree_item *p)
{
    return p->x > n->x + n->w || n->x > p->x + p->w || p->y > n->y + n->h || n->y > p->y + p->h;
}

static inline bool quad_tree_items_overlap(const quad_tree_item *s, const quad_tree_item *p)
{
    return !(s->x > p->x + p->w || p->x > s->x + s->w || s->y > p->y + p->h || p->y > s->y + s->h);
}

// The first stored item that overlaps `p` and stands for another object,
// children 0, 1, 2 searched before child 3; -1 when none.
static int32_t quad_tree_find_first(mrb_state *mrb, const quad_tree *tree, const quad_tree_item *items,
                                    int32_t node, const quad_tree_item *p)
{
    while (node >= 0) {
        const quad_tree_node *n = &tree->nodes[node];
        if (quad_tree_misses_node(n, p)) {
            return -1;
        }
        for (int32_t s = n->first_item; s >= 0; s = items[s].next) {
            if (quad_tree_items_overlap(&items[s], p) && !mrb_obj_eq(mrb, items[s].obj, p->obj)) {
                return s;
            }
        }
        if (n->children < 0) {
            return -1;
        }
        for (int32_t c = 0; c < 3; c++) {
            int32_t found = quad_tree_find_first(mrb, tree, items, n->children + c, p);
            if (found >= 0) {
                return found;
            }
        }
        node = n->children + 3;
    }
    return -1;
}

// Yields (p, s) for every stored s that overlaps p and stands for another
// object, in tree order.
static void quad_tree_yield_pairs(mrb_state *mrb, const quad_tree *tree, const quad_tree_item *items,
                                  int32_t node, const quad_tree_item *p, mrb_value block)
{
    while (node >= 0) {
        const quad_tree_node *n = &tree->nodes[node];
        if (quad_tree_misses_node(n, p)) {
            return;
        }
        for (int32_t s = n->first_item; s >= 0; s = items[s].next) {
            if (quad_tree_items_overlap(&items[s], p) && !mrb_obj_eq(mrb, items[s].obj, p->obj)) {
                int ai = mrb_gc_arena_save(mrb);
                mrb_value pair[2] = {p->obj, items[s].obj};
                mrb_yield_argv(mrb, block, 2, pair);
                mrb_gc_arena_restore(mrb, ai);
            }
        }
        if (n->children < 0) {
            return;
        }
        for (int32_t c = 0; c < 3; c++) {
            quad_tree_yield_pairs(mrb, tree, items, n->children + c, p, block);
        }
        node = n->children + 3;
    }
}

static mrb_value geometry_tree_call_release(mrb_state *mrb, mrb_value data)
{
    geometry_tree_call *call = (geometry_tree_call *)mrb_cptr(data);
    quad_tree_free(mrb, &call->tree);
    quad_tree_item_list_free(mrb, &call->la);
    quad_tree_item_list_free(mrb, &call->lb);
    return mrb_nil_value();
}

// Runs `body` with the call's state; the tree and the item lists are freed
// whichever way it leaves.
static mrb_value geometry_tree_call_run(mrb_state *mrb, geometry_tree_call *call, mrb_func_t body)
{
    call->keep = mrb_ary_new(mrb);
    call->la = quad_tree_item_list{nullptr, 0, 0};
    call->lb = quad_tree_item_list{nullptr, 0, 0};
    call->tree = quad_tree{nullptr, 0, 0};
    mrb_value data = mrb_cptr_value(mrb, call);
    return mrb_ensure(mrb, body, data, geometry_tree_call_release, data);
}

static mrb_value geometry_find_collisions_body(mrb_state *mrb, mrb_value data)
{
    geometry_tree_call *call = (geometry_tree_call *)mrb_cptr(data);
    quad_tree_collect_items(mrb, call->a, mrb_undef_value(), call->keep, &call->la);
    if (call->la.count == 0) {
        return call->result;
    }
    quad_tree_build(mrb, &call->tree, &call->la);
    for (int32_t i = 0; i < call->la.count; i++) {
        call->la.items[i].found = quad_tree_find_first(mrb, &call->tree, call->la.items, 0, &call->la.items[i]);
    }
    quad_tree_free(mrb, &call->tree);
    int ai = mrb_gc_arena_save(mrb);
    for (int32_t i = 0; i < call->la.count; i++) {
        int32_t found = call->la.items[i].found;
        if (found < 0) {
            continue;
        }
        // Keys that are Hashes or objects with their own `hash` run Ruby.
        mrb_hash_set(mrb, call->result, call->la.items[i].obj, call->la.items[found].obj);
        mrb_gc_arena_restore(mrb, ai);
    }
    return call->result;
}

static mrb_value geometry_each_intersect_rect_body(mrb_state *mrb, mrb_value data)
{
    geometry_tree_call *call = (geometry_tree_call *)mrb_cptr(data);
    quad_tree_collect_items(mrb, call->a, call->using_, call->keep, &call->la);
    quad_tree_collect_items(mrb, call->b, call->using_, call->keep, &call->lb);
    if (call->la.count == 0 || call->lb.count == 0) {
        return mrb_nil_value();
    }
    quad_tree_build(mrb, &call->tree, &call->lb);
    for (int32_t i = 0; i < call->la.count; i++) {
        quad_tree_yield_pairs(mrb, &call->tree, call->lb.items, 0, &call->la.items[i], call->block);
    }
    return mrb_nil_value();
}

static mrb_value geometry_each_intersect_rect(mrb_state *mrb, mrb_value a, mrb_value b, mrb_value using_,
                                              mrb_value block)
{
    if (mrb_nil_p(block)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR,
                  "* ERROR: ~Geometry::each_intersect_rect~\nThis function requires an implicit block to be "
                  "provided (the block is invoked for each intersection found).");
    }
    if (geometry_list_len(a) == 0 || geometry_list_len(b) == 0) {
        return mrb_nil_value();
    }
    geometry_tree_call call;
    call.a = a;
    call.b = b;
    call.using_ = using_;
    call.block = block;
    call.result = mrb_nil_value();
    return geometry_tree_call_run(mrb, &call, geometry_each_intersect_rect_body);
}

static mrb_value geometry_find_collisions(mrb_state *mrb, mrb_value rects)
{
    mrb_value result = mrb_funcall_argv(mrb, mrb_obj_value(mrb->hash_class), geometry.new_, 0, nullptr);
    if (!mrb_hash_p(result)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "Hash.new gave %!v, not a Hash", result);
    }
    if (mrb_nil_p(rects) || geometry_list_len(rects) == 0) {
        return result;
    }
    geometry_tree_call call;
    call.a = rects;
    call.b = mrb_nil_value();
    call.using_ = mrb_undef_value();
    call.block = mrb_nil_value();
    call.result = result;
    return geometry_tree_call_run(mrb, &call, geometry_find_collisions_body);
}

// Natives -----------------------------------------------------------------

// The `using` keyword of the natives that take one.
struct geometry_using_kwarg {
    mrb_value value;
    mrb_kwargs kwargs;
};

static void geometry_using_kwarg_init(geometry_using_kwarg *kw)
{
    kw->value = mrb_undef_value();
    kw->kwargs = mrb_kwargs{1, 0, &geometry.using_, &kw->value, nullptr};
}

// FWX::Geometry.intersect_rect?(rect_one, rect_two, tolerance = 0.1)
static mrb_value geometry_intersect_rect_p(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value one, two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &one, &two, &tolerance);
    return mrb_bool_value(geometry_intersect_rect(mrb, one, two, tolerance));
}

// FWX::Geometry#intersect_rect?(rect_two, tolerance = 0.1): the receiver is
// rect one.
static mrb_value geometry_intersect_rect_p_instance(mrb_state *mrb, mrb_value self)
{
    mrb_value two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &two, &tolerance);
    return mrb_bool_value(geometry_intersect_rect(mrb, self, two, tolerance));
}

// find_intersect_rect(rect, rects, tolerance = 0.1, using: nil)
static mrb_value geometry_find_intersect_rect_m(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value rect, rects, tolerance = mrb_nil_value();
    geometry_using_kwarg kw;
    geometry_using_kwarg_init(&kw);
    mrb_get_args(mrb, "oo|o:", &rect, &rects, &tolerance, &kw.kwargs);
    return geometry_find_intersect_rect(mrb, rect, rects, geometry_tolerance(tolerance), kw.value);
}

// find_all_intersect_rect(rect, rects, tolerance = 0.1, using: nil)
static mrb_value geometry_find_all_intersect_rect_m(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value rect, rects, tolerance = mrb_nil_value();
    geometry_using_kwarg kw;
    geometry_using_kwarg_init(&kw);
    mrb_get_args(mrb, "oo|o:", &rect, &rects, &tolerance, &kw.kwargs);
    return geometry_find_all_intersect_rect(mrb, rect, rects, geometry_tolerance(tolerance), kw.value);
}

// find_intersect_rect_quad_tree(rect, tree, tolerance = 0.1)
static mrb_value geometry_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    if (mrb_nil_p(rect) || mrb_nil_p(tree)) {
        return mrb_nil_value();
    }
    geometry_rect rr;
    geometry_read_rect(mrb, rect, &rr);
    ruby_quad_tree_path path;
    path.depth = 0;
    return ruby_quad_tree_find_first(mrb, rect, &rr, tree, geometry_tolerance(tolerance), &path);
}

// find_all_intersect_rect_quad_tree(rect, tree, tolerance = 0.1)
static mrb_value geometry_find_all_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    mrb_value all = mrb_ary_new(mrb);
    if (mrb_nil_p(rect) || mrb_nil_p(tree)) {
        return all;
    }
    geometry_rect rr;
    geometry_read_rect(mrb, rect, &rr);
    ruby_quad_tree_path path;
    path.depth = 0;
    ruby_quad_tree_find_all(mrb, rect, &rr, tree, geometry_tolerance(tolerance), all, &path);
    return all;
}

// each_intersect_rect(rects_one, rects_two, unused = nil, using: nil) { |a, b| }
static mrb_value geometry_each_intersect_rect_m(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value a, b, unused = mrb_nil_value(), block = mrb_nil_value();
    geometry_using_kwarg kw;
    geometry_using_kwarg_init(&kw);
    mrb_get_args(mrb, "oo|o:&", &a, &b, &unused, &kw.kwargs, &block);
    return geometry_each_intersect_rect(mrb, a, b, kw.value, block);
}

// find_collisions(rects)
static mrb_value geometry_find_collisions_m(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value rects;
    mrb_get_args(mrb, "o", &rects);
    return geometry_find_collisions(mrb, rects);
}

void ffi_init_geometry(mrb_state *mrb)
{
    int ai = mrb_gc_arena_save(mrb);
    geometry.x = mrb_intern_lit(mrb, "x");
    geometry.y = mrb_intern_lit(mrb, "y");
    geometry.w = mrb_intern_lit(mrb, "w");
    geometry.h = mrb_intern_lit(mrb, "h");
    geometry.anchor_x = mrb_intern_lit(mrb, "anchor_x");
    geometry.anchor_y = mrb_intern_lit(mrb, "anchor_y");
    geometry.call = mrb_intern_lit(mrb, "call");
    geometry.using_ = mrb_intern_lit(mrb, "using");
    geometry.to_s = mrb_intern_lit(mrb, "to_s");
    geometry.new_ = mrb_intern_lit(mrb, "new");
    geometry.bounding_box = mrb_intern_lit(mrb, "bounding_box");
    geometry.top_left = mrb_intern_lit(mrb, "top_left");
    geometry.top_right = mrb_intern_lit(mrb, "top_right");
    geometry.bottom_left = mrb_intern_lit(mrb, "bottom_left");
    geometry.bottom_right = mrb_intern_lit(mrb, "bottom_right");
    geometry.rects = mrb_intern_lit(mrb, "rects");

    struct RClass *fwx = mrb_module_get(mrb, "FWX");
    struct RClass *g = mrb_module_get_under(mrb, fwx, "Geometry");

    mrb_define_class_method(mrb, g, "intersect_rect?", geometry_intersect_rect_p, MRB_ARGS_ARG(2, 1));
    mrb_define_method(mrb, g, "intersect_rect?", geometry_intersect_rect_p_instance, MRB_ARGS_ARG(1, 1));
    mrb_define_module_function(mrb, g, "find_intersect_rect", geometry_find_intersect_rect_m,
                               MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 0));
    mrb_define_module_function(mrb, g, "find_all_intersect_rect", geometry_find_all_intersect_rect_m,
                               MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 0));
    mrb_define_module_function(mrb, g, "find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree,
                               MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, g, "find_intersect_rect_quadtree", geometry_find_intersect_rect_quad_tree,
                               MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, g, "find_all_intersect_rect_quad_tree",
                               geometry_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, g, "find_all_intersect_rect_quadtree",
                               geometry_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, g, "each_intersect_rect", geometry_each_intersect_rect_m,
                               MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 0) | MRB_ARGS_BLOCK());
    mrb_define_module_function(mrb, g, "find_collisions", geometry_find_collisions_m, MRB_ARGS_REQ(1));
    mrb_gc_arena_restore(mrb, ai);
}

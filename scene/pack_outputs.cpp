// Output walk: the pass list of the runtime, each pass's header (with the
// HD letterbox background), its collections read once each in drawing order
// (the kind table's) and handed to the kind's dispatch, and the end-of-pass
// records. Simulation thread; no state between calls.
// Ruby code called on the way may change what is being walked, so lengths
// and elements are read again at each step and no pointer into a Ruby array
// is kept across a call.

#include "scene/pack_outputs.h"

#include "base/engine_symbols.h"
#include "base/game_state.h"
#include "base/metadata.h"
#include "base/ruby_call.h"
#include "scene/draw_pass.h"
#include "scene/pack_object.h"
#include "scene/render_shared.h"
#include "scene/render_view.h"
#include "scene/renderstream.h"

#include <mruby/array.h>
#include <mruby/string.h>

int grid_change_tick = -1;
int grid_centred_asked = -1;

static mrb_value call0(mrb_state *mrb, mrb_value recv, mrb_sym method)
{
    return ruby_call(mrb, recv, method, 0, nullptr);
}

// A call on the runtime of a method that it defines; nil otherwise, so that
// a runtime still missing one of the draw methods is not reported per call.
static mrb_value runtime_call(mrb_state *mrb, mrb_sym method, mrb_int argc = 0, const mrb_value *argv = nullptr)
{
    if (!pack_class_defines(mrb, game.runtime, method)) {
        return mrb_nil_value();
    }
    return ruby_call(mrb, game.runtime, method, argc, argv);
}

// One collection of a pass, read with its reader. A pass class without that
// reader has no such collection (the reader is not called).
static void walk_collection(mrb_state *mrb, mrb_value pass, mrb_sym reader, pack_kind kind)
{
    if (!pack_class_defines(mrb, pass, reader)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_value list = call0(mrb, pass, reader);
    // Ruby may drop its own reference to the list during the walk.
    mrb_gc_protect(mrb, list);
    if (mrb_array_p(list)) {
        pack_kind_list(mrb, kind, list);
    }
    mrb_gc_arena_restore(mrb, ai);
}

// Every kind's collection and then its static twin, in drawing order.
static void walk_pass(mrb_state *mrb, mrb_value pass)
{
    bool production = cvar_game_metadata_deployment.load() != 0;
    for (int k = 0; k < PACK_KIND_COUNT; k++) {
        pack_kind kind = (pack_kind)k;
        if (production && pack_kind_debug_only(kind)) {
            continue;
        }
        walk_collection(mrb, pass, pack_kind_collection(kind, false), kind);
        walk_collection(mrb, pass, pack_kind_collection(kind, true), kind);
    }
}

// Whether the frame this scene is drawn in has the grid origin centred.
// Before any request of the simulation's the render context decides: the
// renderer carries out a grid change only after the tick that asked for it.
static bool grid_centred_when_drawn(render_shared *rc, int global_tick)
{
    if (grid_centred_asked >= 0) {
        return grid_centred_asked != 0;
    }
    bool centred = SDL_AtomicGet(&rc->grid_centred) != 0;
    return grid_change_tick == global_tick ? !centred : centred;
}

static void pack_pass(mrb_state *mrb, threadstream *stream, mrb_value pass)
{
    render_shared *rc = pack_object_context();
    mrb_value target = runtime_call(mrb, engine_syms.target, 1, &pass);
    mrb_value transient = runtime_call(mrb, engine_syms.render_transient, 1, &pass);
    mrb_value width = runtime_call(mrb, engine_syms.render_width, 1, &pass);
    mrb_value height = runtime_call(mrb, engine_syms.render_height, 1, &pass);
    mrb_value background = call0(mrb, pass, engine_syms.background_color);
    mrb_value clear = call0(mrb, pass, engine_syms.clear_before_render);

    int32_t bg[4] = {0, 0, 0, 0};
    if (mrb_array_p(background)) {
        for (mrb_int i = 0; i < 4 && i < RARRAY_LEN(background); i++) {
            bg[i] = pack_object_int(mrb_ary_ref(mrb, background, i), 0);
        }
    }
    int global_tick = rc ? SDL_AtomicGet(&rc->global_tick_count) : 0;
    bool letterbox = cvar_game_metadata_hd_letterbox.load() == 1 && global_tick != 0 &&
                     game.top_level_outputs_class && mrb_obj_is_kind_of(mrb, pass, game.top_level_outputs_class);

    draw_pass_header h = {};
    if (letterbox) {
        h.a = 255;
    } else {
        h.r = bg[0];
        h.g = bg[1];
        h.b = bg[2];
        h.a = bg[3];
    }
    h.target = {nullptr, 0};
    if (mrb_string_p(target)) {
        h.target = {RSTRING_PTR(target), (uint32_t)RSTRING_LEN(target)};
    }
    h.width = pack_object_int(width, 0);
    h.height = pack_object_int(height, 0);
    h.transient = mrb_test(transient) ? 1 : 0;
    h.clear_before_render = mrb_test(clear) ? 1 : 0;
    draw_pass_write_header(stream, &h);

    if (letterbox) {
        // The game's background over the logical area only: the bars stay black.
        draw_rect_record r;
        draw_pass_rect_defaults(&r);
        const render_view *view = render_view_current();
        r.w = (float)view->base_w;
        r.h = (float)view->base_h;
        if (grid_centred_when_drawn(rc, global_tick)) {
            r.x = -r.w / 2;
            r.y = -r.h / 2;
        }
        r.r = bg[0];
        r.g = bg[1];
        r.b = bg[2];
        draw_pass_write_solid(stream, &r);
    }

    // A game may replace the whole walk by defining `primitives` on the runtime.
    if (pack_class_defines(mrb, game.runtime, engine_syms.primitives)) {
        runtime_call(mrb, engine_syms.primitives, 1, &pass);
    } else {
        walk_pass(mrb, pass);
    }
    draw_pass_write_end(stream);
}

void pack_outputs(void)
{
    mrb_state *mrb = game.mrb;
    if (!mrb) {
        return;
    }
    // Pending from an earlier call: reported now so it cannot resurface.
    if (mrb->exc) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        ruby_call_log_exception(mrb, exc);
    }
    int ai = mrb_gc_arena_save(mrb);
    runtime_call(mrb, engine_syms.pixel_arrays);
    mrb_value passes = runtime_call(mrb, engine_syms.passes);
    mrb_gc_protect(mrb, passes);
    mrb_value shot = runtime_call(mrb, engine_syms.take_screenshot);
    bool take_screenshot = mrb_test(shot);
    // The count is written first, so exactly that many passes follow even
    // when Ruby code shortens the list during the walk.
    mrb_int count = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    if (count > INT32_MAX) {
        count = INT32_MAX;
    }
    draw_pass_write_begin(current_renderstream, (int32_t)count, take_screenshot ? 1 : 0);
    for (mrb_int i = 0; i < count; i++) {
        int pass_ai = mrb_gc_arena_save(mrb);
        mrb_value pass = i < RARRAY_LEN(passes) ? mrb_ary_ref(mrb, passes, i) : mrb_nil_value();
        mrb_gc_protect(mrb, pass);
        // The writers read current_renderstream afresh: Ruby may not swap it,
        // but a failed stream is simply skipped by every writer.
        pack_pass(mrb, current_renderstream, pass);
        mrb_gc_arena_restore(mrb, pass_ai);
    }
    if (take_screenshot) {
        runtime_call(mrb, engine_syms.draw_screenshots);
    }
    mrb_gc_arena_restore(mrb, ai);
}

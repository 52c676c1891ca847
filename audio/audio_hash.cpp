// args.audio against the live sources: one pass reads every entry of the
// runtime's `audio` Hash in key order, starts, updates or drops its source,
// and stops the sources no entry held. Simulation thread. A source is known
// by its record's address and its 64-bit serial, both carried by the entry's
// FFI::CPtr (the serial in an instance variable Ruby cannot name), so a
// stale or duplicated `cptr` never reaches another source. Sources stay in
// the module's live list throughout and are only marked, so a pass that
// raises halfway leaves the list whole. Procedural callables are read from
// their entries each pass and forgotten at its end.

#include "audio/audio_hash.h"

#include "base/game_state.h"
#include "base/ruby_call.h"
#include "bridge/ffi.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <stdint.h>
#include <string.h>

// A kind-2 source keeps its callable as a boxed word (audio.h has no mruby).
static_assert(sizeof(mrb_value) == sizeof(uintptr_t), "mrb_value is one word");

// The names a pass uses, interned in the VM `mrb`.
struct hash_names {
    mrb_state *mrb;
    struct RClass *cptr_class;
    mrb_sym audio, volume, call;
    mrb_sym input, path, x, y, z, gain, pitch, playtime, looping, paused, cptr, length, playlength;
    // The hidden instance variable of an FFI::CPtr holding its source's
    // serial: without '@', so Ruby can neither list nor set it.
    mrb_sym serial_ivar;
};

static struct {
    hash_names names;
    // The VM of the pass running now; nullptr between passes.
    mrb_state *pass_mrb;
    // Numbers the passes, so a source knows whether this one met it.
    uint64_t pass;
} S;

static const mrb_int MAX_SAMPLES = INT32_MAX / (mrb_int)sizeof(float);

// Names

static void intern_names(mrb_state *mrb)
{
    hash_names n;
    n.mrb = mrb;
    n.cptr_class = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "CPtr");
    n.audio = mrb_intern_lit(mrb, "audio");
    n.volume = mrb_intern_lit(mrb, "volume");
    n.call = mrb_intern_lit(mrb, "call");
    n.input = mrb_intern_lit(mrb, "input");
    n.path = mrb_intern_lit(mrb, "path");
    n.x = mrb_intern_lit(mrb, "x");
    n.y = mrb_intern_lit(mrb, "y");
    n.z = mrb_intern_lit(mrb, "z");
    n.gain = mrb_intern_lit(mrb, "gain");
    n.pitch = mrb_intern_lit(mrb, "pitch");
    n.playtime = mrb_intern_lit(mrb, "playtime");
    n.looping = mrb_intern_lit(mrb, "looping");
    n.paused = mrb_intern_lit(mrb, "paused");
    n.cptr = mrb_intern_lit(mrb, "cptr");
    n.length = mrb_intern_lit(mrb, "length");
    n.playlength = mrb_intern_lit(mrb, "playlength");
    n.serial_ivar = mrb_intern_lit(mrb, "__audio_source_serial");
    S.names = n;
}

// The names for `mrb`: those of the last boot, or interned again for an
// older VM still open beside it (tests keep such VMs).
static const hash_names &names_for(mrb_state *mrb)
{
    if (S.names.mrb != mrb) {
        intern_names(mrb);
    }
    return S.names;
}

// Values

static mrb_value boxed_value(uintptr_t word)
{
    mrb_value v;
    memcpy(&v, &word, sizeof v);
    return v;
}

static uintptr_t boxed_word(mrb_value v)
{
    uintptr_t word;
    memcpy(&word, &v, sizeof word);
    return word;
}

// The entry's value at the Symbol `key`, nil when missing (no default).
static mrb_value fetch(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    return mrb_hash_fetch(mrb, hash, mrb_symbol_value(key), mrb_nil_value());
}

// An Integer or a Float as a float; anything else `otherwise`.
static float number_or(mrb_value v, float otherwise)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return (float)mrb_float(v);
    }
    return otherwise;
}

// An Integer within int32 as itself; anything else 0, which no channel
// count or rate passes.
static int32_t int32_or_zero(mrb_value v)
{
    if (!mrb_integer_p(v)) {
        return 0;
    }
    mrb_int i = mrb_integer(v);
    return i >= INT32_MIN && i <= INT32_MAX ? (int32_t)i : 0;
}

// Live sources

// The live source `cptr` holds, when it is an FFI::CPtr (or a data object of
// another "CPtr" type) whose pointer and serial match one not met in this
// pass; else nullptr.
static audio_source *live_source_of(mrb_state *mrb, const hash_names &n, mrb_value cptr, uint64_t pass)
{
    if (mrb_type(cptr) != MRB_TT_DATA) {
        return nullptr;
    }
    const mrb_data_type *type = DATA_TYPE(cptr);
    if (!type || (type != &ffi_cptr_type && SDL_strcmp(type->struct_name, ffi_cptr_type.struct_name) != 0)) {
        return nullptr;
    }
    mrb_value serial = mrb_iv_get(mrb, cptr, n.serial_ivar);
    if (!mrb_integer_p(serial)) {
        return nullptr;
    }
    void *ptr = DATA_PTR(cptr);
    for (audio_source *s = audio_playlist_head(); s; s = s->older) {
        if (s == ptr) {
            bool same = s->serial == (uint64_t)mrb_integer(serial);
            return same && s->met_in_pass != pass ? s : nullptr;
        }
    }
    return nullptr;
}

// Starts the source of an entry without `cptr` and gives the entry its
// `cptr`, `length` and `playlength`; nullptr when the entry cannot be
// understood or started.
static audio_source *start_entry(mrb_state *mrb, const hash_names &n, mrb_value entry, float master, uint64_t pass)
{
    mrb_value input = fetch(mrb, entry, n.input);
    audio_source request;
    memset(&request, 0, sizeof request);
    mrb_value samples = mrb_nil_value();
    if (mrb_array_p(input)) {
        if (RARRAY_LEN(input) < 3) {
            return nullptr;
        }
        request.channels = int32_or_zero(RARRAY_PTR(input)[0]);
        request.rate = int32_or_zero(RARRAY_PTR(input)[1]);
        mrb_value data = RARRAY_PTR(input)[2];
        if (mrb_array_p(data)) {
            if (RARRAY_LEN(data) > MAX_SAMPLES) {
                return nullptr;
            }
            request.input_kind = AUDIO_INPUT_STATIC;
            samples = data;
        } else if (mrb_respond_to(mrb, data, n.call)) {
            request.input_kind = AUDIO_INPUT_PROCEDURAL;
            request.data.callback = audio_hash_procedural_callback;
            // The first fills run while the request is the record.
            request.word.user_data = &request.callback_object;
        } else {
            return nullptr;
        }
    } else if (mrb_string_p(input)) {
        if (memchr(RSTRING_PTR(input), '\0', (size_t)RSTRING_LEN(input))) {
            return nullptr;
        }
        // A copy of our own is NUL-terminated (a shared String need not be).
        mrb_value path = mrb_str_new(mrb, RSTRING_PTR(input), RSTRING_LEN(input));
        request.input_kind = AUDIO_INPUT_FILE;
        request.data.path = RSTRING_PTR(path);
    } else {
        return nullptr;
    }
    audio_hash_read_params(mrb, entry, &request);

    // From here to the free nothing raises.
    float *floats = nullptr;
    if (request.input_kind == AUDIO_INPUT_STATIC) {
        mrb_int count = RARRAY_LEN(samples);
        floats = (float *)SDL_malloc((size_t)(count > 0 ? count : 1) * sizeof(float));
        if (!floats) {
            return nullptr;
        }
        for (mrb_int i = 0; i < count; i++) {
            floats[i] = number_or(RARRAY_PTR(samples)[i], 0.0f);
        }
        request.data.samples = floats;
        request.word.sample_count = (int32_t)count;
    }
    audio_source *source = audio_play_source(&request, master);
    SDL_free(floats);
    if (!source) {
        return nullptr;
    }
    if (source->input_kind == AUDIO_INPUT_PROCEDURAL) {
        source->word.user_data = &source->callback_object;
    }
    source->met_in_pass = pass;

    // A raise from here on leaves the source unkept: the next pass stops it.
    mrb_value cptr = mrb_obj_value(mrb_data_object_alloc(mrb, n.cptr_class, source, &ffi_cptr_type));
    mrb_iv_set(mrb, cptr, n.serial_ivar, mrb_int_value(mrb, (mrb_int)source->serial));
    mrb_hash_set(mrb, entry, mrb_symbol_value(n.cptr), cptr);
    mrb_value duration = mrb_float_value(mrb, source->duration);
    mrb_hash_set(mrb, entry, mrb_symbol_value(n.length), duration);
    mrb_hash_set(mrb, entry, mrb_symbol_value(n.playlength), duration);
    return source;
}

// One entry of the snapshot.
static void sync_entry(mrb_state *mrb, const hash_names &n, mrb_value audio, mrb_value key, float master,
                       uint64_t pass)
{
    mrb_value entry = mrb_hash_fetch(mrb, audio, key, mrb_nil_value());
    // A frozen entry could take no play time: it is not understood.
    if (!mrb_hash_p(entry) || mrb_frozen_p(mrb_basic_ptr(entry))) {
        mrb_hash_delete_key(mrb, audio, key);
        return;
    }
    // A callable may take the entry out of the Hash while it runs.
    mrb_gc_protect(mrb, entry);
    mrb_value cptr = fetch(mrb, entry, n.cptr);
    audio_source *source;
    if (mrb_nil_p(cptr)) {
        source = start_entry(mrb, n, entry, master, pass);
    } else {
        source = live_source_of(mrb, n, cptr, pass);
        if (source) {
            source->met_in_pass = pass;
            audio_hash_read_params(mrb, entry, source);
            audio_update_source(source, master);
        }
    }
    if (!source) {
        mrb_hash_delete_key(mrb, audio, key);
        return;
    }
    mrb_hash_set(mrb, entry, mrb_symbol_value(n.playtime), mrb_float_value(mrb, source->current_playtime));
    if (!source->finished) {
        source->kept_in_pass = pass;
        return;
    }
    // Stopped at the end of this pass; a looping entry starts again in the
    // next one, from its play time, which the seek clamp brings to 0.
    mrb_hash_delete_key(mrb, entry, mrb_symbol_value(n.cptr));
    if (!source->looping) {
        mrb_hash_delete_key(mrb, audio, key);
    }
}

// The pass; raises on a bad `audio`, a frozen Hash, a key whose `hash`
// raises.
static mrb_value pass_body(mrb_state *mrb, void *userdata)
{
    mrb_value runtime = *static_cast<mrb_value *>(userdata);
    const hash_names &n = names_for(mrb);
    mrb_value audio = mrb_funcall_argv(mrb, runtime, n.audio, 0, nullptr);
    if (!mrb_hash_p(audio)) {
        return mrb_nil_value();
    }
    // Ruby run by the pass may put another Hash in its place.
    mrb_gc_protect(mrb, audio);
    mrb_value keys = mrb_hash_keys(mrb, audio);
    float master = 1.0f;
    if (mrb_respond_to(mrb, audio, n.volume)) {
        master = number_or(mrb_funcall_argv(mrb, audio, n.volume, 0, nullptr), 1.0f);
    }
    uint64_t pass = ++S.pass;
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        sync_entry(mrb, n, audio, RARRAY_PTR(keys)[i], master, pass);
        mrb_gc_arena_restore(mrb, ai);
    }
    // Entries gone, replaced, stripped of `cptr` or finished.
    audio_source *s = audio_playlist_head();
    while (s) {
        audio_source *older = s->older;
        if (s->kept_in_pass != pass) {
            audio_stop_source(s);
        }
        s = older;
    }
    return mrb_nil_value();
}

// Runs one pass under protection with `runtime.audio`; false when it raised,
// with the exception in `exc`.
static bool run_pass(mrb_state *mrb, mrb_value runtime, mrb_value *exc)
{
    int ai = mrb_gc_arena_save(mrb);
    S.pass_mrb = mrb;
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, pass_body, &runtime, &raised);
    S.pass_mrb = nullptr;
    // No Ruby value outlives the pass: the next one reads the callables
    // from their entries again.
    mrb_value nil = mrb_nil_value();
    for (audio_source *s = audio_playlist_head(); s; s = s->older) {
        s->callback_object = boxed_word(nil);
    }
    mrb_gc_arena_restore(mrb, ai);
    *exc = raised ? result : nil;
    return !raised;
}

// FWX::Runtime#update_simulation_audio_state: one pass, nil; nil at once
// when a pass is running (a callable asking for one).
static mrb_value runtime_update_simulation_audio_state(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    if (S.pass_mrb) {
        return mrb_nil_value();
    }
    mrb_value exc;
    if (!run_pass(mrb, self, &exc)) {
        mrb_exc_raise(mrb, exc);
    }
    return mrb_nil_value();
}

// Public functions

void sync_audio_state(void)
{
    mrb_state *mrb = game.mrb;
    if (!mrb || S.pass_mrb) {
        return;
    }
    mrb_value exc;
    if (!run_pass(mrb, game.runtime, &exc)) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_gc_protect(mrb, exc);
        ruby_call_log_exception(mrb, exc);
        mrb_gc_arena_restore(mrb, ai);
    }
}

void audio_hash_read_params(mrb_state *mrb, mrb_value entry, audio_source *record)
{
    const hash_names &n = names_for(mrb);
    record->x = number_or(fetch(mrb, entry, n.x), 0.0f);
    record->y = number_or(fetch(mrb, entry, n.y), 0.0f);
    record->z = number_or(fetch(mrb, entry, n.z), 0.0f);
    record->requested_playtime = number_or(fetch(mrb, entry, n.playtime), 0.0f);
    mrb_value gain = fetch(mrb, entry, n.gain);
    record->gain = mrb_nil_p(gain) ? 1.0f : number_or(gain, 0.0f);
    mrb_value pitch = fetch(mrb, entry, n.pitch);
    record->pitch = mrb_nil_p(pitch) ? 1.0f : number_or(pitch, 0.0f);
    record->looping = mrb_test(fetch(mrb, entry, n.looping));
    record->paused = mrb_test(fetch(mrb, entry, n.paused));
    if (record->input_kind == AUDIO_INPUT_PROCEDURAL) {
        mrb_value holder = fetch(mrb, entry, n.input);
        if (mrb_nil_p(holder)) {
            holder = fetch(mrb, entry, n.path);
        }
        bool has = mrb_array_p(holder) && RARRAY_LEN(holder) >= 3;
        record->callback_object = boxed_word(has ? RARRAY_PTR(holder)[2] : mrb_nil_value());
    }
}

float *audio_hash_procedural_callback(void *user_data, int *count)
{
    mrb_state *mrb = S.pass_mrb;
    if (!mrb || !user_data || !count) {
        return nullptr;
    }
    const hash_names &n = S.names;
    mrb_value callable = boxed_value(*static_cast<uintptr_t *>(user_data));
    if (mrb_nil_p(callable) || !mrb_respond_to(mrb, callable, n.call)) {
        return nullptr;
    }
    int ai = mrb_gc_arena_save(mrb);
    // Its entry may let go of it while it runs.
    mrb_gc_protect(mrb, callable);
    mrb_value result = ruby_call(mrb, callable, n.call, 0, nullptr);
    float *out = nullptr;
    // An empty Array ends the stream as nil does: empty buffers would keep
    // a dead stream spinning.
    if (mrb_array_p(result) && RARRAY_LEN(result) > 0 && RARRAY_LEN(result) <= MAX_SAMPLES) {
        mrb_int len = RARRAY_LEN(result);
        out = (float *)SDL_malloc((size_t)len * sizeof(float));
        if (out) {
            for (mrb_int i = 0; i < len; i++) {
                out[i] = number_or(RARRAY_PTR(result)[i], 0.0f);
            }
            *count = (int)len;
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    return out;
}

void audio_hash_init(mrb_state *mrb, struct RClass *runtime_class)
{
    intern_names(mrb);
    mrb_define_method(mrb, runtime_class, "update_simulation_audio_state", runtime_update_simulation_audio_state,
                      MRB_ARGS_NONE());
}

// Event batches on the simulation thread: a 64-bit count, then that many
// 56-byte SDL events. Each event becomes a raw event Hash for the runtime's
// `raw_event`, then the typed calls of the input dispatch (which also marks
// the tick's quit flag for a platform quit).

#include "input/events.h"

#include "base/host_state.h"
#include "base/ruby_call.h"
#include "input/cbridge.h"

#include <mruby/hash.h>
#include <mruby/string.h>

#include <string.h>

// Every Symbol the raw hashes use, in interning order.
#define EVENTS_SYMBOL_NAMES(X) \
    X(type) X(type_enum) X(key_down) X(key_up) X(unknown) X(keysym) X(text_editing) X(text_input) \
    X(mouse_button) X(joypad_button) X(controller_button) X(drop_file) X(drop_text) X(mouse_motion) \
    X(render_device_reset) X(render_targets_reset) X(text) X(start) X(length) X(clicks) X(state) X(which) \
    X(button) X(file) X(x) X(y) X(xrel) X(yrel) X(sym) X(scancode) X(mod) X(repeat) X(mouse_wheel) \
    X(precise_y) X(precise_x) X(direction) X(a11y_activation_event) X(activated_id) X(activated_global_at)

// Takes batches off the queue and gives each event to Ruby twice, first as a Hash and then through
// cbridge_dispatch_event. events_deliver_batches unpacks the events and deliver_event runs both
// steps, then frees the text an event carries, so that both see it while it is alive. The Hash is
// built in a protected call, so a Ruby error while building it skips raw_event and not the rest of
// the batch. events_init has to run for the VM before the first event, because the hash keys come
// from S.
struct events_symbols {
#define EVENTS_FIELD(name) mrb_value name;
    EVENTS_SYMBOL_NAMES(EVENTS_FIELD)
#undef EVENTS_FIELD
    mrb_sym raw_event;
};

// Belongs to the VM of the last events_init.
static events_symbols S;

void events_init(mrb_state *mrb)
{
// The list that declares the fields is expanded again here, so a name added to it gets both its
// field and its Symbol. Symbols are not garbage collected, which is why S can keep them without
// registering them with the VM.
#define EVENTS_INTERN(name) S.name = mrb_symbol_value(mrb_intern_lit(mrb, #name));
    EVENTS_SYMBOL_NAMES(EVENTS_INTERN)
#undef EVENTS_INTERN
    S.raw_event = mrb_intern_lit(mrb, "raw_event");
}

// With a 64-bit mrb_int the top half of the range stays positive: the mouse id SDL uses for touch
// arrives as 4294967295 and not as -1.
static mrb_value unsigned_value(Uint32 v)
{
    return mrb_fixnum_value(static_cast<mrb_int>(v));
}

static mrb_value int_value(Sint32 v)
{
    return mrb_fixnum_value(static_cast<mrb_int>(v));
}

// A C string of at most `max` bytes (an event's fixed text buffer need not
// hold a NUL); nullptr gives "".
static mrb_value text_value(mrb_state *mrb, const char *s, size_t max)
{
    if (!s) {
        return mrb_str_new_lit(mrb, "");
    }
    // mrb_str_new copies the bytes, so the String does not depend on the event's buffer
    // afterwards.
    return mrb_str_new(mrb, s, static_cast<mrb_int>(strnlen(s, max)));
}

static mrb_value keysym_hash(mrb_state *mrb, const SDL_Keysym &k)
{
    mrb_value h = mrb_hash_new_capa(mrb, 3);
    mrb_hash_set(mrb, h, S.scancode, unsigned_value(static_cast<Uint32>(k.scancode)));
    mrb_hash_set(mrb, h, S.sym, int_value(k.sym));
    mrb_hash_set(mrb, h, S.mod, unsigned_value(k.mod));
    return h;
}

// Sets `type` and the keys of an accessibility activation; answers false
// (nothing set, the atomic left alone) when `e` is not one.
static bool set_activation(mrb_state *mrb, mrb_value h, render_shared *rc, const SDL_UserEvent &e)
{
    // The registered number is compared with the user event's code and not with its type, which is
    // SDL_USEREVENT for all events that get here.
    if (!rc || static_cast<Uint32>(e.code) != rc->a11y_event_type) {
        return false;
    }
    int at = SDL_AtomicGet(&host.atomic_a11y_activation_occurred_at);
    const char *id = static_cast<const char *>(e.data1);
    if (at == 0 || !id || !id[0]) {
        return false;
    }
    mrb_hash_set(mrb, h, S.type, S.a11y_activation_event);
    mrb_hash_set(mrb, h, S.activated_id, mrb_str_new_cstr(mrb, id));
    mrb_hash_set(mrb, h, S.activated_global_at, int_value(at));
    // Zero marks the activation as taken, so a second event that arrives before a new time is
    // stored answers false and is reported as unknown.
    SDL_AtomicSet(&host.atomic_a11y_activation_occurred_at, 0);
    return true;
}

// Each path sets type; the other keys depend on the event. The Hash and String calls can raise, so
// this has to run under protection, as it does through build_raw_hash.
static void fill_raw_hash(mrb_state *mrb, mrb_value h, render_shared *rc, const SDL_Event &e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        mrb_hash_set(mrb, h, S.type, e.type == SDL_KEYDOWN ? S.key_down : S.key_up);
        mrb_hash_set(mrb, h, S.state, mrb_fixnum_value(e.key.state));
        mrb_hash_set(mrb, h, S.repeat, mrb_fixnum_value(e.key.repeat));
        mrb_hash_set(mrb, h, S.keysym, keysym_hash(mrb, e.key.keysym));
        break;
    case SDL_TEXTEDITING:
        mrb_hash_set(mrb, h, S.type, S.text_editing);
        mrb_hash_set(mrb, h, S.text, text_value(mrb, e.edit.text, sizeof e.edit.text));
        mrb_hash_set(mrb, h, S.start, int_value(e.edit.start));
        mrb_hash_set(mrb, h, S.length, int_value(e.edit.length));
        break;
    case SDL_TEXTINPUT:
        mrb_hash_set(mrb, h, S.type, S.text_input);
        mrb_hash_set(mrb, h, S.text, text_value(mrb, e.text.text, sizeof e.text.text));
        break;
    case SDL_MOUSEMOTION:
        mrb_hash_set(mrb, h, S.type, S.mouse_motion);
        mrb_hash_set(mrb, h, S.which, unsigned_value(e.motion.which));
        mrb_hash_set(mrb, h, S.x, int_value(e.motion.x));
        mrb_hash_set(mrb, h, S.y, int_value(e.motion.y));
        mrb_hash_set(mrb, h, S.xrel, int_value(e.motion.xrel));
        mrb_hash_set(mrb, h, S.yrel, int_value(e.motion.yrel));
        break;
    // Press and release share one type, and state tells them apart: 1 for pressed, 0 for released.
    // The joypad and controller buttons below work the same way.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        mrb_hash_set(mrb, h, S.type, S.mouse_button);
        mrb_hash_set(mrb, h, S.x, int_value(e.button.x));
        mrb_hash_set(mrb, h, S.y, int_value(e.button.y));
        mrb_hash_set(mrb, h, S.clicks, mrb_fixnum_value(e.button.clicks));
        mrb_hash_set(mrb, h, S.state, mrb_fixnum_value(e.button.state));
        mrb_hash_set(mrb, h, S.which, unsigned_value(e.button.which));
        mrb_hash_set(mrb, h, S.button, mrb_fixnum_value(e.button.button));
        break;
    case SDL_MOUSEWHEEL:
        mrb_hash_set(mrb, h, S.type, S.mouse_wheel);
        mrb_hash_set(mrb, h, S.which, unsigned_value(e.wheel.which));
        mrb_hash_set(mrb, h, S.x, int_value(e.wheel.x));
        mrb_hash_set(mrb, h, S.y, int_value(e.wheel.y));
        mrb_hash_set(mrb, h, S.direction, unsigned_value(e.wheel.direction));
        mrb_hash_set(mrb, h, S.precise_x, mrb_float_value(mrb, static_cast<mrb_float>(e.wheel.x)));
        mrb_hash_set(mrb, h, S.precise_y, mrb_float_value(mrb, static_cast<mrb_float>(e.wheel.y)));
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        mrb_hash_set(mrb, h, S.type, S.joypad_button);
        mrb_hash_set(mrb, h, S.which, int_value(e.jbutton.which));
        mrb_hash_set(mrb, h, S.button, mrb_fixnum_value(e.jbutton.button));
        mrb_hash_set(mrb, h, S.state, mrb_fixnum_value(e.jbutton.state));
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        mrb_hash_set(mrb, h, S.type, S.controller_button);
        mrb_hash_set(mrb, h, S.which, int_value(e.cbutton.which));
        mrb_hash_set(mrb, h, S.button, mrb_fixnum_value(e.cbutton.button));
        mrb_hash_set(mrb, h, S.state, mrb_fixnum_value(e.cbutton.state));
        break;
    // SDL keeps dropped text in the same field as a file path, so both kinds arrive under the key
    // file.
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
        mrb_hash_set(mrb, h, S.type, e.type == SDL_DROPFILE ? S.drop_file : S.drop_text);
        mrb_hash_set(mrb, h, S.file, e.drop.file ? mrb_str_new_cstr(mrb, e.drop.file) : mrb_str_new_lit(mrb, ""));
        break;
    case SDL_RENDER_TARGETS_RESET:
        mrb_hash_set(mrb, h, S.type, S.render_targets_reset);
        break;
    case SDL_RENDER_DEVICE_RESET:
        mrb_hash_set(mrb, h, S.type, S.render_device_reset);
        break;
    case SDL_USEREVENT:
        if (!set_activation(mrb, h, rc, e.user)) {
            mrb_hash_set(mrb, h, S.type, S.unknown);
        }
        break;
    // Events without a case still reach the runtime, which can tell them apart by the type_enum
    // number set before this switch.
    default:
        mrb_hash_set(mrb, h, S.type, S.unknown);
        break;
    }
}

// The protected call passes a single pointer, so this bundles the two arguments. It lives on the
// stack of events_process_raw and is used only during that call.
struct raw_build {
    render_shared *rc;
    const SDL_Event *event;
};

static mrb_value build_raw_hash(mrb_state *mrb, void *userdata)
{
    raw_build *b = static_cast<raw_build *>(userdata);
    mrb_value h = mrb_hash_new(mrb);
    mrb_hash_set(mrb, h, S.type_enum, unsigned_value(b->event->type));
    fill_raw_hash(mrb, h, b->rc, *b->event);
    return h;
}

// gs must not be null, as it is read before any test, while rc may be null: set_activation then
// answers false.
void events_process_raw(render_shared *rc, const SDL_Event *event, game_state *gs)
{
    mrb_state *mrb = gs->mrb;
    if (!mrb || !event || mrb_nil_p(gs->runtime)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    raw_build b = {rc, event};
    bool raised = false;
    mrb_value hash = ruby_call_protect(mrb, build_raw_hash, &b, &raised);
    // After a raise there is no usable Hash, so raw_event is skipped, but deliver_event still
    // makes the typed dispatch.
    if (!raised) {
        ruby_call(mrb, gs->runtime, S.raw_event, 1, &hash);
    }
    mrb_gc_arena_restore(mrb, ai);
}

// Consumes the event's text: once this returns, e.drop.file or e.editExt.text points to freed
// memory and the caller must not use it.
static void deliver_event(render_shared *rc, game_state *gs, const SDL_Event &e)
{
    events_process_raw(rc, &e, gs);
    cbridge_dispatch_event(rc, &e, gs);
    // The render thread handed the dropped text, and the text of an
    // extended edit, over with the event.
    if ((e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) && e.drop.file) {
        SDL_free(e.drop.file);
    } else if (e.type == SDL_TEXTEDITING_EXT && e.editExt.text) {
        SDL_free(e.editExt.text);
    }
}

void events_deliver_batches(render_shared *rc, game_state *gs)
{
    while (threadstream *batch = threadstreamqueue_takeitem(rc->event_queue)) {
        // A batch too short for its count is treated as empty. The loop also checks the bytes
        // left, so a count of 3 followed by 112 bytes delivers two events of 56 bytes and stops.
        int64_t count = threadstream_can_read(batch, 8) ? threadstream_unpack_int64(batch) : 0;
        for (int64_t i = 0; i < count && threadstream_can_read(batch, sizeof(SDL_Event)); i++) {
            SDL_Event e;
            threadstream_unpack_raw(batch, &e, sizeof e);
            deliver_event(rc, gs, e);
        }
        threadstream_free(batch);
    }
}

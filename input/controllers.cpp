// Controllers and players on the simulation thread: device events open and
// assign game controllers (first free player of four) and raw joysticks,
// each tick polls the players' controllers into key-slot states and stick
// axes and reports them to the runtime, and three FFI::Misc natives serve
// the controller configuration screen. Handles and states have no lock;
// SDL's own joystick lock covers the render thread's event pumping.

#include "input/controllers.h"

#include "base/engine_symbols.h"
#include "base/file_helpers.h"
#include "base/log.h"
#include "base/ruby_call.h"

#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string.h>

// Keeps the open SDL devices in the static S: one controller per player and a growing array of raw
// joysticks. Device events and the FFI::Misc natives change both sets, and polling reads the
// controllers. controllers_poll writes down and up into the key states of game_state, and
// controllers_deliver_key_states reports them and moves them on, so the two have to take turns for
// a press to get from down through held to up.
cvar_int cvar_controller_config_ui;

// A joystick with this USB id is never opened as a raw joystick.
static const Uint16 IGNORED_VENDOR = 0x046D;
static const Uint16 IGNORED_PRODUCT = 0xC626;

static const char *const PLAYER_WORDS[GAME_PLAYER_COUNT] = {"one", "two", "three", "four"};

// Static storage starts zeroed, so at first the player slots are null and the raw array is empty.
// Each device handle kept here stands for one SDL open that needs exactly one close.
static struct {
    SDL_GameController *players[GAME_PLAYER_COUNT];
    // Raw joysticks opened here (and only these are closed by jid).
    SDL_Joystick **raw;
    int raw_count;
    int raw_capacity;
    // Where `add_controller_config` appends (the boot's base directory).
    char *base_dir;
} S;

// The tests run left to right, so a null gs or a missing VM stops before runtime is looked at.
// Device handling and polling go on when this answers false.
static bool has_runtime(const game_state *gs)
{
    return gs && gs->mrb && !mrb_nil_p(gs->runtime);
}

// `runtime.method(*argv)` under protection, arena restored; for the rare
// device calls, whose names are interned here.
static void tell_runtime(game_state *gs, const char *method, mrb_int argc, const mrb_value *argv)
{
    mrb_state *mrb = gs->mrb;
    ruby_call(mrb, gs->runtime, mrb_intern_cstr(mrb, method), argc, argv);
}

static const char *name_or_unknown(const char *name)
{
    return name ? name : "[unknown]";
}

// Players count from 1, which leaves 0 to mean that no player has the device. Instance ids are
// compared because SDL renumbers device indices as devices come and go.
static int player_of_instance(SDL_JoystickID jid)
{
    for (int i = 0; i < GAME_PLAYER_COUNT; i++) {
        SDL_GameController *c = S.players[i];
        if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == jid) {
            return i + 1;
        }
    }
    return 0;
}

static int raw_index_of(SDL_JoystickID jid)
{
    for (int i = 0; i < S.raw_count; i++) {
        if (SDL_JoystickInstanceID(S.raw[i]) == jid) {
            return i;
        }
    }
    return -1;
}

// Takes over the handle only when it answers true; on false the caller still owns j and must close
// it. Capacity goes 0, 4, 8, 16, so the fifth joystick causes the second allocation.
static bool raw_add(SDL_Joystick *j)
{
    if (S.raw_count == S.raw_capacity) {
        int capacity = S.raw_capacity ? S.raw_capacity * 2 : 4;
        void *grown = SDL_realloc(S.raw, sizeof *S.raw * (size_t)capacity);
        // A failed SDL_realloc leaves the old block as it was, and S.raw still points to it with
        // its handles.
        if (!grown) {
            SDL_OutOfMemory();
            return false;
        }
        S.raw = static_cast<SDL_Joystick **>(grown);
        S.raw_capacity = capacity;
    }
    S.raw[S.raw_count++] = j;
    return true;
}

// Closes the raw joystick with this instance id, if it was opened here.
static bool raw_close(SDL_JoystickID jid)
{
    int i = raw_index_of(jid);
    if (i < 0) {
        return false;
    }
    SDL_JoystickClose(S.raw[i]);
    // The last entry fills the gap, so order is not kept and indices do not outlive a close:
    // closing index 0 of three moves entry 2 to index 0 and leaves a count of 2.
    S.raw[i] = S.raw[--S.raw_count];
    return true;
}

// The device is opened before anything else because the instance id that shows a repeat is read
// from the open handle. Each return of 0 after a successful open closes c again, so it stays open
// only when a player slot takes it.
int controllers_open_game_controller(game_state *gs, int device_index)
{
    SDL_GameController *c = SDL_GameControllerOpen(device_index);
    if (!c) {
        log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
        return 0;
    }
    SDL_Joystick *j = SDL_GameControllerGetJoystick(c);
    SDL_JoystickID jid = SDL_JoystickInstanceID(j);
    const char *name = SDL_GameControllerName(c);
    char guid[33];
    SDL_JoystickGUID g = SDL_JoystickGetGUID(j);
    SDL_JoystickGetGUIDString(g, guid, sizeof guid);
    // SDL allocates this string for the caller, hence the SDL_free below, and answers null when
    // the GUID has no mapping.
    char *mapping = SDL_GameControllerMappingForGUID(g);
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", (int)jid);
    log_info("Engine", "  Device name: %s", name_or_unknown(name));
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(c));
    log_info("Engine", "  GUID: %s", guid);
    log_info("Engine", "  USB Vendor: 0x%X", (unsigned)SDL_GameControllerGetVendor(c));
    log_info("Engine", "  USB Product: 0x%X", (unsigned)SDL_GameControllerGetProduct(c));
    log_info("Engine", "  USB Product version: 0x%X", (unsigned)SDL_GameControllerGetProductVersion(c));
    log_info("Engine", "  Controller Mapping: %s", mapping ? mapping : "");
    SDL_free(mapping);

    // Adding a mapping for a connected pad makes SDL announce it again:
    // opening it once more must not give one pad two players.
    int already = player_of_instance(jid);
    if (already) {
        log_info("Engine", "  Already assigned to: player %d", already);
        // SDL counts opens and hands out the same controller for a second one, so this close takes
        // back just the open made above and the player's controller stays usable.
        SDL_GameControllerClose(c);
        return 0;
    }
    int slot = -1;
    // Stops at the first free entry: with players 1 and 3 taken, the new pad becomes player 2.
    for (int i = 0; i < GAME_PLAYER_COUNT && slot < 0; i++) {
        if (!S.players[i]) {
            slot = i;
        }
    }
    if (slot < 0) {
        log_info("Engine", "No available controller slots, ignoring.");
        SDL_GameControllerClose(c);
        return 0;
    }
    if (has_runtime(gs)) {
        mrb_state *mrb = gs->mrb;
        int ai = mrb_gc_arena_save(mrb);
        char method[32];
        SDL_snprintf(method, sizeof method, "controller_%s_connected", PLAYER_WORDS[slot]);
        mrb_value arg = mrb_str_new_cstr(mrb, name ? name : "");
        tell_runtime(gs, method, 1, &arg);
        mrb_gc_arena_restore(mrb, ai);
    }
    S.players[slot] = c;
    log_info("Engine", "  Assigned to: player %d", slot + 1);
    return slot + 1;
}

// SDL sends a device index with an added event but an instance id with a removed one, so the two
// handlers take different numbers.
static void controller_added(game_state *gs, int index)
{
    log_info("Engine", "Game controller connect: idx=%d (%s)", index,
             name_or_unknown(SDL_GameControllerNameForIndex(index)));
    // Above 0 the pad is left to joystick_added, which opens it raw, and
    // convert_rawjoystick_to_controller can give it a player later.
    if (cvar_controller_config_ui.load() <= 0) {
        controllers_open_game_controller(gs, index);
    }
}

static void controller_removed(game_state *gs, SDL_JoystickID jid)
{
    // SDL finds just the controllers that are open now, so a pad closed for want of a free slot
    // ends here with a log line.
    SDL_GameController *c = SDL_GameControllerFromInstanceID(jid);
    if (!c) {
        log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)jid, "[unknown]");
        return;
    }
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)jid,
             name_or_unknown(SDL_GameControllerName(c)));
    int player = 0;
    for (int i = 0; i < GAME_PLAYER_COUNT && !player; i++) {
        if (S.players[i] == c) {
            player = i + 1;
        }
    }
    if (player) {
        log_info("Engine", "This was player %s's controller.", PLAYER_WORDS[player - 1]);
        if (has_runtime(gs)) {
            char method[32];
            SDL_snprintf(method, sizeof method, "controller_%s_disconnected", PLAYER_WORDS[player - 1]);
            int ai = mrb_gc_arena_save(gs->mrb);
            tell_runtime(gs, method, 0, nullptr);
            mrb_gc_arena_restore(gs->mrb, ai);
        }
        // The slot is emptied before the close below, so the next controllers_poll finds null
        // there and turns the keys still held to up.
        S.players[player - 1] = nullptr;
    } else {
        log_info("Engine", "This controller was not assigned to a player.");
    }
    SDL_GameControllerClose(c);
}

static void joystick_added(game_state *gs, int index)
{
    int mode = cvar_controller_config_ui.load();
    if (mode < 0) {
        log_info("Engine", "New non-controller joystick connected, but cvar_controller_config_ui is set to not "
                           "configure them. Ignoring.");
        return;
    }
    // In mode 0 a device with a mapping is skipped because SDL announces it as a controller too
    // and controller_added opens it. A positive mode lets it through as a raw joystick.
    if (mode == 0 && SDL_IsGameController(index)) {
        return;
    }
    const char *index_name = name_or_unknown(SDL_JoystickNameForIndex(index));
    Uint16 vendor = SDL_JoystickGetDeviceVendor(index);
    Uint16 product = SDL_JoystickGetDeviceProduct(index);
    bool ignore = vendor == IGNORED_VENDOR && product == IGNORED_PRODUCT;
    log_info("Engine", "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, ignore=%s",
             index, index_name, (unsigned)vendor, (unsigned)product, ignore ? "true" : "false");
    if (ignore) {
        return;
    }
    SDL_Joystick *j = SDL_JoystickOpen(index);
    if (!j) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", index, index_name, SDL_GetError());
        return;
    }
    const char *name = SDL_JoystickName(j);
    SDL_JoystickID jid = SDL_JoystickInstanceID(j);
    // SDL answers -1 when it has no instance id. raw_close could not find such a handle by its id,
    // so it is closed at once.
    if (jid == -1) {
        log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", index, name_or_unknown(name),
                  SDL_GetError());
        SDL_JoystickClose(j);
        return;
    }
    // A second open gives the same counted handle, so the close below leaves the entry in S.raw
    // open.
    if (raw_index_of(jid) >= 0) {
        // Announced twice: keep the one handle.
        SDL_JoystickClose(j);
        return;
    }
    if (!raw_add(j)) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", index, name_or_unknown(name), SDL_GetError());
        SDL_JoystickClose(j);
        return;
    }
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
    log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'", name_or_unknown(name), index, (unsigned)jid,
             guid);
    // The runtime gets the instance id, the name (empty when SDL has none) and the GUID text. The
    // id is what close_raw_joystick and convert_rawjoystick_to_controller look up in S.raw.
    if (has_runtime(gs)) {
        mrb_state *mrb = gs->mrb;
        int ai = mrb_gc_arena_save(mrb);
        mrb_value argv[3] = {mrb_fixnum_value(jid), mrb_str_new_cstr(mrb, name ? name : ""),
                             mrb_str_new_cstr(mrb, guid)};
        ruby_call(mrb, gs->runtime, engine_syms.rawjoystick_connected, 3, argv);
        mrb_gc_arena_restore(mrb, ai);
    }
}

static void joystick_removed(game_state *gs, SDL_JoystickID jid)
{
    log_info("Engine", "Joystick jid %u disconnected.", (unsigned)jid);
    // The handle of a raw joystick that went away would stay open until
    // shutdown otherwise.
    raw_close(jid);
    // The result of raw_close is not looked at, so the runtime also hears of removed joysticks
    // that were never opened raw, such as a player's pad.
    if (has_runtime(gs)) {
        int ai = mrb_gc_arena_save(gs->mrb);
        mrb_value arg = mrb_fixnum_value(jid);
        ruby_call(gs->mrb, gs->runtime, engine_syms.rawjoystick_disconnected, 1, &arg);
        mrb_gc_arena_restore(gs->mrb, ai);
    }
}

void controllers_device_event(game_state *gs, const SDL_Event *event)
{
    if (!event) {
        return;
    }
    switch (event->type) {
    case SDL_CONTROLLERDEVICEADDED:
        controller_added(gs, event->cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        controller_removed(gs, event->cdevice.which);
        break;
    case SDL_JOYDEVICEADDED:
        joystick_added(gs, event->jdevice.which);
        break;
    case SDL_JOYDEVICEREMOVED:
        joystick_removed(gs, event->jdevice.which);
        break;
    default:
        break;
    }
}

// Calls a per-tick runtime method when the runtime answers it (a runtime
// without the input methods would otherwise log an error every tick).
static void tick_call(game_state *gs, mrb_sym method, mrb_int argc, const mrb_value *argv)
{
    if (!mrb_respond_to(gs->mrb, gs->runtime, method)) {
        return;
    }
    ruby_call(gs->mrb, gs->runtime, method, argc, argv);
}

// Traced for one button: the poll sets down (1), which is reported here and stored as held (2);
// held is reported on each call until the poll after the release sets up (3), which is reported
// once and stored as none (0). States advance without a runtime too, so no key waits for one.
void controllers_deliver_key_states(game_state *gs)
{
    // {down, held, up} -> {held, held, none}.
    static const int advance[3] = {CONTROLLER_KEY_HELD, CONTROLLER_KEY_HELD, CONTROLLER_KEY_NONE};
    if (!gs) {
        return;
    }
    bool tell = has_runtime(gs);
    mrb_sym methods[3] = {};
    if (tell) {
        methods[0] = engine_syms.controller_key_down;
        methods[1] = engine_syms.controller_key_held;
        methods[2] = engine_syms.controller_key_up;
    }
    for (int p = 0; p < GAME_PLAYER_COUNT; p++) {
        for (int slot = 0; slot < GAME_KEY_SLOT_COUNT; slot++) {
            // This slot is the quit flag and not a key; without the test a set flag would be
            // reported as a key and changed.
            if (p == 0 && slot == 5) {
                continue;
            }
            int state = gs->controller_key_states[p][slot];
            // Drops none, and keeps state - 1 within 0 to 2 for the methods and advance tables.
            if (state < CONTROLLER_KEY_DOWN || state > CONTROLLER_KEY_UP) {
                continue;
            }
            if (tell) {
                int ai = mrb_gc_arena_save(gs->mrb);
                mrb_value argv[2] = {mrb_fixnum_value(p + 1), mrb_fixnum_value(slot)};
                tick_call(gs, methods[state - 1], 2, argv);
                mrb_gc_arena_restore(gs->mrb, ai);
            }
            gs->controller_key_states[p][slot] = advance[state - 1];
        }
    }
}

// Sets but never clears, so the stick and the D-pad can share a slot and either one presses it.
static void press(bool *pressed, bool on, int slot)
{
    if (on) {
        pressed[slot] = true;
    }
}

// Collects the slots pressed now and compares them with the stored states at the end. With no
// controller nothing is pressed, which is how the held keys of an unplugged pad get released.
void controllers_poll(game_state *gs, int player)
{
    if (!gs || player < 1 || player > GAME_PLAYER_COUNT) {
        return;
    }
    int *axes = gs->stick_axes[player - 1];
    int *states = gs->controller_key_states[player - 1];
    bool pressed[GAME_KEY_SLOT_COUNT] = {};
    axes[0] = axes[1] = axes[2] = axes[3] = 0;

    SDL_GameController *c = S.players[player - 1];
    if (c) {
        int lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        int ly = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
        axes[0] = lx;
        axes[1] = ly;
        axes[2] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        axes[3] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
        // The limits are even on both sides: 20001 presses RIGHT and 20000 does not, -20001
        // presses LEFT and -20000 does not. SDL's Y axis grows downwards, so a positive ly is
        // DOWN.
        press(pressed, lx > CONTROLLER_STICK_THRESHOLD, CONTROLLER_SLOT_RIGHT);
        press(pressed, lx <= -(CONTROLLER_STICK_THRESHOLD + 1), CONTROLLER_SLOT_LEFT);
        press(pressed, ly > CONTROLLER_STICK_THRESHOLD, CONTROLLER_SLOT_DOWN);
        press(pressed, ly <= -(CONTROLLER_STICK_THRESHOLD + 1), CONTROLLER_SLOT_UP);

        // The field also names a second slot, and 0 means none, which works because slot 0 carries
        // no key. The D-pad presses the direction slot it shares with the left stick and a
        // DIRECTIONAL slot of its own, which tells the two apart.
        struct button_slots {
            SDL_GameControllerButton button;
            int slot;
            int also;
        };
        static const button_slots buttons[] = {
            {SDL_CONTROLLER_BUTTON_DPAD_DOWN, CONTROLLER_SLOT_DOWN, CONTROLLER_SLOT_DIRECTIONAL_DOWN},
            {SDL_CONTROLLER_BUTTON_DPAD_UP, CONTROLLER_SLOT_UP, CONTROLLER_SLOT_DIRECTIONAL_UP},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, CONTROLLER_SLOT_LEFT, CONTROLLER_SLOT_DIRECTIONAL_LEFT},
            {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, CONTROLLER_SLOT_RIGHT, CONTROLLER_SLOT_DIRECTIONAL_RIGHT},
            {SDL_CONTROLLER_BUTTON_A, CONTROLLER_SLOT_A, 0},
            {SDL_CONTROLLER_BUTTON_B, CONTROLLER_SLOT_B, 0},
            {SDL_CONTROLLER_BUTTON_X, CONTROLLER_SLOT_X, 0},
            {SDL_CONTROLLER_BUTTON_Y, CONTROLLER_SLOT_Y, 0},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, CONTROLLER_SLOT_L1, 0},
            {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, CONTROLLER_SLOT_R1, 0},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, CONTROLLER_SLOT_L3, 0},
            {SDL_CONTROLLER_BUTTON_RIGHTSTICK, CONTROLLER_SLOT_R3, 0},
            {SDL_CONTROLLER_BUTTON_START, CONTROLLER_SLOT_START, 0},
            {SDL_CONTROLLER_BUTTON_BACK, CONTROLLER_SLOT_SELECT, 0},
            {SDL_CONTROLLER_BUTTON_GUIDE, CONTROLLER_SLOT_HOME, 0},
        };
        for (const button_slots &b : buttons) {
            if (SDL_GameControllerGetButton(c, b.button)) {
                pressed[b.slot] = true;
                if (b.also) {
                    pressed[b.also] = true;
                }
            }
        }
        int tl = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        int tr = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        press(pressed, tl >= CONTROLLER_TRIGGER_THRESHOLD || tl <= -CONTROLLER_TRIGGER_THRESHOLD, CONTROLLER_SLOT_L2);
        press(pressed, tr >= CONTROLLER_TRIGGER_THRESHOLD || tr <= -CONTROLLER_TRIGGER_THRESHOLD, CONTROLLER_SLOT_R2);
    }

    for (int slot = 0; slot < GAME_KEY_SLOT_COUNT; slot++) {
        // Neither branch touches a down state whose key is no longer pressed, so a tap that ends
        // before delivery is still reported: delivery makes it held and the next poll makes it up.
        // A key pressed again while in the up state goes straight back to down.
        if (pressed[slot] && states[slot] != CONTROLLER_KEY_HELD) {
            states[slot] = CONTROLLER_KEY_DOWN;
        } else if (!pressed[slot] && states[slot] == CONTROLLER_KEY_HELD) {
            states[slot] = CONTROLLER_KEY_UP;
        }
    }
}

void controllers_poll_and_deliver(game_state *gs)
{
    if (!gs) {
        return;
    }
    for (int p = 1; p <= GAME_PLAYER_COUNT; p++) {
        controllers_poll(gs, p);
    }
    if (!has_runtime(gs)) {
        return;
    }
    mrb_state *mrb = gs->mrb;
    // The columns follow the order in which controllers_poll stores the axes, because one index
    // picks both the method and the value.
    const mrb_sym sticks[GAME_PLAYER_COUNT][GAME_STICK_AXIS_COUNT] = {
        {engine_syms.left_analog_x_player_1, engine_syms.left_analog_y_player_1, engine_syms.right_analog_x_player_1,
         engine_syms.right_analog_y_player_1},
        {engine_syms.left_analog_x_player_2, engine_syms.left_analog_y_player_2, engine_syms.right_analog_x_player_2,
         engine_syms.right_analog_y_player_2},
        {engine_syms.left_analog_x_player_3, engine_syms.left_analog_y_player_3, engine_syms.right_analog_x_player_3,
         engine_syms.right_analog_y_player_3},
        {engine_syms.left_analog_x_player_4, engine_syms.left_analog_y_player_4, engine_syms.right_analog_x_player_4,
         engine_syms.right_analog_y_player_4},
    };
    // The runtime's stick methods return at once, doing nothing, when the
    // value is the one they last took (kept in @__previous_sticks__). The
    // test is made here too, so an unchanged stick (nearly every stick,
    // nearly every tick) costs no call into Ruby.
    mrb_value previous = mrb_iv_get(mrb, gs->runtime, engine_syms.previous_sticks_ivar);
    int ai = mrb_gc_arena_save(mrb);
    for (int p = 0; p < GAME_PLAYER_COUNT; p++) {
        for (int a = 0; a < GAME_STICK_AXIS_COUNT; a++) {
            if (mrb_hash_p(previous)) {
                // A missing key gives undef, which is no integer, so the first value of an axis is
                // sent even when it is 0. When the variable holds no Hash, each axis is sent.
                mrb_value last =
                    mrb_hash_fetch(mrb, previous, mrb_symbol_value(sticks[p][a]), mrb_undef_value());
                if (mrb_integer_p(last) && mrb_integer(last) == gs->stick_axes[p][a]) {
                    continue;
                }
            }
            mrb_value v = mrb_fixnum_value(gs->stick_axes[p][a]);
            tick_call(gs, sticks[p][a], 1, &v);
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    const mrb_sym poses[3] = {engine_syms.left_controller_position, engine_syms.right_controller_position,
                              engine_syms.headset_position};
    // One Float zero for all eighteen places: Floats cannot change, and
    // under word boxing each one made is an object to collect.
    mrb_value zero = mrb_float_value(mrb, 0.0);
    // Saved after zero was made, so restoring to this mark keeps zero protected from the collector
    // where Floats are objects. Restoring to ai inside the loop would drop it while later poses
    // still need it.
    int pose_ai = mrb_gc_arena_save(mrb);
    for (mrb_sym pose : poses) {
        mrb_value zeros[6] = {zero, zero, zero, zero, zero, zero};
        tick_call(gs, pose, 6, zeros);
        mrb_gc_arena_restore(mrb, pose_ai);
    }
    mrb_gc_arena_restore(mrb, ai);
}

// The table keeps ownership: the caller must not close the controller or keep the pointer across
// device events, since controller_removed closes it.
SDL_GameController *controllers_player(int player)
{
    if (player < 1 || player > GAME_PLAYER_COUNT) {
        return nullptr;
    }
    return S.players[player - 1];
}

void controllers_quit(void)
{
    // A reference to the entry, so that the null lands in the table itself and a later poll or
    // second quit finds the slot empty.
    for (SDL_GameController *&c : S.players) {
        if (c) {
            SDL_GameControllerClose(c);
            c = nullptr;
        }
    }
    for (int i = 0; i < S.raw_count; i++) {
        SDL_JoystickClose(S.raw[i]);
    }
    SDL_free(S.raw);
    S.raw = nullptr;
    S.raw_count = S.raw_capacity = 0;
    SDL_free(S.base_dir);
    S.base_dir = nullptr;
}

// Pads whose mappings SDL's database lacks or gets wrong.
static const char *const CONTROLLER_MAPPINGS[] = {
    "05000000ac05000001000000ff876d01,Pro Controller,platform:Mac OS X,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,"
    "leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5,"
    "righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:h0.6",
    "03000000c82d00001b30000001000000,8BitDo Ultimate 2C,a:b0,b:b1,back:b10,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b12,leftshoulder:b6,leftstick:b13,lefttrigger:a5,leftx:a0,lefty:a1,paddle1:b5,paddle2:b2,"
    "rightshoulder:b7,rightstick:b14,righttrigger:a4,rightx:a2,righty:a3,start:b11,x:b3,y:b4,platform:Mac OS X,",
};

void controllers_add_builtin_mappings(void)
{
    for (const char *mapping : CONTROLLER_MAPPINGS) {
        SDL_GameControllerAddMapping(mapping);
    }
}

// For abc, a line break and def, cut is 3: five bytes are allocated, SDL gets abc ended by a NUL,
// and the file gets the four bytes of abc and a newline. The mapping needs no NUL of its own,
// because length bounds the scan.
bool controllers_add_mapping(const char *base_dir, const char *mapping, size_t length)
{
    size_t cut = 0;
    while (cut < length && mapping[cut] != '\n' && mapping[cut] != '\r' && mapping[cut] != '\0') {
        cut++;
    }
    char *line = static_cast<char *>(SDL_malloc(cut + 2));
    if (!line) {
        SDL_OutOfMemory();
        return false;
    }
    memcpy(line, mapping, cut);
    line[cut] = '\0';
    if (SDL_GameControllerAddMapping(line) < 0) {
        log_error("Engine", "Failed to add controller mapping: %s", SDL_GetError());
    }
    // The NUL that ended the text for SDL becomes the newline for the file; the NUL behind it is
    // not among the cut + 1 bytes written.
    line[cut] = '\n';
    line[cut + 1] = '\0';
    bool ok = writefile_native(1, base_dir, CONTROLLERS_USER_MAPPING_FILE, line, cut + 1);
    SDL_free(line);
    return ok;
}

static mrb_value ffi_misc_close_raw_joystick(mrb_state *mrb, mrb_value)
{
    mrb_int jid;
    mrb_get_args(mrb, "i", &jid);
    // mrb_int can be wider than SDL's 32-bit id. Without the range test the cast could turn
    // 4294967299 into 3 and close another joystick.
    if (jid >= INT32_MIN && jid <= INT32_MAX) {
        raw_close(static_cast<SDL_JoystickID>(jid));
    }
    return mrb_nil_value();
}

static mrb_value ffi_misc_add_controller_config(mrb_state *mrb, mrb_value)
{
    const char *mapping;
    mrb_int length;
    mrb_get_args(mrb, "s", &mapping, &length);
    if (!controllers_add_mapping(S.base_dir ? S.base_dir : "", mapping, static_cast<size_t>(length))) {
        log_error("Engine", "Could not append to %s: %s", CONTROLLERS_USER_MAPPING_FILE, SDL_GetError());
    }
    return mrb_nil_value();
}

// Works only on a joystick in S.raw and answers nil in every case. A needed mapping has to be
// added first, because a device that SDL does not count as a game controller ends up closed and
// gets no player.
static mrb_value ffi_misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value)
{
    mrb_int jid;
    mrb_get_args(mrb, "i", &jid);
    if (jid < INT32_MIN || jid > INT32_MAX || !raw_close(static_cast<SDL_JoystickID>(jid))) {
        return mrb_nil_value();
    }
    int n = SDL_NumJoysticks();
    // SDL opens devices by index while the runtime knows the instance id, so the list is searched
    // for the index that has this id now.
    for (int i = 0; i < n; i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(jid)) {
            if (SDL_IsGameController(i)) {
                controllers_open_game_controller(&game, i);
            }
            break;
        }
    }
    return mrb_nil_value();
}

void controllers_init_ffi(mrb_state *mrb, struct RClass *misc, const char *base_dir)
{
    char *copy = SDL_strdup(base_dir ? base_dir : "");
    if (copy) {
        SDL_free(S.base_dir);
        S.base_dir = copy;
    }
    mrb_define_method(mrb, misc, "close_raw_joystick", ffi_misc_close_raw_joystick, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "add_controller_config", ffi_misc_add_controller_config, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "convert_rawjoystick_to_controller", ffi_misc_convert_rawjoystick_to_controller,
                      MRB_ARGS_REQ(1));
}

// Simulation thread: the 60 Hz deadline in performance-counter units (late
// ticks run back to back; 1 ms sleeps while at least 2 ms remain, then a
// spin), the steps of one tick, reboots, the quit test and the hand-off of
// log entries to Ruby and to the janitor. Owns the Ruby VM while it runs.
// The window-size notice reads the render view the main thread published
// last, taken whole.

#include "host/simulation.h"

#include "audio/audio_hash.h"
#include "base/engine_symbols.h"
#include "base/host_state.h"
#include "base/janitor.h"
#include "base/log.h"
#include "base/perf.h"
#include "base/rate_counter.h"
#include "base/ruby_call.h"
#include "base/ruby_vm.h"
#include "bridge/http.h"
#include "devtools/httpserver.h"
#include "devtools/httpserver_ffi.h"
#include "host/quit_watch.h"
#include "host/vm_boot.h"
#include "input/cbridge.h"
#include "input/controllers.h"
#include "input/events.h"
#include "scene/pack_outputs.h"
#include "scene/render_view.h"
#include "scene/renderstream.h"

#include <mruby/string.h>

static struct {
    Uint64 period;
    Sint64 one_ms;
    Sint64 deadline;
    // Ticks per second, counting only the passes the runtime works in; the
    // latest rate, and when the last counted pass began.
    rate_counter fps;
    unsigned sim_fps;
    Uint32 last_counted_at;
    bool counted_any;
    int next_fps_log;
    Uint32 first_scene_time;
    int log_publish_failures;
    // A hand-off to Ruby failed and no batch has gone through whole since.
    bool log_hand_off_failing;
    // Ticks that ended with the platform's quit request standing.
    int platform_quit_ticks;
} S;

// Ticks a platform quit request waits for its event to end the loop (the
// main thread polls events only as the game takes them).
static const int PLATFORM_QUIT_GRACE_TICKS = 30;
// The runtime does no work in a pass that begins sooner than this after the
// last one it worked in (whistle/runtime.rb, __sdl_tick__): the passes that
// catch up after a slow tick run back to back.
static const Uint32 RUNTIME_TICK_MIN_MS = 16;

static mrb_value runtime_call(mrb_sym method, mrb_int argc = 0, const mrb_value *argv = nullptr)
{
    if (!game.mrb) {
        return mrb_nil_value();
    }
    return ruby_call(game.mrb, game.runtime, method, argc, argv);
}

// Reads an Integer answer as a 32-bit int (0 for anything else).
static int32_t runtime_int(mrb_sym method)
{
    mrb_value v = runtime_call(method);
    return mrb_integer_p(v) ? (int32_t)mrb_integer(v) : 0;
}

void notify_window_size_changed(render_context *rc)
{
    if (!rc || !game.mrb) {
        return;
    }
    mrb_state *mrb = game.mrb;
    int ai = mrb_gc_arena_save(mrb);
    // The sizes as the main thread published them last, taken whole.
    const render_view *v = render_view_take();
    mrb_value argv[12] = {
        mrb_int_value(mrb, v->base_w),
        mrb_int_value(mrb, v->base_h),
        mrb_int_value(mrb, v->window_w),
        mrb_int_value(mrb, v->window_h),
        mrb_int_value(mrb, v->native_w),
        mrb_int_value(mrb, v->native_h),
        mrb_int_value(mrb, v->letterbox_x),
        mrb_int_value(mrb, v->letterbox_y),
        mrb_float_value(mrb, v->unsnapped_scale),
        mrb_int_value(mrb, v->scale_percent),
        mrb_float_value(mrb, v->hd_scale),
        mrb_float_value(mrb, v->pixel_density),
    };
    runtime_call(engine_syms.windowevent_size_changed, 12, argv);
    mrb_gc_arena_restore(mrb, ai);
}

// The runtime asked for a fresh VM: boot again within this tick. A boot
// that fails leaves no VM; the loop then ends.
static bool reboot(render_context *rc)
{
    if (!boot_ruby_vm(rc, host.boot.executable_path, host.boot.argument_line, host.boot.game_dir,
                      host.boot.base_dir)) {
        log_error("Engine", "Reboot failed: %s", SDL_GetError());
        return false;
    }
    // The new runtime learns the window's sizes, then puts the mouse back
    // where the last motion left it.
    notify_window_size_changed(rc);
    cbridge_mouse_state m = cbridge_last_mouse();
    mrb_state *mrb = game.mrb;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value argv[4] = {mrb_int_value(mrb, m.x), mrb_int_value(mrb, m.y), mrb_int_value(mrb, m.xrel),
                         mrb_int_value(mrb, m.yrel)};
    runtime_call(engine_syms.internal_reboot, 4, argv);
    mrb_gc_arena_restore(mrb, ai);
    return true;
}

static mrb_value new_log_entry_body(mrb_state *mrb, void *userdata)
{
    const log_entry *e = static_cast<const log_entry *>(userdata);
    mrb_value argv[4] = {mrb_int_value(mrb, e->level), mrb_int_value(mrb, e->ticks),
                         mrb_str_new_cstr(mrb, e->subsystem), mrb_str_new_cstr(mrb, e->message)};
    return mrb_funcall_argv(mrb, game.runtime, engine_syms.new_log_entry, 4, argv);
}

// Hands the tick's log entries to Ruby, then to the janitor for writing. A
// failure is logged once: its own line is handed over at the next tick, and
// when the runtime cannot take that either (a game broke a method it
// uses), a line per failure would feed itself for good. Failures are
// logged again after a batch went through whole.
static void hand_off_logs(void)
{
    log_entry *list = log_take_entries();
    if (!list) {
        return;
    }
    if (game.mrb) {
        mrb_state *mrb = game.mrb;
        bool failed = false;
        for (const log_entry *e = list; e; e = e->next) {
            int ai = mrb_gc_arena_save(mrb);
            mrb_bool raised = FALSE;
            mrb_value result = mrb_protect_error(mrb, new_log_entry_body, const_cast<log_entry *>(e), &raised);
            if (raised) {
                mrb->exc = nullptr;
                if (!S.log_hand_off_failing && !failed) {
                    ruby_call_log_exception(mrb, result);
                    log_error("Engine", "Later log lines the runtime cannot take are not reported until it takes "
                                        "them again.");
                }
                failed = true;
            }
            mrb_gc_arena_restore(mrb, ai);
        }
        S.log_hand_off_failing = failed;
    }
    log_publish_in_background(list, &S.log_publish_failures);
}

static void wait_for_next_tick(void)
{
    if (SDL_AtomicGet(&host.wake_occurred_flag)) {
        SDL_AtomicSet(&host.wake_occurred_flag, 0);
        S.deadline = (Sint64)SDL_GetPerformanceCounter() - S.one_ms;
    } else {
        S.deadline += (Sint64)S.period;
    }
    while ((S.deadline - S.one_ms) - (Sint64)SDL_GetPerformanceCounter() >= S.one_ms) {
        SDL_Delay(1);
    }
    while (S.deadline - (Sint64)SDL_GetPerformanceCounter() > 0) {
    }
}

// One tick; false when the loop must end.
static bool run_tick(render_context *rc)
{
    // The tick's time is read as it begins: the runtime skips a tick that
    // comes within 16 ms of the last, so the work before the Ruby tick
    // (events, a collection step in a Ruby call) must not move it.
    const Uint32 tick_began = SDL_GetTicks();
    current_renderstream = threadstream_allocate();
    if (!current_renderstream) {
        return false;
    }
    renderstream_write_header(current_renderstream);
    // Everything this tick reads of the window's sizes comes from one view.
    render_view_take();

    // A catch-up pass is no tick the game ran: the rate never claims it.
    if (!S.counted_any || tick_began - S.last_counted_at >= RUNTIME_TICK_MIN_MS) {
        S.counted_any = true;
        S.last_counted_at = tick_began;
        S.sim_fps = rate_counter_count(&S.fps, SDL_GetTicks());
    }
    unsigned sim_fps = S.sim_fps;
    unsigned render_fps = (unsigned)SDL_AtomicGet(&rc->render_fps);
    if ((int)(S.next_fps_log - SDL_GetTicks()) <= 0) {
        S.next_fps_log += 1000;
        log_spam("Engine", "Simulation fps: %u", sim_fps);
        log_spam("Render", "Render fps: %u", render_fps);
    }

    mrb_state *mrb = game.mrb;
    int ai = mrb ? mrb_gc_arena_save(mrb) : 0;
    if (mrb) {
        mrb_value fps[2] = {mrb_int_value(mrb, sim_fps), mrb_int_value(mrb, render_fps)};
        runtime_call(engine_syms.current_fps, 2, fps);
    }

    if (mrb && mrb_test(runtime_call(engine_syms.reboot_requested))) {
        mrb_gc_arena_restore(mrb, ai);
        threadstream_free(current_renderstream);
        current_renderstream = nullptr;
        return reboot(rc);
    }

    controllers_deliver_key_states(&game);
    events_deliver_batches(rc, &game);
    controllers_poll_and_deliver(&game);
    // Against the global tick count the previous tick ended with.
    httpserver_deliver(mrb, game.runtime, httpserver_tick(), SDL_AtomicGet(&rc->global_tick_count));
    SDL_AtomicSet(&host.atomic_resize_occurred, 0);
    // The flag is taken before the sizes are read: an update made while
    // they are read sets it again for the next tick.
    if (SDL_AtomicGet(&rc->grid_set) && SDL_AtomicCAS(&rc->sizes_changed, 1, 0)) {
        notify_window_size_changed(rc);
    }

    if (mrb) {
        uint64_t started = perf_start();
        mrb_value now = mrb_int_value(mrb, tick_began);
        runtime_call(game.sym_sdl_tick, 1, &now);
        ruby_vm_tick_gc(mrb);
        perf_stop(PERF_TICK, started);
        // args.audio reaches the device once per tick, after the Ruby tick.
        sync_audio_state();
        started = perf_start();
        pack_outputs();
        perf_stop(PERF_PACK, started);
    }

    threadstream *scene = current_renderstream;
    if (scene->failed) {
        threadstream_free(scene);
    } else {
        Uint32 now = SDL_GetTicks();
        if (S.first_scene_time == 0) {
            S.first_scene_time = now;
        }
        renderstream_stamp(scene, (int32_t)(now - S.first_scene_time));
        threadstreamqueue_putitem(rc->scene_queue, scene);
    }
    current_renderstream = nullptr;
    http_tick();

    // The platform's request stands on its own too, once its event has had
    // ticks enough to arrive: a game whose Ruby breaks the event's delivery
    // (a raising is_a?) still quits.
    S.platform_quit_ticks = SDL_AtomicGet(&host.quit_requested) ? S.platform_quit_ticks + 1 : 0;
    bool quit = game.controller_key_states[0][EVENTS_QUIT_SLOT] != 0 ||
                S.platform_quit_ticks > PLATFORM_QUIT_GRACE_TICKS ||
                (mrb && mrb_test(runtime_call(engine_syms.quit_requested_p)));
    hand_off_logs();

    if (mrb) {
        mrb_gc_arena_restore(mrb, ai);
        int32_t tick = runtime_int(engine_syms.internal_tick_count);
        int32_t global = runtime_int(engine_syms.internal_global_tick_count);
        SDL_AtomicSet(&rc->tick_count, tick);
        SDL_AtomicSet(&rc->global_tick_count, global);
        SDL_AtomicSet(&host.atomic_last_completed_global_tick_count, global);
    }
    return !quit && game.mrb;
}

int simulation_thread(void *data)
{
    render_context *rc = (render_context *)data;
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    Uint64 freq = SDL_GetPerformanceFrequency();
    S.period = freq / 60;
    S.one_ms = (Sint64)(freq / 1000);
    S.deadline = (Sint64)SDL_GetPerformanceCounter();
    if (SDL_AtomicGet(&host.simulation_finished)) {
        SDL_AtomicSet(&host.simulation_finished, 1);
        return 0;
    }
    while (!SDL_AtomicGet(&host.simulation_finished)) {
        if (SDL_AtomicCAS(&host.atomic_is_first_simulation_iteration, 1, 0)) {
            SDL_Delay(1);
        }
        if (!SDL_AtomicGet(&host.sleep_occurred_flag)) {
            quit_watch_tick_began();
            bool go_on = run_tick(rc);
            quit_watch_tick_ended();
            if (!go_on) {
                // The quit (or a loop that cannot go on) starts the clock.
                quit_watch_request();
                break;
            }
        }
        wait_for_next_tick();
    }
    SDL_AtomicSet(&host.simulation_finished, 1);
    return 0;
}

// Scene interpreter: carries out one scene stream on the main thread. Runs
// the top-level commands in stream order, draws the passes of every draw
// command into the screen or render-target textures, writes screenshots,
// hands window, cursor and configuration commands to the window commands,
// and draws the letterbox bars. Game coordinates are logical units with y
// growing upward from the grid origin; the renderer's are native pixels, y
// downward.
#pragma once

#include "render/render_context.h"

#include <stdint.h>

// Interpreting
// Carries out `stream` from its read offset (the frame step rewinds it). With
// `skip_screen_passes` only render-target passes (and the screenshot pass)
// draw; with `skip_one_shots` one-shot commands are read and not carried out.
// Bad data ends the stream, never the caller. nullptr draws only the
// letterbox bars. Main thread only.
void draw_scene_stream(render_context *rc, threadstream *stream, int skip_screen_passes, int skip_one_shots);

// Screenshots are written below this directory (copied); the VM boot sets it
// from any thread. Until it is set, the host's game directory is used.
void interpreter_set_game_directory(const char *directory);
// Frees the copy kept by interpreter_set_game_directory.
void interpreter_quit(void);

// Coordinate mapping
// What maps logical units onto native pixels for the pass being drawn.
struct scene_mapping {
    // The HD scale.
    float scale;
    // The pass origin, logical units.
    int origin_x, origin_y;
    // Letterbox offset in native pixels: the screen's, or 0 in a named target.
    int offset_x, offset_y;
    // 0 before the first set-grid command: everything lands at 0, 0 sized 0.
    int grid_set;
};
// The target rectangle of (x, y, w, h) with anchors (fractions of the size
// by which it moves left and down). A negative size extends left of x or
// below y without mirroring.
SDL_FRect interpreter_place_rect(const scene_mapping *m, float x, float y, float w, float h, float anchor_x,
                           float anchor_y);
// The native point of a logical point.
SDL_FPoint interpreter_place_point(const scene_mapping *m, float x, float y);

// Blend modes
// SDL's blend mode for a primitive's blend value: 0 none, 1 alpha, 2 add,
// 3 modulate, 4 multiply; anything else alpha.
SDL_BlendMode interpreter_blend_mode(int32_t value);

// Letterbox bars
// The four bars (left, bottom, right, top) of a native canvas nw x nh that
// holds the base canvas at `scale` with letterbox offsets lx, ly.
void interpreter_letterbox_bars(int base_w, int base_h, float scale, int lx, int ly, int nw, int nh, SDL_FRect out[4]);

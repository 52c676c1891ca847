// Window commands: the scene stream's commands for the window (full screen,
// scale, size, position, title, display, orientation), the renderer's scale
// quality and HD settings, the cursor and the mouse grab, carried out for
// the interpreter on the main thread.
#pragma once

#include <stdint.h>

struct render_context;
struct renderstream_command;

// Commands
// Carries out a window, cursor or mouse command (without a window only cursor and mouse ones); others do nothing.
void window_commands_run(render_context *rc, const renderstream_command &c);

// Window size and orientation
// The size of a window scale and aspect, bounded by positive bounds; false for aspect width 0 or a size under 1.
bool window_commands_scale_size(float scale, int32_t aspect_w, int32_t aspect_h, int bounds_w, int bounds_h,
                                int *out_w, int *out_h);

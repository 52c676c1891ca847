// The output packer: once per tick (and on every FFI::Draw#draw) the
// runtime's render passes become scene command RENDERSTREAM_DRAW_PASSES in
// current_renderstream, framed by the pixel-array uploads before it and the
// screenshot commands after it. Simulation thread only.
#pragma once

// Packs every pass of `runtime.passes` (render targets first, the screen
// last) with its header, its collections in drawing order and the end of
// pass. With no current stream, or a failed one, the Ruby methods are still
// called in the same order and nothing is written. Ruby exceptions are
// logged and cleared. Does nothing without a VM. Never raises.
void pack_outputs(void);

// Grid change
// The global tick in which `set_grid` last moved the origin away from where
// the renderer has it (-1 before any); the output packer compares it with the
// current tick, since the renderer carries the move out only after that tick.
// Written by FFI::Draw#set_grid. Simulation thread.
extern int grid_change_tick;
// The grid the simulation last asked for with `set_grid`: 1 centred, 0 not,
// -1 before any request. The renderer carries out a stream's grid command
// before the passes that follow it, so a scene is drawn with the grid last
// asked for, whatever the render thread has reached by the time the scene
// is packed; while frames queue up behind a slow renderer (screenshots) the
// render context's own flag lags by as many ticks. The packer reads this
// one, and the render context's (with grid_change_tick) only before any
// request. Written by FFI::Draw#set_grid. Simulation thread.
extern int grid_centred_asked;

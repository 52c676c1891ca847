// The render context: the renderer's state shared with the simulation thread
// (its two queues, sizes, focus and tick counts). The render context module
// fills in this type and its functions; until then other modules only pass
// pointers to it along.
#pragma once

struct render_context;

// A GameDirTest with a stand-in render context (zeroed, only its event
// queue made) whose event batches, built here as the render thread writes
// them, the event bridge delivers on this thread.
#pragma once

#include "render/render_context.h"
#include "support/game_dir_test.h"

#include <SDL.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

class EventBatchTest : public GameDirTest {
protected:
    void SetUp() override;
    // Closes the VM, frees the touch points the dispatch kept, the queue and
    // the stand-in context.
    void TearDown() override;
    // Queues one batch: `count` as written, then the events' raw bytes, then
    // `extra_bytes` more bytes of garbage (a torn event).
    void queue_batch(int64_t count, const std::vector<SDL_Event> &events, size_t extra_bytes = 0);
    // Queues `events` as one batch and delivers every queued batch.
    void deliver(const std::vector<SDL_Event> &events);

    render_context *rc_ = nullptr;
};

// A zeroed event of `type`.
SDL_Event event_of(Uint32 type);

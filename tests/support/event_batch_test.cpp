// Set-up, tear-down and batch writing of EventBatchTest.

#include "support/event_batch_test.h"

#include "host/vm_boot.h"
#include "input/cbridge.h"
#include "input/events.h"
#include "scene/threadstream.h"

#include <stdlib.h>
#include <string.h>

// Builds a render context with little more than an event queue, fills that queue with hand-made
// batches and has the event bridge deliver them on the test's thread. SetUp makes the context
// after the base services, and TearDown undoes it before they stop.
void EventBatchTest::SetUp()
{
    GameDirTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    rc_ = static_cast<render_context *>(calloc(1, sizeof(render_context)));
    ASSERT_NE(rc_, nullptr);
    rc_->event_queue = threadstreamqueue_new();
    ASSERT_NE(rc_->event_queue, nullptr);
}

void EventBatchTest::TearDown()
{
    vm_boot_close();
    // TearDown also runs after a failed SetUp, when there may be no context.
    if (rc_) {
        cbridge_touch_points_free();
        threadstreamqueue_unref(rc_->event_queue);
        free(rc_);
        rc_ = nullptr;
    }
    GameDirTest::TearDown();
}

void EventBatchTest::queue_batch(int64_t count, const std::vector<SDL_Event> &events, size_t extra_bytes)
{
    threadstream *batch = threadstream_allocate();
    ASSERT_NE(batch, nullptr);
    // The count is written as given, not taken from events, so a test can announce 3 events and
    // pack 2.
    ASSERT_TRUE(threadstream_pack_int64(batch, count));
    for (const SDL_Event &e : events) {
        ASSERT_TRUE(threadstream_pack_bytes(batch, &e, sizeof e));
    }
    if (extra_bytes) {
        std::vector<unsigned char> junk(extra_bytes, 0x5a);
        ASSERT_TRUE(threadstream_pack_bytes(batch, junk.data(), junk.size()));
    }
    threadstreamqueue_putitem(rc_->event_queue, batch);
}

void EventBatchTest::deliver(const std::vector<SDL_Event> &events)
{
    queue_batch(static_cast<int64_t>(events.size()), events);
    events_deliver_batches(rc_, &game);
}

SDL_Event event_of(Uint32 type)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    return e;
}

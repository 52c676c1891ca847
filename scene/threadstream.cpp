// Threadstream packs, the process-wide free list and the stream queues.
// Any thread: the free list is guarded by one SDL mutex, each queue by its
// own; count and references are SDL atomics. The two kinds of mutex are
// never held together. Small buffers come from the SDL allocator, large ones
// (scene streams) from pages of their own; streams are created on demand and
// kept idle for reuse, up to THREADSTREAM_IDLE_MAX and while they keep being
// used, so in steady state packing allocates nothing.

#include "scene/threadstream.h"

#include <sys/mman.h>

static struct {
    SDL_mutex *lock;
    // Top of the stack of idle streams, read and written atomically while
    // holding `lock`, and how many there are.
    void *head;
    int idle;
    // Streams taken from the list so far: the clock idle streams age by.
    uint64_t takes;
} TS;

// Clears what a user left behind, keeping the buffer and its capacity.
static void reset_stream(threadstream *stream)
{
    stream->failed = 0;
    stream->read_offset = 0;
    stream->write_length = 0;
}

// A stalled render thread leaves a pile of scene streams behind. Had they
// come from the heap, freeing them would leave the heap grown for the rest of
// the run (glibc raises its mapping threshold to the size of any mapped block
// freed, so after the first release every later scene lands in the heap).
// Buffers from THREADSTREAM_OWN_PAGES_BYTES up therefore get their own
// mapping, grown with mremap (no copy) and unmapped when the stream is freed.
static bool on_own_pages(uint64_t capacity)
{
    return capacity >= THREADSTREAM_OWN_PAGES_BYTES;
}

// Moves the buffer to `capacity` bytes, keeping its first `length`. Returns
// nullptr, leaving the old buffer as it was, when that cannot be done.
static uint8_t *resize_buffer(uint8_t *data, uint64_t old_capacity, uint64_t capacity, uint64_t length)
{
    if (!on_own_pages(capacity)) {
        return (uint8_t *)SDL_realloc(data, (size_t)capacity);
    }
    void *pages = MAP_FAILED;
    if (data && on_own_pages(old_capacity)) {
        pages = mremap(data, (size_t)old_capacity, (size_t)capacity, MREMAP_MAYMOVE);
        return pages == MAP_FAILED ? nullptr : (uint8_t *)pages;
    }
    pages = mmap(nullptr, (size_t)capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return nullptr;
    }
    if (data) {
        memcpy(pages, data, (size_t)length);
        SDL_free(data);
    }
    return (uint8_t *)pages;
}

static void release_buffer(uint8_t *data, uint64_t capacity)
{
    if (data && on_own_pages(capacity)) {
        munmap(data, (size_t)capacity);
    } else {
        SDL_free(data);
    }
}

// Accepts nullptr.
static void destroy_stream(threadstream *stream)
{
    if (!stream) {
        return;
    }
    release_buffer(stream->data, stream->capacity);
    SDL_free(stream);
}

// Unlinks and returns the bottom of the stack when it has stayed idle for
// THREADSTREAM_IDLE_RELEASE_TAKES takes, else nullptr. Called holding the
// lock after a push, so the list is never empty here and the pushed stream,
// at the top, is never the one taken.
static threadstream *unlink_aged_bottom(void)
{
    threadstream *above = (threadstream *)SDL_AtomicGetPtr(&TS.head);
    if (!above->next) {
        return nullptr;
    }
    while (above->next->next) {
        above = above->next;
    }
    threadstream *bottom = above->next;
    if (TS.takes - bottom->idle_since < THREADSTREAM_IDLE_RELEASE_TAKES) {
        return nullptr;
    }
    above->next = nullptr;
    TS.idle--;
    return bottom;
}

static void push_idle(threadstream *stream)
{
    reset_stream(stream);
    if (!TS.lock) {
        destroy_stream(stream);
        return;
    }
    SDL_LockMutex(TS.lock);
    const bool keep = TS.idle < THREADSTREAM_IDLE_MAX;
    threadstream *aged = nullptr;
    if (keep) {
        stream->next = (threadstream *)SDL_AtomicGetPtr(&TS.head);
        stream->idle_since = TS.takes;
        SDL_AtomicSetPtr(&TS.head, stream);
        TS.idle++;
        aged = unlink_aged_bottom();
    }
    SDL_UnlockMutex(TS.lock);
    destroy_stream(keep ? aged : stream);
}

static threadstream *pop_idle(void)
{
    if (!TS.lock) {
        return nullptr;
    }
    SDL_LockMutex(TS.lock);
    threadstream *stream = (threadstream *)SDL_AtomicGetPtr(&TS.head);
    if (stream) {
        SDL_AtomicSetPtr(&TS.head, stream->next);
        TS.idle--;
        TS.takes++;
    }
    SDL_UnlockMutex(TS.lock);
    if (stream) {
        stream->next = nullptr;
    }
    return stream;
}

// Makes room for `bytes` more at the write length, doubling the capacity as
// often as needed. Returns false, failing the stream, when that cannot be
// done; the old buffer and capacity then stay.
static bool reserve(threadstream *stream, uint64_t bytes)
{
    if (!stream || stream->failed) {
        return false;
    }
    uint64_t needed = stream->write_length + bytes;
    if (needed <= stream->capacity) {
        return true;
    }
    uint64_t capacity = stream->capacity ? stream->capacity : THREADSTREAM_INITIAL_CAPACITY;
    while (capacity < needed) {
        if (capacity > UINT64_MAX / 2 || capacity > SIZE_MAX / 2) {
            stream->failed = 1;
            SDL_SetError("Threadstream cannot grow to %llu bytes", (unsigned long long)needed);
            return false;
        }
        capacity *= 2;
    }
    uint8_t *data = resize_buffer(stream->data, stream->capacity, capacity, stream->write_length);
    if (!data) {
        stream->failed = 1;
        SDL_OutOfMemory();
        return false;
    }
    stream->data = data;
    stream->capacity = capacity;
    return true;
}

static int pack_raw(threadstream *stream, const void *bytes, uint64_t size)
{
    if (!reserve(stream, size)) {
        return 0;
    }
    memcpy(stream->data + stream->write_length, bytes, size);
    stream->write_length += size;
    return 1;
}

int threadstream_init(void)
{
    if (TS.lock) {
        return 1;
    }
    SDL_AtomicSetPtr(&TS.head, nullptr);
    TS.idle = 0;
    TS.takes = 0;
    TS.lock = SDL_CreateMutex();
    if (!TS.lock) {
        return 0;
    }
    return 1;
}

void threadstream_quit(void)
{
    if (!TS.lock) {
        return;
    }
    SDL_LockMutex(TS.lock);
    threadstream *stream = (threadstream *)SDL_AtomicGetPtr(&TS.head);
    SDL_AtomicSetPtr(&TS.head, nullptr);
    TS.idle = 0;
    SDL_UnlockMutex(TS.lock);
    SDL_DestroyMutex(TS.lock);
    TS.lock = nullptr;
    while (stream) {
        threadstream *next = stream->next;
        destroy_stream(stream);
        stream = next;
    }
}

int threadstream_idle_count(void)
{
    if (!TS.lock) {
        return 0;
    }
    int n = 0;
    SDL_LockMutex(TS.lock);
    for (threadstream *s = (threadstream *)SDL_AtomicGetPtr(&TS.head); s; s = s->next) {
        n++;
    }
    SDL_UnlockMutex(TS.lock);
    return n;
}

threadstream *threadstream_allocate(void)
{
    threadstream *stream = pop_idle();
    if (stream) {
        return stream;
    }
    stream = (threadstream *)SDL_calloc(1, sizeof *stream);
    if (!stream) {
        SDL_OutOfMemory();
        return nullptr;
    }
    stream->data = (uint8_t *)SDL_malloc((size_t)THREADSTREAM_INITIAL_CAPACITY);
    if (!stream->data) {
        SDL_free(stream);
        SDL_OutOfMemory();
        return nullptr;
    }
    stream->capacity = THREADSTREAM_INITIAL_CAPACITY;
    return stream;
}

void threadstream_free(threadstream *stream)
{
    if (!stream) {
        return;
    }
    push_idle(stream);
}

void threadstream_rewind(threadstream *stream)
{
    if (!stream) {
        return;
    }
    stream->read_offset = 0;
}

int threadstream_pack_int(threadstream *stream, int32_t value)
{
    return pack_raw(stream, &value, 4);
}

int threadstream_pack_float(threadstream *stream, float value)
{
    return pack_raw(stream, &value, 4);
}

int threadstream_pack_int64(threadstream *stream, int64_t value)
{
    return pack_raw(stream, &value, 8);
}

int threadstream_pack_bytes(threadstream *stream, const void *bytes, size_t length)
{
    return pack_raw(stream, bytes, length);
}

uint8_t *threadstream_reserve(threadstream *stream, size_t bytes)
{
    if (!reserve(stream, bytes)) {
        return nullptr;
    }
    return stream->data + stream->write_length;
}

void threadstream_commit(threadstream *stream, size_t bytes)
{
    if (stream && !stream->failed && stream->write_length + bytes <= stream->capacity) {
        stream->write_length += bytes;
    }
}

int threadstream_pack_pointer(threadstream *stream, const void *pointer)
{
    static_assert(sizeof pointer == 8, "pointers are packed as 8 bytes");
    return pack_raw(stream, &pointer, 8);
}

int threadstream_pack_buffer(threadstream *stream, const void *bytes, size_t length)
{
    if (!stream || stream->failed) {
        return 0;
    }
    if (!bytes) {
        return pack_raw(stream, &THREADSTREAM_ABSENT_LENGTH, 4);
    }
    if ((uint64_t)length >= THREADSTREAM_MAX_BUFFER_LENGTH) {
        stream->failed = 1;
        SDL_SetError("Buffer of %llu bytes is too long for a threadstream", (unsigned long long)length);
        return 0;
    }
    uint64_t unpadded = 4 + (uint64_t)length + 1;
    uint64_t padded = (unpadded + 3) & ~(uint64_t)3;
    if (!reserve(stream, padded)) {
        return 0;
    }
    uint8_t *at = stream->data + stream->write_length;
    uint32_t word = (uint32_t)length;
    memcpy(at, &word, 4);
    if (length) {
        memcpy(at + 4, bytes, length);
    }
    at[4 + length] = 0;
    stream->write_length += padded;
    return 1;
}

int threadstream_pack_string(threadstream *stream, const char *text)
{
    return threadstream_pack_buffer(stream, text, text ? strlen(text) : 0);
}

int threadstream_overwrite_int(threadstream *stream, uint64_t offset, int32_t value)
{
    if (!stream) {
        SDL_InvalidParamError("stream");
        return 0;
    }
    if (stream->failed) {
        SDL_SetError("Threadstream has failed");
        return 0;
    }
    if (offset > stream->write_length || stream->write_length - offset < 4) {
        SDL_SetError("Offset %llu is outside the %llu bytes written", (unsigned long long)offset,
                     (unsigned long long)stream->write_length);
        return 0;
    }
    memcpy(stream->data + offset, &value, 4);
    return 1;
}

ThreadStreamQueue *threadstreamqueue_new(void)
{
    ThreadStreamQueue *queue = (ThreadStreamQueue *)SDL_calloc(1, sizeof *queue);
    if (!queue) {
        SDL_OutOfMemory();
        return nullptr;
    }
    queue->lock = SDL_CreateMutex();
    if (!queue->lock) {
        SDL_free(queue);
        return nullptr;
    }
    SDL_AtomicSet(&queue->references, 1);
    return queue;
}

void threadstreamqueue_ref(ThreadStreamQueue *queue)
{
    if (!queue) {
        return;
    }
    SDL_AtomicIncRef(&queue->references);
}

void threadstreamqueue_putitem(ThreadStreamQueue *queue, threadstream *stream)
{
    if (!queue || !stream) {
        return;
    }
    stream->next = nullptr;
    SDL_LockMutex(queue->lock);
    if (queue->tail) {
        queue->tail->next = stream;
    } else {
        queue->head = stream;
    }
    queue->tail = stream;
    SDL_AtomicAdd(&queue->count, 1);
    SDL_UnlockMutex(queue->lock);
}

threadstream *threadstreamqueue_takeitem(ThreadStreamQueue *queue)
{
    if (!queue) {
        return nullptr;
    }
    SDL_LockMutex(queue->lock);
    threadstream *stream = queue->head;
    if (stream) {
        queue->head = stream->next;
        stream->next = nullptr;
        if (!queue->head) {
            queue->tail = nullptr;
        }
        SDL_AtomicAdd(&queue->count, -1);
    } else {
        queue->tail = nullptr;
    }
    SDL_UnlockMutex(queue->lock);
    return stream;
}

int threadstreamqueue_count(ThreadStreamQueue *queue)
{
    if (!queue) {
        return 0;
    }
    return SDL_AtomicGet(&queue->count);
}

void threadstreamqueue_unref(ThreadStreamQueue *queue)
{
    if (!queue) {
        return;
    }
    if (SDL_AtomicAdd(&queue->references, -1) != 1) {
        return;
    }
    // The last reference: nobody else can reach the queue, so its streams
    // are walked without its mutex.
    threadstream *stream = queue->head;
    while (stream) {
        threadstream *next = stream->next;
        push_idle(stream);
        stream = next;
    }
    SDL_DestroyMutex(queue->lock);
    SDL_free(queue);
}

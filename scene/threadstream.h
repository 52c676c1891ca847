// Threadstream: the growable byte buffer in which data crosses threads (scene
// commands, event batches, HTTP messages), recycled through one process-wide
// free list, and ThreadStreamQueue, the FIFO that hands a stream over whole.
// Values are untagged machine words in native byte order; writer and reader
// agree on the sequence. A stream has one user at a time; no lock is held
// while packing or reading.
#pragma once

#include <SDL.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// A new stream's buffer; growth only doubles it.
static const uint64_t THREADSTREAM_INITIAL_CAPACITY = 1024;
// Idle streams the free list keeps; one freed beyond them is released. A
// stall of the render thread lets scenes pile up for as long as it lasts,
// and the free list would otherwise hold that many full-size buffers for
// the rest of the run. Steady use needs fewer than this.
static const int THREADSTREAM_IDLE_MAX = 8;
// An idle stream that stays on the free list while this many streams are
// taken from it is released. The list is a stack, so steady use cycles
// through its top few and only the ones left over from a pile-up age: a
// short stall of the render thread would otherwise keep its extra scene
// buffers resident until the list was full. At the engine's few takes a
// tick this is a matter of seconds.
static const uint64_t THREADSTREAM_IDLE_RELEASE_TAKES = 512;

// Buffers of this capacity and more live on pages of their own, given back to
// the system when their stream is freed.
static const uint64_t THREADSTREAM_OWN_PAGES_BYTES = 256 * 1024;
// Buffers and strings this long or longer are refused by the packs: their
// length word would collide with the absent form or overflow a signed count.
static const uint64_t THREADSTREAM_MAX_BUFFER_LENGTH = 0x7FFFFFFF;
// The length word of an absent buffer or string.
static const uint32_t THREADSTREAM_ABSENT_LENGTH = 0xFFFFFFFFu;

struct threadstream {
    // Owned buffer from the SDL allocator; never shrunk, kept when recycled.
    uint8_t *data;
    // Next byte to read; never beyond write_length.
    uint64_t read_offset;
    // Bytes written so far: the end of readable data.
    uint64_t write_length;
    uint64_t capacity;
    // Sticky: set by a failed growth, a refused pack or a failed read;
    // cleared only when the stream is recycled.
    int32_t failed;
    // Free-list and queue link; nullptr while a user holds the stream.
    threadstream *next;
    // The free list's count of takes when the stream was last put on it.
    uint64_t idle_since;
};

struct ThreadStreamQueue {
    SDL_mutex *lock;
    // Oldest and newest queued streams.
    threadstream *head;
    threadstream *tail;
    // Streams queued; read without the lock by threadstreamqueue_count.
    SDL_atomic_t count;
    // 1 at creation; the last threadstreamqueue_unref frees the queue.
    SDL_atomic_t references;
};

// Free list
// Empties the free list and creates its mutex; call once at start-up before
// any other thread uses streams. Returns 0 with SDL's error text set when the
// mutex cannot be made.
int threadstream_init(void);
// Frees every idle stream (buffer and record) and destroys the mutex. Streams
// still held are freed outright by their later threadstream_free.
void threadstream_quit(void);
// Streams on the free list (a walk under the mutex; for tests and logs).
int threadstream_idle_count(void);

// Streams
// Returns an idle stream from the free list, or a new one (capacity 1024);
// nullptr with SDL's error text set when memory runs out. The stream comes
// empty: read offset, write length and failed 0. Give it back with
// threadstream_free or hand it on through a queue.
threadstream *threadstream_allocate(void);
// Resets the stream (failed, read offset and write length 0; buffer and
// capacity kept) and pushes it on the free list; accepts nullptr. Without
// threadstream_init (or after threadstream_quit) the stream is freed.
void threadstream_free(threadstream *stream);
// Moves the read offset back to 0 so the same contents can be read again;
// the failed flag stays. Accepts nullptr.
void threadstream_rewind(threadstream *stream);

// Packing
// Every pack returns 1, or 0 when the stream is nullptr, already failed, or
// its growth fails (the stream is then failed); a pack on a failed stream
// writes nothing.
int threadstream_pack_int(threadstream *stream, int32_t value);
int threadstream_pack_float(threadstream *stream, float value);
int threadstream_pack_int64(threadstream *stream, int64_t value);
// Appends `length` bytes as they are, with no length word or padding (the
// events of an event batch).
int threadstream_pack_bytes(threadstream *stream, const void *bytes, size_t length);
// Room for up to `bytes` more bytes after the data written, to be written in
// place and kept with threadstream_commit (a record laid out once, not
// copied); nullptr when the stream is nullptr, failed, or cannot grow (it is
// then failed). Bytes written there and not committed are not data.
uint8_t *threadstream_reserve(threadstream *stream, size_t bytes);
// Keeps `bytes` of the room the last threadstream_reserve gave.
void threadstream_commit(threadstream *stream, size_t bytes);
int threadstream_pack_pointer(threadstream *stream, const void *pointer);
// Packs a 32-bit length, the bytes, a NUL and padding up to a multiple of 4
// (padding left unwritten); nullptr bytes pack the absent form, -1 alone,
// whatever the length. A length of THREADSTREAM_MAX_BUFFER_LENGTH or more is
// refused: 0, the stream failed and SDL's error text set.
int threadstream_pack_buffer(threadstream *stream, const void *bytes, size_t length);
// threadstream_pack_buffer of the text's strlen bytes; nullptr packs -1.
int threadstream_pack_string(threadstream *stream, const char *text);
// Overwrites the 32-bit word at `offset`, which must lie inside the data
// already written (the tick stamps its scene header this way). Returns 0 with
// SDL's error text set otherwise, or when the stream is nullptr or failed;
// the failed flag is not changed.
int threadstream_overwrite_int(threadstream *stream, uint64_t offset, int32_t value);

// Reading
// Reads check against the write length, never the capacity. A read that does
// not fit sets the failed flag, gives 0 (nullptr for a pointer) and leaves
// the read offset where it was. Readers do not test the failed flag first:
// consumers test it between records.

// True when `bytes` more can be read at the read offset (no overflow).
static inline bool threadstream_can_read(const threadstream *stream, uint64_t bytes)
{
    return stream->read_offset <= stream->write_length && stream->write_length - stream->read_offset >= bytes;
}

static inline bool threadstream_unpack_raw(threadstream *stream, void *out, uint64_t bytes)
{
    if (!threadstream_can_read(stream, bytes)) {
        stream->failed = 1;
        return false;
    }
    // Values are only 4-aligned: copy rather than load through a pointer.
    memcpy(out, stream->data + stream->read_offset, bytes);
    stream->read_offset += bytes;
    return true;
}

static inline int32_t threadstream_unpack_int(threadstream *stream)
{
    int32_t v = 0;
    threadstream_unpack_raw(stream, &v, 4);
    return v;
}

static inline float threadstream_unpack_float(threadstream *stream)
{
    float v = 0.0f;
    threadstream_unpack_raw(stream, &v, 4);
    return v;
}

static inline int64_t threadstream_unpack_int64(threadstream *stream)
{
    int64_t v = 0;
    threadstream_unpack_raw(stream, &v, 8);
    return v;
}

static inline void *threadstream_unpack_pointer(threadstream *stream)
{
    void *v = nullptr;
    threadstream_unpack_raw(stream, &v, 8);
    return v;
}

// Reads a buffer or string: a pointer into the stream's own buffer at the
// bytes, NUL-terminated in place, valid until the stream is written again or
// recycled; nullptr for the absent form. `length` (optional) gets the byte
// count. When the length word, the bytes or the terminating NUL are missing
// (or the NUL is not a NUL) the stream fails and the result is the empty
// text; the offset then stays after the length word. The length is taken as
// unsigned and checked in 64-bit arithmetic, so no length can point outside
// the written data.
static inline const char *threadstream_unpack_string(threadstream *stream, uint32_t *length)
{
    if (length) {
        *length = 0;
    }
    uint32_t n = 0;
    if (!threadstream_unpack_raw(stream, &n, 4)) {
        return "";
    }
    if (n == THREADSTREAM_ABSENT_LENGTH) {
        return nullptr;
    }
    uint64_t span = (uint64_t)n + 1;
    if (!threadstream_can_read(stream, span) || stream->data[stream->read_offset + n] != 0) {
        stream->failed = 1;
        return "";
    }
    const char *text = (const char *)stream->data + stream->read_offset;
    // The padding is never checked: it may run past the written data.
    uint64_t end = (stream->read_offset + span + 3) & ~(uint64_t)3;
    stream->read_offset = end < stream->write_length ? end : stream->write_length;
    if (length) {
        *length = n;
    }
    return text;
}

// threadstream_unpack_string for byte buffers.
static inline const uint8_t *threadstream_unpack_buffer(threadstream *stream, uint32_t *length)
{
    return (const uint8_t *)threadstream_unpack_string(stream, length);
}

// Queues
// Returns a new empty queue holding one reference, or nullptr with SDL's
// error text set when the record or its mutex cannot be made. Release it
// with threadstreamqueue_unref.
ThreadStreamQueue *threadstreamqueue_new(void);
// Adds one reference (for another owner); accepts nullptr.
void threadstreamqueue_ref(ThreadStreamQueue *queue);
// Appends the stream, which then belongs to the queue; nullptr queue or
// stream does nothing.
void threadstreamqueue_putitem(ThreadStreamQueue *queue, threadstream *stream);
// Removes and returns the oldest stream (now the caller's), or nullptr.
threadstream *threadstreamqueue_takeitem(ThreadStreamQueue *queue);
// Streams queued, read atomically without the lock; 0 for nullptr.
int threadstreamqueue_count(ThreadStreamQueue *queue);
// Drops one reference; the last one returns every queued stream to the free
// list and frees the queue. Accepts nullptr.
void threadstreamqueue_unref(ThreadStreamQueue *queue);

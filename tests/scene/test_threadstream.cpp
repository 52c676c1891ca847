// Threadstreams: the byte layout of every value, growth by doubling and its
// failure, reads that stop at the write length, the refusal of over-long
// buffers, the free list, and the queue (including a stress test with
// producer and consumer threads sharing the free list).

#include "scene/threadstream.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <atomic>
#include <fstream>
#include <unistd.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

class Threadstream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(threadstream_init(), 1) << SDL_GetError(); }
    void TearDown() override { threadstream_quit(); }
};

std::vector<uint8_t> bytes_of(const threadstream *s, size_t n)
{
    return std::vector<uint8_t>(s->data, s->data + n);
}

// Wraps SDL's allocator so a test can make large reallocations fail.
struct FailingRealloc {
    static SDL_malloc_func malloc_fn;
    static SDL_calloc_func calloc_fn;
    static SDL_realloc_func realloc_fn;
    static SDL_free_func free_fn;
    static size_t limit;

    static void *wrapped_realloc(void *p, size_t size)
    {
        if (size > limit) {
            return nullptr;
        }
        return realloc_fn(p, size);
    }

    explicit FailingRealloc(size_t max)
    {
        SDL_GetMemoryFunctions(&malloc_fn, &calloc_fn, &realloc_fn, &free_fn);
        limit = max;
        SDL_SetMemoryFunctions(malloc_fn, calloc_fn, wrapped_realloc, free_fn);
    }
    ~FailingRealloc() { SDL_SetMemoryFunctions(malloc_fn, calloc_fn, realloc_fn, free_fn); }
};
SDL_malloc_func FailingRealloc::malloc_fn;
SDL_calloc_func FailingRealloc::calloc_fn;
SDL_realloc_func FailingRealloc::realloc_fn;
SDL_free_func FailingRealloc::free_fn;
size_t FailingRealloc::limit;

// ---- Layout ----

struct LayoutCase {
    const char *name;
    int (*pack)(threadstream *);
    // The bytes that are written; padding after them is left unwritten.
    std::vector<uint8_t> bytes;
    uint64_t write_length;
};

TEST_F(Threadstream, PacksEachValueWithTheExactLayout)
{
    static const char embedded_nul[] = {'a', '\0', 'b'};
    const LayoutCase cases[] = {
        {"text of three bytes", [](threadstream *s) { return threadstream_pack_string(s, "abc"); },
         {3, 0, 0, 0, 'a', 'b', 'c', 0}, 8},
        {"text of four bytes", [](threadstream *s) { return threadstream_pack_string(s, "abcd"); },
         {4, 0, 0, 0, 'a', 'b', 'c', 'd', 0}, 12},
        {"empty text", [](threadstream *s) { return threadstream_pack_string(s, ""); }, {0, 0, 0, 0, 0}, 8},
        {"absent text", [](threadstream *s) { return threadstream_pack_string(s, nullptr); },
         {0xFF, 0xFF, 0xFF, 0xFF}, 4},
        {"absent buffer with a length", [](threadstream *s) { return threadstream_pack_buffer(s, nullptr, 5); },
         {0xFF, 0xFF, 0xFF, 0xFF}, 4},
        {"buffer holding a NUL", [](threadstream *s) { return threadstream_pack_buffer(s, embedded_nul, 3); },
         {3, 0, 0, 0, 'a', 0, 'b', 0}, 8},
        {"empty buffer", [](threadstream *s) { return threadstream_pack_buffer(s, "", 0); }, {0, 0, 0, 0, 0}, 8},
        {"int", [](threadstream *s) { return threadstream_pack_int(s, -2); }, {0xFE, 0xFF, 0xFF, 0xFF}, 4},
        {"float", [](threadstream *s) { return threadstream_pack_float(s, 1.0f); }, {0, 0, 0x80, 0x3F}, 4},
        {"int64", [](threadstream *s) { return threadstream_pack_int64(s, 0x0102030405060708LL); },
         {8, 7, 6, 5, 4, 3, 2, 1}, 8},
        {"pointer", [](threadstream *s) { return threadstream_pack_pointer(s, (void *)0x1122334455667788ULL); },
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 8},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        threadstream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(c.pack(s), 1);
        EXPECT_EQ(s->write_length, c.write_length);
        EXPECT_EQ(bytes_of(s, c.bytes.size()), c.bytes);
        EXPECT_EQ(s->failed, 0);
        threadstream_free(s);
    }
}

TEST_F(Threadstream, EveryValueStartsAtAMultipleOfFour)
{
    threadstream *s = threadstream_allocate();
    for (int len = 0; len < 9; len++) {
        std::string text(len, 'x');
        threadstream_pack_string(s, text.c_str());
        EXPECT_EQ(s->write_length % 4, 0u) << len;
        threadstream_pack_int(s, len);
    }
    for (int len = 0; len < 9; len++) {
        uint32_t n = 99;
        const char *text = threadstream_unpack_string(s, &n);
        EXPECT_EQ(n, (uint32_t)len);
        EXPECT_EQ(std::string(text), std::string(len, 'x'));
        EXPECT_EQ(threadstream_unpack_int(s), len);
    }
    EXPECT_EQ(s->read_offset, s->write_length);
    EXPECT_EQ(s->failed, 0);
    threadstream_free(s);
}

TEST_F(Threadstream, ReadsBackWhatWasPacked)
{
    threadstream *s = threadstream_allocate();
    int anchor = 0;
    threadstream_pack_int(s, INT32_MIN);
    threadstream_pack_float(s, -0.5f);
    threadstream_pack_int64(s, INT64_MIN + 3);
    threadstream_pack_pointer(s, &anchor);
    threadstream_pack_string(s, nullptr);
    threadstream_pack_string(s, "");
    threadstream_pack_buffer(s, "a\0b", 3);

    EXPECT_EQ(threadstream_unpack_int(s), INT32_MIN);
    EXPECT_EQ(threadstream_unpack_float(s), -0.5f);
    EXPECT_EQ(threadstream_unpack_int64(s), INT64_MIN + 3);
    EXPECT_EQ(threadstream_unpack_pointer(s), (void *)&anchor);
    uint32_t n = 99;
    EXPECT_EQ(threadstream_unpack_string(s, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s->read_offset, 28u);
    const char *empty = threadstream_unpack_string(s, &n);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(n, 0u);
    const uint8_t *buf = threadstream_unpack_buffer(s, &n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::string((const char *)buf, 3), std::string("a\0b", 3));
    // Texts point into the stream's own buffer, NUL-terminated in place.
    EXPECT_EQ(buf, s->data + 40);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(s->failed, 0);
    threadstream_free(s);
}

// ---- Growth ----

TEST_F(Threadstream, GrowsByDoublingAtThe1025thByte)
{
    threadstream *s = threadstream_allocate();
    EXPECT_EQ(s->capacity, 1024u);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(threadstream_pack_int(s, i), 1);
    }
    EXPECT_EQ(s->write_length, 1024u);
    EXPECT_EQ(s->capacity, 1024u);
    ASSERT_EQ(threadstream_pack_int(s, 256), 1);
    EXPECT_EQ(s->capacity, 2048u);
    for (int i = 0; i <= 256; i++) {
        ASSERT_EQ(threadstream_unpack_int(s), i);
    }

    // The same record comes back from the free list, capacity kept.
    threadstream *before = s;
    threadstream_free(s);
    s = threadstream_allocate();
    EXPECT_EQ(s, before);
    EXPECT_EQ(s->capacity, 2048u);
    EXPECT_EQ(s->write_length, 0u);
    EXPECT_EQ(s->read_offset, 0u);
    threadstream_free(s);
}

TEST_F(Threadstream, DoublesAsOftenAsOneLargeValueNeeds)
{
    threadstream *s = threadstream_allocate();
    std::vector<char> big(5000, 'q');
    ASSERT_EQ(threadstream_pack_buffer(s, big.data(), big.size()), 1);
    EXPECT_EQ(s->capacity, 8192u);
    EXPECT_EQ(s->write_length, 5008u);
    threadstream_free(s);
}

TEST_F(Threadstream, FailedGrowthKeepsTheDataAndRefusesLaterPacks)
{
    threadstream *s = threadstream_allocate();
    for (int i = 0; i < 256; i++) {
        threadstream_pack_int(s, i);
    }
    {
        FailingRealloc fail(1024);
        EXPECT_EQ(threadstream_pack_int(s, 7), 0);
    }
    EXPECT_EQ(s->failed, 1);
    EXPECT_EQ(s->capacity, 1024u);
    EXPECT_EQ(s->write_length, 1024u);
    EXPECT_EQ(((int32_t *)s->data)[255], 255);
    // Even a value that needs no growth is refused now.
    s->write_length = 16;
    EXPECT_EQ(threadstream_pack_int(s, 1), 0);
    EXPECT_EQ(threadstream_pack_string(s, "x"), 0);
    EXPECT_EQ(threadstream_pack_string(s, nullptr), 0);
    EXPECT_EQ(s->write_length, 16u);

    // Recycling clears the flag.
    threadstream_free(s);
    s = threadstream_allocate();
    EXPECT_EQ(s->failed, 0);
    EXPECT_EQ(threadstream_pack_int(s, 1), 1);
    threadstream_free(s);
}

TEST_F(Threadstream, ReservedRoomBecomesDataOnlyAsFarAsItIsCommitted)
{
    threadstream *s = threadstream_allocate();
    threadstream_pack_int(s, 1);
    uint8_t *room = threadstream_reserve(s, 8);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room, s->data + 4);
    int32_t words[2] = {2, 3};
    memcpy(room, words, 8);
    EXPECT_EQ(s->write_length, 4u);
    threadstream_commit(s, 4);
    EXPECT_EQ(s->write_length, 8u);
    // The uncommitted word is not data: the next pack takes its place.
    threadstream_pack_int(s, 4);
    EXPECT_EQ(threadstream_unpack_int(s), 1);
    EXPECT_EQ(threadstream_unpack_int(s), 2);
    EXPECT_EQ(threadstream_unpack_int(s), 4);
    EXPECT_EQ(s->read_offset, s->write_length);

    // Room past the capacity grows the stream by doubling, data kept.
    room = threadstream_reserve(s, 2000);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(s->capacity, 2048u);
    EXPECT_EQ(((int32_t *)s->data)[2], 4);
    // A commit beyond the capacity is not kept.
    threadstream_commit(s, 5000);
    EXPECT_EQ(s->write_length, 12u);
    threadstream_free(s);
}

TEST_F(Threadstream, NoRoomOnNullFailedOrUngrowableStreams)
{
    EXPECT_EQ(threadstream_reserve(nullptr, 4), nullptr);
    threadstream_commit(nullptr, 4);

    threadstream *s = threadstream_allocate();
    {
        FailingRealloc fail(1024);
        EXPECT_EQ(threadstream_reserve(s, 2000), nullptr);
    }
    EXPECT_EQ(s->failed, 1);
    EXPECT_EQ(s->capacity, 1024u);
    // Failed: no room even where it would fit, and commits keep nothing.
    EXPECT_EQ(threadstream_reserve(s, 4), nullptr);
    threadstream_commit(s, 4);
    EXPECT_EQ(s->write_length, 0u);
    threadstream_free(s);
}

struct TooLongCase {
    uint64_t length;
    const char *error;
};

TEST_F(Threadstream, RefusesBuffersOf0x7FFFFFFFBytesOrMore)
{
    // The lengths are refused before any byte is read, so a small buffer
    // stands in for the huge one.
    static const char bytes[8] = "1234567";
    const TooLongCase cases[] = {
        {0x7FFFFFFFu, "Buffer of 2147483647 bytes is too long for a threadstream"},
        {0xFFFFFFFFu, "Buffer of 4294967295 bytes is too long for a threadstream"},
        // Would look like 3 bytes if truncated to 32 bits.
        {0x100000003ull, "Buffer of 4294967299 bytes is too long for a threadstream"},
    };
    for (const TooLongCase &c : cases) {
        SCOPED_TRACE(c.length);
        threadstream *s = threadstream_allocate();
        threadstream_pack_int(s, 1);
        EXPECT_EQ(threadstream_pack_buffer(s, bytes, (size_t)c.length), 0);
        EXPECT_STREQ(SDL_GetError(), c.error);
        SDL_ClearError();
        EXPECT_EQ(s->failed, 1);
        EXPECT_EQ(s->write_length, 4u);
        EXPECT_EQ(s->capacity, 1024u);
        threadstream_free(s);
    }
}

TEST_F(Threadstream, PacksOnNullDoNothing)
{
    EXPECT_EQ(threadstream_pack_int(nullptr, 1), 0);
    EXPECT_EQ(threadstream_pack_float(nullptr, 1.0f), 0);
    EXPECT_EQ(threadstream_pack_int64(nullptr, 1), 0);
    EXPECT_EQ(threadstream_pack_pointer(nullptr, nullptr), 0);
    EXPECT_EQ(threadstream_pack_buffer(nullptr, "a", 1), 0);
    EXPECT_EQ(threadstream_pack_string(nullptr, "a"), 0);
    threadstream_free(nullptr);
    threadstream_rewind(nullptr);
}

// ---- Reading past the end ----

struct ShortReadCase {
    const char *name;
    int bytes_written;
    // Reads one value; returns whether it gave the zero value.
    bool (*read_gives_zero)(threadstream *);
};

TEST_F(Threadstream, AReadEndingAtTheWriteLengthSucceedsAndOneByteMoreFails)
{
    const ShortReadCase cases[] = {
        {"int", 4, [](threadstream *s) { return threadstream_unpack_int(s) == 0; }},
        {"float", 4, [](threadstream *s) { return threadstream_unpack_float(s) == 0.0f; }},
        {"int64", 8, [](threadstream *s) { return threadstream_unpack_int64(s) == 0; }},
        {"pointer", 8, [](threadstream *s) { return threadstream_unpack_pointer(s) == nullptr; }},
    };
    for (const ShortReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        threadstream *s = threadstream_allocate();
        // One leading word, then exactly one value of all-ones bytes.
        threadstream_pack_int(s, 42);
        for (int i = 0; i < c.bytes_written / 4; i++) {
            threadstream_pack_int(s, -1);
        }
        EXPECT_EQ(threadstream_unpack_int(s), 42);
        EXPECT_FALSE(c.read_gives_zero(s));
        EXPECT_EQ(s->failed, 0);
        EXPECT_EQ(s->read_offset, s->write_length);

        // One byte short: the capacity is larger, but only written data counts.
        threadstream_rewind(s);
        threadstream_unpack_int(s);
        s->write_length -= 1;
        EXPECT_TRUE(c.read_gives_zero(s));
        EXPECT_EQ(s->failed, 1);
        EXPECT_EQ(s->read_offset, 4u);
        threadstream_free(s);
    }
}

struct BadStringCase {
    const char *name;
    std::vector<uint32_t> words;
    uint64_t offset_after;
};

TEST_F(Threadstream, AStringThatDoesNotFitReadsAsEmptyAndFailsTheStream)
{
    const BadStringCase cases[] = {
        {"no length word", {}, 0},
        {"length past the data", {5, 0x41414141}, 4},
        {"bytes without their NUL", {4, 0x64636261}, 4},
        {"terminator is not a NUL", {3, 0x64636261, 0}, 4},
        {"largest length", {0x7FFFFFFF, 0}, 4},
        {"length that wraps 32 bits with the NUL", {0xFFFFFFFE, 0}, 4},
    };
    for (const BadStringCase &c : cases) {
        SCOPED_TRACE(c.name);
        threadstream *s = threadstream_allocate();
        for (uint32_t w : c.words) {
            threadstream_pack_int(s, (int32_t)w);
        }
        uint32_t n = 99;
        const char *text = threadstream_unpack_string(s, &n);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(s->failed, 1);
        EXPECT_EQ(s->read_offset, c.offset_after);
        threadstream_free(s);
    }
}

TEST_F(Threadstream, StringReadTakesItsLengthOptionally)
{
    threadstream *s = threadstream_allocate();
    threadstream_pack_string(s, "hello");
    EXPECT_STREQ(threadstream_unpack_string(s, nullptr), "hello");
    EXPECT_EQ(s->read_offset, 12u);
    threadstream_free(s);
}

TEST_F(Threadstream, RewindReadsTheSameContentsAgain)
{
    threadstream *s = threadstream_allocate();
    threadstream_pack_int(s, 5);
    threadstream_pack_string(s, "again");
    for (int pass = 0; pass < 2; pass++) {
        threadstream_rewind(s);
        EXPECT_EQ(threadstream_unpack_int(s), 5);
        EXPECT_STREQ(threadstream_unpack_string(s, nullptr), "again");
    }
    EXPECT_EQ(s->failed, 0);
    threadstream_free(s);
}

// ---- Overwriting ----

TEST_F(Threadstream, OverwritesAWordInsideTheWrittenData)
{
    threadstream *s = threadstream_allocate();
    threadstream_pack_int(s, 0);
    threadstream_pack_int(s, 1);
    EXPECT_EQ(threadstream_overwrite_int(s, 0, 1234), 1);
    EXPECT_EQ(threadstream_overwrite_int(s, 4, -5), 1);
    EXPECT_EQ(s->write_length, 8u);
    EXPECT_EQ(threadstream_unpack_int(s), 1234);
    EXPECT_EQ(threadstream_unpack_int(s), -5);

    struct {
        uint64_t offset;
        const char *error;
    } refused[] = {
        {5, "Offset 5 is outside the 8 bytes written"},
        {8, "Offset 8 is outside the 8 bytes written"},
        {UINT64_MAX - 1, "Offset 18446744073709551614 is outside the 8 bytes written"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(threadstream_overwrite_int(s, r.offset, 9), 0);
        EXPECT_STREQ(SDL_GetError(), r.error);
    }
    EXPECT_EQ(s->failed, 0);
    s->failed = 1;
    EXPECT_EQ(threadstream_overwrite_int(s, 0, 9), 0);
    EXPECT_STREQ(SDL_GetError(), "Threadstream has failed");
    EXPECT_EQ(threadstream_overwrite_int(nullptr, 0, 9), 0);
    SDL_ClearError();
    threadstream_free(s);
}

// ---- Free list ----

TEST_F(Threadstream, FreeListIsLastInFirstOut)
{
    threadstream *a = threadstream_allocate();
    threadstream *b = threadstream_allocate();
    ASSERT_NE(a, b);
    EXPECT_EQ(threadstream_idle_count(), 0);
    threadstream_pack_int(a, 1);
    a->failed = 1;
    a->read_offset = 4;
    threadstream_free(a);
    threadstream_free(b);
    EXPECT_EQ(threadstream_idle_count(), 2);
    EXPECT_EQ(threadstream_allocate(), b);
    threadstream *again = threadstream_allocate();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(again->failed, 0);
    EXPECT_EQ(again->read_offset, 0u);
    EXPECT_EQ(again->write_length, 0u);
    EXPECT_EQ(threadstream_idle_count(), 0);
    threadstream_free(a);
    threadstream_free(b);
}

// After a pile-up (the render thread stalled while ticks went on) the free
// list keeps a bounded number of streams, the last freed, and releases the
// rest with their buffers (the sanitizer build checks they are not leaked).
TEST_F(Threadstream, FreeListKeepsAtMostItsBoundOfIdleStreams)
{
    const int made = THREADSTREAM_IDLE_MAX + 5;
    std::vector<threadstream *> streams;
    for (int i = 0; i < made; i++) {
        streams.push_back(threadstream_allocate());
        ASSERT_NE(streams.back(), nullptr);
        threadstream_pack_string(streams.back(), "a scene's worth");
    }
    for (threadstream *s : streams) {
        threadstream_free(s);
    }
    EXPECT_EQ(threadstream_idle_count(), THREADSTREAM_IDLE_MAX);
    // Taken again last in, first out: the first ones freed are the ones kept.
    for (int i = THREADSTREAM_IDLE_MAX - 1; i >= 0; i--) {
        EXPECT_EQ(threadstream_allocate(), streams[(size_t)i]) << i;
    }
    EXPECT_EQ(threadstream_idle_count(), 0);
    threadstream *fresh = threadstream_allocate();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->write_length, 0u);
    threadstream_free(fresh);
    for (int i = 0; i < THREADSTREAM_IDLE_MAX; i++) {
        threadstream_free(streams[(size_t)i]);
    }
    EXPECT_EQ(threadstream_idle_count(), THREADSTREAM_IDLE_MAX);
}

// Resident memory of this process in bytes, from /proc.
static long resident_bytes(void)
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (long)sysconf(_SC_PAGESIZE);
}

// Growth carries the data over every change of buffer: within the heap, from
// the heap onto pages of its own, and between page sizes.
TEST_F(Threadstream, GrowthOntoPagesOfItsOwnKeepsEveryByte)
{
    threadstream *s = threadstream_allocate();
    const int32_t count = (int32_t)(4 * THREADSTREAM_OWN_PAGES_BYTES / 4);
    for (int32_t i = 0; i < count; i++) {
        ASSERT_EQ(threadstream_pack_int(s, i * 7), 1);
    }
    EXPECT_EQ(s->capacity, 4 * THREADSTREAM_OWN_PAGES_BYTES);
    const int32_t *words = (const int32_t *)s->data;
    int32_t wrong = -1;
    for (int32_t i = 0; i < count && wrong < 0; i++) {
        if (words[i] != i * 7) {
            wrong = i;
        }
    }
    EXPECT_EQ(wrong, -1);
    // Reused from the free list with its capacity, then released outright.
    threadstream_free(s);
    threadstream *again = threadstream_allocate();
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->capacity, 4 * THREADSTREAM_OWN_PAGES_BYTES);
    ASSERT_EQ(threadstream_pack_int(again, 5), 1);
    EXPECT_EQ(((int32_t *)again->data)[0], 5);
    threadstream_free(again);
}

// The pile of scenes a stalled render thread leaves: the simulation thread
// fills them (making its own small allocations in between) after streams
// have already been released once, and the main thread frees them. Once the
// streams past the free list's bound are released, their memory goes back to
// the system.
TEST_F(Threadstream, StreamsReleasedAfterAPileUpGiveTheirMemoryBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring allocators of their own";
#endif
    const size_t scene_bytes = 2 * 1024 * 1024;
    const int piled = THREADSTREAM_IDLE_MAX + 48;
    std::vector<char> chunk(64 * 1024, 'x');
    auto fill = [&](threadstream *s) {
        for (size_t n = 0; n < scene_bytes; n += chunk.size()) {
            threadstream_pack_bytes(s, chunk.data(), chunk.size());
        }
    };
    std::vector<threadstream *> streams;
    std::vector<void *> small;
    long before = 0, peak = 0;
    std::thread simulation([&] {
        // One release before the pile-up.
        std::vector<threadstream *> first;
        for (int i = 0; i <= THREADSTREAM_IDLE_MAX; i++) {
            first.push_back(threadstream_allocate());
            fill(first.back());
        }
        for (threadstream *s : first) {
            threadstream_free(s);
        }
        before = resident_bytes();
        for (int i = 0; i < piled; i++) {
            threadstream *s = threadstream_allocate();
            if (!s) {
                return;
            }
            for (size_t n = 0; n < scene_bytes; n += chunk.size()) {
                threadstream_pack_bytes(s, chunk.data(), chunk.size());
                small.push_back(SDL_malloc(256));
            }
            streams.push_back(s);
        }
        peak = resident_bytes();
    });
    simulation.join();
    ASSERT_EQ(streams.size(), (size_t)piled);
    ASSERT_GT(peak - before, (long)(piled * scene_bytes) / 2);
    for (threadstream *s : streams) {
        threadstream_free(s);
    }
    long after = resident_bytes();
    for (void *p : small) {
        SDL_free(p);
    }
    // What stays is at most the bound's idle streams, with their capacity.
    long kept = (long)(THREADSTREAM_IDLE_MAX * 2 * scene_bytes);
    EXPECT_LT(after - before, kept + 16L * 1024 * 1024)
        << "before " << before << ", peak " << peak << ", after " << after;
}

// A short pile-up leaves more idle streams than steady use takes. Steady use
// (two scenes in flight, as the simulation and render threads hold them)
// keeps reusing the same two, and the ones left over are released, with
// their pages, once they have stayed idle for the release's count of takes.
TEST_F(Threadstream, StreamsLeftIdleByAPileUpAreReleasedWhileSteadyUseKeepsItsOwn)
{
    const size_t scene_bytes = 2 * 1024 * 1024;
    const int piled = 6;
    std::vector<char> chunk(64 * 1024, 'x');
    std::vector<threadstream *> streams;
    for (int i = 0; i < piled; i++) {
        streams.push_back(threadstream_allocate());
        ASSERT_NE(streams.back(), nullptr);
        for (size_t n = 0; n < scene_bytes; n += chunk.size()) {
            threadstream_pack_bytes(streams.back(), chunk.data(), chunk.size());
        }
    }
    for (threadstream *s : streams) {
        threadstream_free(s);
    }
    ASSERT_EQ(threadstream_idle_count(), piled);
    const long before = resident_bytes();
    // The two on top are the last two freed.
    threadstream *const top[2] = {streams[piled - 1], streams[piled - 2]};
    int strangers = 0;
    for (uint64_t i = 0; i < THREADSTREAM_IDLE_RELEASE_TAKES; i++) {
        threadstream *a = threadstream_allocate();
        threadstream *b = threadstream_allocate();
        strangers += (a != top[0] && a != top[1]) + (b != top[0] && b != top[1]);
        threadstream_pack_int(a, 1);
        threadstream_pack_int(b, 2);
        threadstream_free(b);
        threadstream_free(a);
    }
    EXPECT_EQ(strangers, 0);
    EXPECT_EQ(threadstream_idle_count(), 2);
    EXPECT_EQ(top[0]->capacity, scene_bytes);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Four scenes' pages went back to the system (the sanitizers' own
    // allocators keep theirs).
    EXPECT_LT(resident_bytes(), before - (long)(3 * scene_bytes)) << "before " << before;
#else
    (void)before;
#endif
    // Once steady use needs one more, it is made anew and kept.
    threadstream *a = threadstream_allocate();
    threadstream *b = threadstream_allocate();
    threadstream *c = threadstream_allocate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->capacity, THREADSTREAM_INITIAL_CAPACITY);
    threadstream_free(c);
    threadstream_free(b);
    threadstream_free(a);
    EXPECT_EQ(threadstream_idle_count(), 3);
}

TEST_F(Threadstream, WithoutTheFreeListStreamsAreFreedOutright)
{
    threadstream_quit();
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    threadstream_pack_string(s, "not leaked");
    // Nothing to push onto: the stream goes (the sanitizer build checks it).
    threadstream_free(s);
    EXPECT_EQ(threadstream_idle_count(), 0);
    ASSERT_EQ(threadstream_init(), 1);
}

// ---- Queue ----

TEST_F(Threadstream, QueueKeepsOrderAndCount)
{
    ThreadStreamQueue *q = threadstreamqueue_new();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(SDL_AtomicGet(&q->references), 1);
    EXPECT_EQ(threadstreamqueue_takeitem(q), nullptr);
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    EXPECT_EQ(threadstreamqueue_count(q), 0);

    threadstream *a = threadstream_allocate();
    threadstream *b = threadstream_allocate();
    threadstreamqueue_putitem(q, a);
    threadstreamqueue_putitem(q, b);
    EXPECT_EQ(threadstreamqueue_count(q), 2);
    EXPECT_EQ(threadstreamqueue_takeitem(q), a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(threadstreamqueue_count(q), 1);
    threadstreamqueue_putitem(q, a);
    EXPECT_EQ(threadstreamqueue_takeitem(q), b);
    EXPECT_EQ(threadstreamqueue_takeitem(q), a);
    EXPECT_EQ(threadstreamqueue_takeitem(q), nullptr);
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    EXPECT_EQ(threadstreamqueue_count(q), 0);

    threadstreamqueue_putitem(q, nullptr);
    threadstreamqueue_putitem(nullptr, a);
    EXPECT_EQ(threadstreamqueue_count(q), 0);
    EXPECT_EQ(threadstreamqueue_count(nullptr), 0);
    EXPECT_EQ(threadstreamqueue_takeitem(nullptr), nullptr);
    threadstreamqueue_unref(nullptr);
    threadstreamqueue_ref(nullptr);

    threadstream_free(a);
    threadstream_free(b);
    threadstreamqueue_unref(q);
}

TEST_F(Threadstream, LastUnrefReturnsQueuedStreamsAndFreesTheQueue)
{
    ThreadStreamQueue *q = threadstreamqueue_new();
    threadstreamqueue_ref(q);
    threadstream *a = threadstream_allocate();
    threadstream *b = threadstream_allocate();
    threadstream_pack_int(a, 1);
    threadstreamqueue_putitem(q, a);
    threadstreamqueue_putitem(q, b);

    threadstreamqueue_unref(q);
    EXPECT_EQ(SDL_AtomicGet(&q->references), 1);
    EXPECT_EQ(threadstreamqueue_count(q), 2);
    EXPECT_EQ(threadstream_idle_count(), 0);

    threadstreamqueue_unref(q);
    EXPECT_EQ(threadstream_idle_count(), 2);
    // Returned reset, like threadstream_free.
    threadstream *first = threadstream_allocate();
    threadstream *second = threadstream_allocate();
    EXPECT_EQ(first->write_length, 0u);
    EXPECT_EQ(second->write_length, 0u);
    EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
    threadstream_free(first);
    threadstream_free(second);
}

// Several producers and consumers share one queue and the free list. Every
// stream carries its producer, sequence number and a text; each consumer
// must see every producer's streams in increasing order, intact, and all of
// them must arrive exactly once.
TEST_F(Threadstream, QueueKeepsFifoOrderAcrossThreads)
{
    const int producers = 4;
    const int consumers = 2;
    const int per_producer = 5000;
    ThreadStreamQueue *q = threadstreamqueue_new();
    ASSERT_NE(q, nullptr);

    std::atomic<int> taken{0};
    std::atomic<int> errors{0};
    std::vector<std::vector<int>> seen(consumers * producers);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; i++) {
                threadstream *s = threadstream_allocate();
                if (!s) {
                    errors++;
                    return;
                }
                std::string text = std::to_string(p) + ":" + std::to_string(i);
                threadstream_pack_int(s, p);
                threadstream_pack_int(s, i);
                threadstream_pack_string(s, text.c_str());
                // Enough of them grow past the first buffer.
                if (i % 7 == 0) {
                    std::vector<char> fill(1500, (char)('a' + p));
                    threadstream_pack_buffer(s, fill.data(), fill.size());
                }
                threadstreamqueue_putitem(q, s);
            }
        });
    }
    for (int c = 0; c < consumers; c++) {
        threads.emplace_back([&, c] {
            std::vector<int> last(producers, -1);
            while (taken.load() < producers * per_producer) {
                int n = threadstreamqueue_count(q);
                if (n < 0) {
                    errors++;
                }
                threadstream *s = threadstreamqueue_takeitem(q);
                if (!s) {
                    std::this_thread::yield();
                    continue;
                }
                int p = threadstream_unpack_int(s);
                int i = threadstream_unpack_int(s);
                const char *text = threadstream_unpack_string(s, nullptr);
                bool ok = p >= 0 && p < producers && i > last[p] &&
                          std::string(text) == std::to_string(p) + ":" + std::to_string(i);
                if (ok && i % 7 == 0) {
                    uint32_t n_fill = 0;
                    const uint8_t *fill = threadstream_unpack_buffer(s, &n_fill);
                    ok = n_fill == 1500 && fill[0] == 'a' + p && fill[1499] == 'a' + p;
                }
                if (!ok || s->failed || s->read_offset != s->write_length) {
                    errors++;
                } else {
                    last[p] = i;
                    seen[c * producers + p].push_back(i);
                }
                threadstream_free(s);
                taken++;
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(threadstreamqueue_count(q), 0);
    for (int p = 0; p < producers; p++) {
        std::vector<bool> got(per_producer, false);
        for (int c = 0; c < consumers; c++) {
            for (int i : seen[c * producers + p]) {
                EXPECT_FALSE(got[i]) << p << ":" << i;
                got[i] = true;
            }
        }
        for (int i = 0; i < per_producer; i++) {
            ASSERT_TRUE(got[i]) << p << ":" << i;
        }
    }
    // Recycling bounds the streams made by how many were in use at once.
    EXPECT_LE(threadstream_idle_count(), producers * per_producer);
    EXPECT_GE(threadstream_idle_count(), 1);
    threadstreamqueue_unref(q);
}

} // namespace

// A test with threadstreams up and one empty stream `s`, freed with the
// module afterwards.
#pragma once

#include "scene/threadstream.h"

#include <SDL.h>
#include <gtest/gtest.h>

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(threadstream_init(), 1) << SDL_GetError();
        s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override
    {
        threadstream_free(s);
        threadstream_quit();
    }
    threadstream *s = nullptr;
};

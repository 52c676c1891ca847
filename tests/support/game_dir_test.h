// A test with the engine's services up around a temporary game directory:
// SDL, the virtual file system rooted at the game, logging, the metadata
// cvars (landscape), and the VM closed again afterwards.
#pragma once

#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct threadstream;

class GameDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the game's app/main.rb.
    void put_main(const std::string &source);
    // Runs `n` calls of the native tick, 16 ms apart, from `start`; the
    // evaluation's result.
    static std::string ticks(RubyVm &vm, int n, int start = 1000);
    TempDir game_;
};

// A GameDirTest with a VM booted on the game directory, closed before the
// services go.
class VmGameDirTest : public GameDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<RubyVm> vm;
};

// A GameDirTest with threadstreams, a booted VM and a scene stream holding
// only its header as the stream the draw natives write to.
class DrawStreamTest : public GameDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the stream with a new one holding only the header.
    void fresh();
    std::unique_ptr<RubyVm> vm;
    threadstream *stream = nullptr;
};

// Every queued log message, oldest first (the queue is emptied).
std::vector<std::string> take_log_messages(void);
// The same messages as one text, each ended by a newline.
std::string take_log_text(void);
bool contains(const std::string &haystack, const std::string &needle);
// How often `needle` starts in `haystack`, overlaps counted.
int count_of(const std::string &haystack, const std::string &needle);

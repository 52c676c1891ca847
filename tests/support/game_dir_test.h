// A test with the engine's services up around a temporary game directory:
// SDL, the virtual file system rooted at the game, logging, the metadata
// cvars (landscape), and the VM closed again afterwards.
#pragma once

#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct threadstream;
struct renderstream_command;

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
    // The lines `each` adds for the commands written since the header, in
    // order: "<no header>" alone when the stream has none, and a last line
    // "<bad N>" when a command could not be read.
    std::vector<std::string>
    command_lines(const std::function<void(const renderstream_command &, std::vector<std::string> &)> &each);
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
// The lines of `text` that contain `needle`, in order.
std::vector<std::string> lines_with(const std::string &text, const std::string &needle);

// A GameDirTest whose native ticks continue one clock, 16 ms apart, from
// SDL tick 1000.
class TickClockTest : public GameDirTest {
protected:
    // Runs `n` native ticks on `vm`; the evaluation's result.
    std::string more_ticks(RubyVm &vm, int n);
    int sdl_ = 1000;
};

// A TickClockTest with a VM that the test boots on a main file of its own.
class BootedVmTest : public TickClockTest {
protected:
    // Writes app/main.rb and boots a VM on the game.
    void boot(const std::string &main);
    void TearDown() override;
    std::string ruby(const std::string &code) { return vm->eval(code); }
    void tick(int n = 1) { more_ticks(*vm, n); }
    std::unique_ptr<RubyVm> vm;
};

// A VmGameDirTest whose native ticks continue one clock, 16 ms apart.
class TickingVmTest : public VmGameDirTest {
protected:
    void more_ticks(int n);
    int sdl_ = 1000;
};

// `text` as a double-quoted Ruby literal: '"', '\' and '#' escaped, every
// other byte as it is.
std::string ruby_quoted(const std::string &text);
// `text` as `inspect` shows a plain Ruby String: '"' and '\' escaped, a
// newline as "\n".
std::string ruby_inspected(const std::string &text);

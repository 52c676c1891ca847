// Set-up and tear-down of GameDirTest.

#include "support/game_dir_test.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "host/vm_boot.h"
#include "scene/renderstream.h"
#include "scene/threadstream.h"

#include <SDL.h>
#include <physfs.h>

#include <sys/stat.h>

// Brings the engine's services up around a temporary game directory, and adds fixtures that boot a
// VM, keep a tick clock or record draw commands on top. Each derived SetUp or TearDown calls the
// base one, set-up first and tear-down last, so the VM and streams live only while the services
// do. The free functions turn log entries and text into forms that are easy to assert on.
void GameDirTest::SetUp()
{
    ASSERT_EQ(SDL_Init(0), 0);
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    ASSERT_NE(PHYSFS_mount(game_.path().c_str(), nullptr, 0), 0);
    ASSERT_EQ(log_init(), 1);
    ASSERT_EQ(register_metadata_cvars(), 1);
    ASSERT_EQ(cvar_set_forced("game_metadata.orientation_current", "landscape"), 1);
}

void GameDirTest::TearDown()
{
    // The VM goes first, while the services set up around it are still there, and SDL goes last.
    vm_boot_close();
    log_free_entries(log_take_entries());
    log_quit();
    cvar_quit();
    PHYSFS_deinit();
    SDL_Quit();
}

void VmGameDirTest::SetUp()
{
    GameDirTest::SetUp();
    // A failed ASSERT returns only from the function it stands in, so the base's failure has to be
    // asked for before a VM is booted.
    ASSERT_FALSE(HasFatalFailure());
    vm.reset(new RubyVm(game_.path().c_str()));
}

void VmGameDirTest::TearDown()
{
    vm.reset();
    GameDirTest::TearDown();
}

void DrawStreamTest::SetUp()
{
    GameDirTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(threadstream_init(), 1) << SDL_GetError();
    vm.reset(new RubyVm(game_.path().c_str()));
    fresh();
}

void DrawStreamTest::TearDown()
{
    // Cleared before the stream is freed, so that the draw natives are not left with a dangling
    // pointer.
    current_renderstream = nullptr;
    threadstream_free(stream);
    stream = nullptr;
    vm.reset();
    threadstream_quit();
    GameDirTest::TearDown();
}

void DrawStreamTest::fresh()
{
    // On the first call, from SetUp, stream is still null.
    threadstream_free(stream);
    stream = threadstream_allocate();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(renderstream_write_header(stream), 1);
    current_renderstream = stream;
}

void GameDirTest::put_main(const std::string &source)
{
    // The result is ignored because the folder may exist already; a real failure shows in the
    // write below.
    mkdir((game_ / "app").c_str(), 0755);
    ASSERT_TRUE(write_file(game_ / "app/main.rb", source));
}

std::string GameDirTest::ticks(RubyVm &vm, int n, int start)
{
    // With n = 3 and start = 1000 the ticks are 1000, 1016 and 1032. The closing nil keeps the
    // value of the times call out of the result.
    return vm.eval("t = " + std::to_string(start) + "; " + std::to_string(n) +
                   ".times { $fwx.__sdl_tick__(t); t += 16 }; nil");
}

std::vector<std::string> take_log_messages(void)
{
    std::vector<std::string> out;
    log_entry *list = log_take_entries();
    for (log_entry *e = list; e; e = e->next) {
        out.emplace_back(e->message);
    }
    log_free_entries(list);
    return out;
}

std::string take_log_text(void)
{
    std::string out;
    for (const std::string &m : take_log_messages()) {
        out += m;
        out += "\n";
    }
    return out;
}

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

int count_of(const std::string &haystack, const std::string &needle)
{
    int n = 0;
    // Moving on by one character counts overlaps: "aa" is found twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        n++;
    }
    return n;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (contains(line, needle)) {
            found.push_back(line);
        }
        // A last line without a newline is still examined, while a text that ends in one gives no
        // extra empty line.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return found;
}

std::string TickClockTest::more_ticks(RubyVm &vm, int n)
{
    std::string r = ticks(vm, n, sdl_);
    // After 3 ticks from 1000 the clock stands at 1048, the next tick due.
    sdl_ += 16 * n;
    return r;
}

void BootedVmTest::boot(const std::string &main)
{
    put_main(main);
    vm.reset(new RubyVm(game_.path().c_str()));
}

void BootedVmTest::TearDown()
{
    // A test that never called boot has no VM here, and reset then does nothing.
    vm.reset();
    GameDirTest::TearDown();
}

std::vector<std::string>
DrawStreamTest::command_lines(const std::function<void(const renderstream_command &, std::vector<std::string> &)> &each)
{
    std::vector<std::string> out;
    // Reading starts again at the front, and reading the header leaves the stream at the first
    // command.
    threadstream_rewind(stream);
    if (!renderstream_read_header(stream)) {
        out.push_back("<no header>");
        return out;
    }
    renderstream_command c;
    for (;;) {
        renderstream_next next = renderstream_next_command(stream, &c);
        if (next == RENDERSTREAM_NEXT_END) {
            break;
        }
        // Nothing after an unreadable command is tried, so this line is the last.
        if (next != RENDERSTREAM_NEXT_COMMAND) {
            out.push_back("<bad " + std::to_string(c.opcode) + ">");
            break;
        }
        each(c, out);
    }
    return out;
}

void TickingVmTest::more_ticks(int n)
{
    ticks(*vm, n, sdl_);
    sdl_ += 16 * n;
}

std::string ruby_quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        // Escaping '#' keeps Ruby from interpolating a #{...} in the text.
        if (c == '"' || c == '\\' || c == '#') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string ruby_inspected(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        // The newline becomes a backslash and an n, unlike in ruby_quoted, which leaves it as it
        // is.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A booted Ruby VM for tests: the engine's VM boot (image, natives, runtime,
// $cvars), and tables of Ruby expressions with the `inspect` text they must give.
#pragma once

#include "support/temp_dir.h"

#include <mruby.h>

struct render_context;

#include <string>
#include <vector>

class RubyVm {
public:
    // `game_dir` is the game directory handed to the boot; the base
    // directory is a temporary one of the fixture's, so files the runtime
    // writes there (logs/puts.log) go with it. `rc` is the render context
    // handed to the boot (the measuring natives use its maps), or none.
    explicit RubyVm(const char *game_dir = ".", render_context *rc = nullptr);
    ~RubyVm();
    RubyVm(const RubyVm &) = delete;
    RubyVm &operator=(const RubyVm &) = delete;

    mrb_state *mrb() const { return mrb_; }
    // Boots again, as a reboot asked for by the runtime does; the fixture
    // then holds the new VM. Throws when the boot fails.
    void reboot(const char *exe_path = "fenwhistle", const char *argument_line = "");
    // Evaluates `code` at top level; returns the result's `inspect`, or
    // "ClassName: message" when it raised (a syntax error included).
    std::string eval(const std::string &code);

    // The base ("root") directory handed to the boot.
    const std::string &base_dir() const { return base_dir_.path(); }

private:
    TempDir base_dir_;
    mrb_state *mrb_;
    render_context *rc_;
    std::string game_dir_;
};

struct RubyCase {
    const char *code;
    const char *expected;
};

// One EXPECT per case, each failure naming its expression.
void expect_ruby(RubyVm &vm, const std::vector<RubyCase> &cases);

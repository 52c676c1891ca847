// The Ruby-in-the-VM fixture: a VM booted as the engine boots it.
// Evaluation goes through mrb_load_nstring_cxt,
// which catches Ruby exceptions itself, so no longjmp crosses the C++ frames
// here; the result is made printable inside Ruby under a rescue.

#include "support/vm_fixture.h"

#include "host/vm_boot.h"

#include <gtest/gtest.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <SDL.h>

#include <stdexcept>

// A fixture whose VM is still the booted one; an older fixture alive at the
// next boot takes its VM over (detached), so several can coexist.
static RubyVm *booted_fixture;

RubyVm::RubyVm(const char *game_dir, render_context *rc) : rc_(rc), game_dir_(game_dir)
{
    if (booted_fixture && game.mrb == booted_fixture->mrb_) {
        vm_boot_detach();
    }
    if (!boot_ruby_vm(rc_, "fenwhistle", "", game_dir_.c_str(), base_dir_.path().c_str())) {
        throw std::runtime_error(std::string("boot_ruby_vm failed: ") + SDL_GetError());
    }
    mrb_ = game.mrb;
    booted_fixture = this;
}

void RubyVm::reboot(const char *exe_path, const char *argument_line)
{
    if (game.mrb != mrb_) {
        // Ours was detached: keep the booted fixture's VM open too.
        if (booted_fixture && game.mrb == booted_fixture->mrb_) {
            vm_boot_detach();
        }
        mrb_close(mrb_);
    }
    mrb_ = nullptr;
    if (!boot_ruby_vm(rc_, exe_path, argument_line, game_dir_.c_str(), base_dir_.path().c_str())) {
        throw std::runtime_error(std::string("boot_ruby_vm failed: ") + SDL_GetError());
    }
    mrb_ = game.mrb;
    booted_fixture = this;
}

RubyVm::~RubyVm()
{
    if (booted_fixture == this) {
        booted_fixture = nullptr;
    }
    if (!mrb_) {
        return;
    }
    if (game.mrb == mrb_) {
        vm_boot_close();
    } else {
        mrb_close(mrb_);
    }
}

static std::string exception_text(mrb_state *mrb)
{
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    const char *cls = mrb_obj_classname(mrb, exc);
    mrb_value msg = mrb_funcall(mrb, exc, "message", 0);
    mrb->exc = nullptr;
    std::string text = cls;
    text += ": ";
    if (mrb_string_p(msg)) {
        text.append(RSTRING_PTR(msg), RSTRING_LEN(msg));
    }
    return text;
}

std::string RubyVm::eval(const std::string &code)
{
    std::string wrapped = "begin\n(" + code + "\n).inspect\nrescue Exception => __fwh_e\n"
                          "\"#{__fwh_e.class}: #{__fwh_e.message}\"\nend\n";
    int ai = mrb_gc_arena_save(mrb_);
    mrbc_context *cxt = mrbc_context_new(mrb_);
    mrbc_filename(mrb_, cxt, "(test)");
    cxt->capture_errors = TRUE;
    mrb_value v = mrb_load_nstring_cxt(mrb_, wrapped.data(), wrapped.size(), cxt);
    mrbc_context_free(mrb_, cxt);
    std::string result;
    if (mrb_->exc) {
        result = exception_text(mrb_);
    } else if (mrb_string_p(v)) {
        result.assign(RSTRING_PTR(v), RSTRING_LEN(v));
    } else {
        result = "(not a String)";
    }
    mrb_gc_arena_restore(mrb_, ai);
    return result;
}

void expect_ruby(RubyVm &vm, const std::vector<RubyCase> &cases)
{
    for (const RubyCase &c : cases) {
        EXPECT_EQ(vm.eval(c.code), c.expected) << "Ruby: " << c.code;
    }
}

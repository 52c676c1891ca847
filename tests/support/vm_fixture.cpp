// The Ruby-in-the-VM fixture. Evaluation goes through mrb_load_nstring_cxt,
// which catches Ruby exceptions itself, so no longjmp crosses the C++ frames
// here; the result is made printable inside Ruby under a rescue.

#include "support/vm_fixture.h"

#include "engine/ruby_image.h"
#include "engine/ruby_vm.h"
#include "rubyext/hash_ext.h"

#include <gtest/gtest.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <stdexcept>

RubyVm::RubyVm() : mrb_(ruby_vm_open())
{
    if (!mrb_) {
        throw std::runtime_error("ruby_vm_open failed");
    }
    if (!ruby_image_load(mrb_)) {
        mrb_value exc = mrb_obj_value(mrb_->exc);
        mrb_->exc = nullptr;
        mrb_value text = mrb_inspect(mrb_, exc);
        std::string message(RSTRING_PTR(text), RSTRING_LEN(text));
        mrb_close(mrb_);
        throw std::runtime_error("the engine's Ruby image raised: " + message);
    }
    ffi_init_hash_ext(mrb_); // replaced by the VM boot's ffi_init once it exists
}

RubyVm::~RubyVm()
{
    mrb_close(mrb_);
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

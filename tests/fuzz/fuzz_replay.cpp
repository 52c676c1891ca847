// libFuzzer target over the replay reader (FWX::Recording#parse_replay of
// whistle/recording.rb, compiled into a plain VM at start-up, with the
// FWX::Codegen.eval_hash that reads its entry lines). A replay file's text
// either gives replay data (a Hash whose input history maps Integer ticks
// to Arrays of entries, each naming a Symbol with an Integer order and a
// value count of 0 to 3) or raises a RuntimeError with the reader's
// message; any other exception is a fault of the reader. The text and each
// of its lines are also read by both of eval_hash's readers: a text the
// fast reader reads gives the same value through the parser.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "fuzz_check.h"

#include "bridge/ffi_codegen.h"
#include "bridge/literal_reader.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <string.h>

#include <string>

static mrb_state *mrb;
static mrb_value recording;

static mrb_value hash_at(mrb_state *m, mrb_value h, const char *key)
{
    return mrb_hash_get(m, h, mrb_symbol_value(mrb_intern_cstr(m, key)));
}

static void check_entry(mrb_state *m, mrb_value e)
{
    CHECK(mrb_hash_p(e));
    CHECK(mrb_symbol_p(hash_at(m, e, "name")));
    CHECK(mrb_integer_p(hash_at(m, e, "id")));
    mrb_value count = hash_at(m, e, "value_count");
    CHECK(mrb_integer_p(count) && mrb_integer(count) >= 0 && mrb_integer(count) <= 3);
}

static mrb_value parse_body(mrb_state *m, void *userdata)
{
    const std::string *text = (const std::string *)userdata;
    mrb_value args[2] = {mrb_str_new(m, text->data(), (mrb_int)text->size()), mrb_str_new_lit(m, "fuzz.txt")};
    return mrb_funcall_argv(m, recording, mrb_intern_lit(m, "parse_replay"), 2, args);
}

static mrb_value check_body(mrb_state *m, void *userdata)
{
    mrb_value data = *(mrb_value *)userdata;
    CHECK(mrb_hash_p(data));
    CHECK(mrb_integer_p(hash_at(m, data, "stopped_at")));
    mrb_value seed = hash_at(m, data, "seed");
    CHECK(mrb_nil_p(seed) || mrb_integer_p(seed));
    mrb_value history = hash_at(m, data, "input_history");
    CHECK(mrb_hash_p(history));
    mrb_value ticks = mrb_hash_keys(m, history);
    for (mrb_int i = 0; i < RARRAY_LEN(ticks); i++) {
        mrb_value tick = RARRAY_PTR(ticks)[i];
        CHECK(mrb_integer_p(tick));
        mrb_value entries = mrb_hash_get(m, history, tick);
        CHECK(mrb_array_p(entries));
        for (mrb_int j = 0; j < RARRAY_LEN(entries); j++) {
            check_entry(m, RARRAY_PTR(entries)[j]);
        }
    }
    return mrb_nil_value();
}

// The inspect text of eval_hash's value of `text` with a comment after it,
// which only the parser path takes.
static mrb_value parser_body(mrb_state *m, void *userdata)
{
    mrb_value text = mrb_str_dup(m, *(mrb_value *)userdata);
    mrb_str_cat_lit(m, text, "\n#");
    struct RClass *codegen = mrb_class_get_under(m, mrb_module_get(m, "FWX"), "Codegen");
    return mrb_inspect(m, mrb_funcall(m, mrb_obj_value(codegen), "eval_hash", 1, text));
}

static mrb_value fast_body(mrb_state *m, void *userdata)
{
    mrb_value text = *(mrb_value *)userdata;
    mrb_value value;
    if (!literal_read(m, RSTRING_PTR(text), (size_t)RSTRING_LEN(text), &value)) {
        return mrb_nil_value();
    }
    return mrb_inspect(m, value);
}

// When the fast reader reads `len` bytes at `at`, the parser reads the same.
static void check_both_readers(const char *at, size_t len)
{
    int ai = mrb_gc_arena_save(mrb);
    mrb_value text = mrb_str_new(mrb, at, (mrb_int)len);
    mrb_bool failed = FALSE;
    mrb_value fast = mrb_protect_error(mrb, fast_body, &text, &failed);
    // Inspect gives up on deep values: nothing to compare then.
    if (!failed && mrb_string_p(fast) && !memchr(at, '\0', len)) {
        mrb_value parsed = mrb_protect_error(mrb, parser_body, &text, &failed);
        if (failed || !mrb_str_equal(mrb, fast, parsed)) {
            mrb_value shown = mrb_inspect(mrb, text);
            fprintf(stderr, "the readers differ on %s:\n  fast:   %s\n  parser: %s\n", RSTRING_PTR(shown),
                    RSTRING_PTR(fast), RSTRING_PTR(mrb_inspect(mrb, parsed)));
            CHECK(!failed && mrb_str_equal(mrb, fast, parsed));
        }
    }
    mrb->exc = nullptr;
    mrb_gc_arena_restore(mrb, ai);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    std::string text((const char *)input, size);
    int ai = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value data = mrb_protect_error(mrb, parse_body, &text, &failed);
    if (failed) {
        struct RClass *raised = mrb_obj_class(mrb, data);
        if (raised != E_RUNTIME_ERROR) {
            mrb_value message = mrb_inspect(mrb, data);
            fprintf(stderr, "parse_replay raised %s\n", RSTRING_PTR(message));
            CHECK(raised == E_RUNTIME_ERROR);
        }
    } else {
        mrb_protect_error(mrb, check_body, &data, &failed);
        CHECK(!failed);
    }
    mrb->exc = nullptr;
    mrb_gc_arena_restore(mrb, ai);
    check_both_readers(text.data(), text.size());
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find('\n', start);
        stop = stop == std::string::npos ? text.size() : stop;
        check_both_readers(text.data() + start, stop - start);
        start = stop + 1;
    }
    return 0;
}

static void write_seeds(const char *dir)
{
    fuzz_write_seed(dir, "v21", "replay_version 2.1\nseed 100\nrecorded_at 2026-01-01 10:00:00\nstopped_at 300\n"
                                "[:key_down_raw, 119, 0, 2, 1, 12]\n[:mouse_move, 10.0, 20.0, 2, 2, 13]\n"
                                "[:mouse_wheel, 0.0, 1.0, 2, 3, 14]\n[:finger_down, 1.0, 2.0, 3.0, 3, 4, 15]\n"
                                "[:textinput, \"a\", nil, 1, 5, 16]\n[:key_up_player_one, :a, nil, 1, 6, 17]\n");
    fuzz_write_seed(dir, "v20", "replay_version 2.0\nseed 7\nstopped_at 10\n[:key_down_raw, 97, 0, 2, 1, 3]\n"
                                "[:key_up_raw, 100, 0, 2, 2, 4]\n");
    fuzz_write_seed(dir, "bad_name", "replay_version 2.1\n[:system, 1, 2, 2, 1, 1]\n");
    fuzz_write_seed(dir, "bad_count", "replay_version 2.1\n[:mouse_move, 1, 2, 3, 2, 1, 1]\n");
    fuzz_write_seed(dir, "old", "replay_version 1.0\nseed 1\n");
    fuzz_write_seed(dir, "symbols", "replay_version 2.1\nstopped_at 9\n[:key_down_raw, 97, 0, 2, 1, 3]\n"
                                    "[:textinput, \"a :$1\\\" #{x}\", nil, 1, 2, 4]\n"
                                    "{:a?=>[:$1, :$_x, :$-a, :&&, :||, :\"a b\"], :<=>1, :*=>:!, :$;=>:$,}\n"
                                    "[{:<=>=>1, :===>2, :a==>3}, :@a, :@@b, :[]=, :`, -1.5e-3, Infinity, -NaN]\n"
                                    "{a: :$9, \"b\": 'c', 'd' => 0x1f, e: Float::INFINITY} # note\n"
                                    "[[[[{:x=>[[[1]]]}]]]]\n");
    fuzz_write_seed(dir, "numbers", "replay_version 2.1\nstopped_at 9223372036854775807\nseed 1e400\n"
                                    "[:mouse_move, 1e400, -0.0, 2, 1e30, 1e300]\n");
}

// The controller keys a replay may name, as whistle/runtime/c_bridge.rb
// defines them (the runtime's CBridge, which this VM does not load).
static void define_controller_keys(void)
{
    FILE *f = fopen(FWH_FUZZ_C_BRIDGE_RB, "rb");
    CHECK(f);
    std::string source;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) {
        source.append(buffer, n);
    }
    fclose(f);
    size_t start = source.find("RAW_CONTROLLER_KEY_LOOKUP = {");
    size_t stop = source.find("}.freeze", start);
    CHECK(start != std::string::npos && stop != std::string::npos);
    std::string code = "module FWX; class Runtime; module CBridge; " + source.substr(start, stop + 8 - start) +
                       "; end; end; end";
    mrb_load_string(mrb, code.c_str());
    CHECK(!mrb->exc);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_write_seeds_if_asked(write_seeds);
    mrb = mrb_open();
    CHECK(mrb);
    ffi_init_codegen(mrb);
    FILE *f = fopen(FWH_FUZZ_RECORDING_RB, "rb");
    CHECK(f);
    mrb_load_string(mrb, "module Kernel; def self.global_tick_count; 0; end; end");
    CHECK(!mrb->exc);
    define_controller_keys();
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, "recording.rb");
    mrb_load_file_cxt(mrb, f, cxt);
    mrbc_context_free(mrb, cxt);
    fclose(f);
    CHECK(!mrb->exc);
    recording = mrb_load_string(mrb, "FWX::Recording.allocate");
    CHECK(!mrb->exc);
    mrb_gc_register(mrb, recording);
    return 0;
}

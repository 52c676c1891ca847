// FFI::Compiler#dump_codegen and FWX::Codegen: printing what the compiler
// makes of a text (syntax tree and bytecode listing to standard output,
// nothing run) and evaluating literal data. Simulation thread, inside Ruby
// calls. The only file that reads mruby 3.1's syntax tree (mruby-compiler's
// private node.h): saved state comes from other machines, so eval_hash
// allows only literal node kinds and refuses everything else, then builds
// the values from the tree itself, after literal_quote_symbols has put in
// quotes the Symbols that the parser misreads. Nothing is compiled: the
// compiler's literal pool counts in 16 bits and its registers in 8, which a
// big or deep save outgrows. Tree depth is bounded by the parser's stack;
// deeper text is refused as too deep.

#include "bridge/ffi_codegen.h"

#include "base/log.h"
#include "bridge/ffi.h"
#include "bridge/ffi_mrb.h"
#include "bridge/literal_reader.h"

#include <mruby-compiler/core/node.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/string.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// mruby has no public code dump declaration.
extern "C" void mrb_codedump_all(mrb_state *mrb, struct RProc *proc);

// The node kinds eval_hash allows and the numbers its errors name.
static_assert(NODE_SCOPE == 1, "node numbers are mruby 3.1's");
static_assert(NODE_IF == 3, "node numbers are mruby 3.1's");
static_assert(NODE_BEGIN == 14, "node numbers are mruby 3.1's");
static_assert(NODE_ASGN == 21, "node numbers are mruby 3.1's");
static_assert(NODE_CALL == 26, "node numbers are mruby 3.1's");
static_assert(NODE_COLON2 == 74, "node numbers are mruby 3.1's");
static_assert(NODE_FCALL == 28, "node numbers are mruby 3.1's");
static_assert(NODE_ARRAY == 31, "node numbers are mruby 3.1's");
static_assert(NODE_HASH == 33, "node numbers are mruby 3.1's");
static_assert(NODE_GVAR == 39, "node numbers are mruby 3.1's");
static_assert(NODE_CONST == 41, "node numbers are mruby 3.1's");
static_assert(NODE_INT == 47, "node numbers are mruby 3.1's");
static_assert(NODE_FLOAT == 48, "node numbers are mruby 3.1's");
static_assert(NODE_NEGATE == 49, "node numbers are mruby 3.1's");
static_assert(NODE_LAMBDA == 50, "node numbers are mruby 3.1's");
static_assert(NODE_SYM == 51, "node numbers are mruby 3.1's");
static_assert(NODE_STR == 52, "node numbers are mruby 3.1's");
static_assert(NODE_DSTR == 53, "node numbers are mruby 3.1's");
static_assert(NODE_XSTR == 54, "node numbers are mruby 3.1's");
static_assert(NODE_REGX == 56, "node numbers are mruby 3.1's");
static_assert(NODE_SPLAT == 63, "node numbers are mruby 3.1's");
static_assert(NODE_DOT2 == 76, "node numbers are mruby 3.1's");
static_assert(NODE_NIL == 79, "node numbers are mruby 3.1's");
static_assert(NODE_TRUE == 80, "node numbers are mruby 3.1's");
static_assert(NODE_FALSE == 81, "node numbers are mruby 3.1's");
static_assert(NODE_DSYM == 84, "node numbers are mruby 3.1's");
static_assert(NODE_HEREDOC == 85, "node numbers are mruby 3.1's");
static_assert(NODE_WORDS == 87, "node numbers are mruby 3.1's");

struct node_name {
    int type;
    const char *name;
};

#define NODE_NAME(kind) {kind, #kind}
// mruby keeps no name table of its own.
static constexpr node_name NODE_NAMES[] = {
    NODE_NAME(NODE_METHOD),       NODE_NAME(NODE_SCOPE),    NODE_NAME(NODE_BLOCK),      NODE_NAME(NODE_IF),
    NODE_NAME(NODE_CASE),         NODE_NAME(NODE_WHEN),     NODE_NAME(NODE_WHILE),      NODE_NAME(NODE_UNTIL),
    NODE_NAME(NODE_ITER),         NODE_NAME(NODE_FOR),      NODE_NAME(NODE_BREAK),      NODE_NAME(NODE_NEXT),
    NODE_NAME(NODE_REDO),         NODE_NAME(NODE_RETRY),    NODE_NAME(NODE_BEGIN),      NODE_NAME(NODE_RESCUE),
    NODE_NAME(NODE_ENSURE),       NODE_NAME(NODE_AND),      NODE_NAME(NODE_OR),         NODE_NAME(NODE_NOT),
    NODE_NAME(NODE_MASGN),        NODE_NAME(NODE_ASGN),     NODE_NAME(NODE_CDECL),      NODE_NAME(NODE_CVASGN),
    NODE_NAME(NODE_CVDECL),       NODE_NAME(NODE_OP_ASGN),  NODE_NAME(NODE_CALL),       NODE_NAME(NODE_SCALL),
    NODE_NAME(NODE_FCALL),        NODE_NAME(NODE_SUPER),    NODE_NAME(NODE_ZSUPER),     NODE_NAME(NODE_ARRAY),
    NODE_NAME(NODE_ZARRAY),       NODE_NAME(NODE_HASH),     NODE_NAME(NODE_KW_HASH),    NODE_NAME(NODE_RETURN),
    NODE_NAME(NODE_YIELD),        NODE_NAME(NODE_LVAR),     NODE_NAME(NODE_DVAR),       NODE_NAME(NODE_GVAR),
    NODE_NAME(NODE_IVAR),         NODE_NAME(NODE_CONST),    NODE_NAME(NODE_CVAR),       NODE_NAME(NODE_NVAR),
    NODE_NAME(NODE_NTH_REF),      NODE_NAME(NODE_BACK_REF), NODE_NAME(NODE_MATCH),      NODE_NAME(NODE_INT),
    NODE_NAME(NODE_FLOAT),        NODE_NAME(NODE_NEGATE),   NODE_NAME(NODE_LAMBDA),     NODE_NAME(NODE_SYM),
    NODE_NAME(NODE_STR),          NODE_NAME(NODE_DSTR),     NODE_NAME(NODE_XSTR),       NODE_NAME(NODE_DXSTR),
    NODE_NAME(NODE_REGX),         NODE_NAME(NODE_DREGX),    NODE_NAME(NODE_DREGX_ONCE), NODE_NAME(NODE_ARG),
    NODE_NAME(NODE_ARGS_TAIL),    NODE_NAME(NODE_KW_ARG),   NODE_NAME(NODE_KW_REST_ARGS), NODE_NAME(NODE_SPLAT),
    NODE_NAME(NODE_TO_ARY),       NODE_NAME(NODE_SVALUE),   NODE_NAME(NODE_BLOCK_ARG),  NODE_NAME(NODE_DEF),
    NODE_NAME(NODE_SDEF),         NODE_NAME(NODE_ALIAS),    NODE_NAME(NODE_UNDEF),      NODE_NAME(NODE_CLASS),
    NODE_NAME(NODE_MODULE),       NODE_NAME(NODE_SCLASS),   NODE_NAME(NODE_COLON2),     NODE_NAME(NODE_COLON3),
    NODE_NAME(NODE_DOT2),         NODE_NAME(NODE_DOT3),     NODE_NAME(NODE_SELF),       NODE_NAME(NODE_NIL),
    NODE_NAME(NODE_TRUE),         NODE_NAME(NODE_FALSE),    NODE_NAME(NODE_DEFINED),    NODE_NAME(NODE_POSTEXE),
    NODE_NAME(NODE_DSYM),         NODE_NAME(NODE_HEREDOC),  NODE_NAME(NODE_LITERAL_DELIM), NODE_NAME(NODE_WORDS),
    NODE_NAME(NODE_SYMBOLS),
};
#undef NODE_NAME

static constexpr int NODE_NAME_COUNT = (int)(sizeof NODE_NAMES / sizeof NODE_NAMES[0]);

static constexpr bool node_names_in_order()
{
    for (int i = 0; i < NODE_NAME_COUNT; i++) {
        if (NODE_NAMES[i].type != i) {
            return false;
        }
    }
    return true;
}
static_assert(NODE_NAME_COUNT == NODE_LAST, "one name for every node kind");
static_assert(node_names_in_order(), "names in the order of the node kinds");

static const char *DISALLOWED_TEXT =
    "* EXCEPTION: ~FWX::Codegen.eval_hash~ failed.\nEncountered disallowed node of type: %s (%d)";

static const char *node_kind_name(int type)
{
    return type >= 0 && type < NODE_NAME_COUNT ? NODE_NAMES[type].name : "NODE_UNKNOWN";
}

static int node_kind(const mrb_ast_node *n)
{
    return (int)(intptr_t)n->car;
}

// The three special Floats: Float#inspect writes them as the bare words
// Infinity and NaN (with a "-" for negative infinity), and a hand-written
// save may say Float::INFINITY or Float::NAN.
struct special_floats {
    mrb_parser_state *parser;
    mrb_sym float_name, infinity_word, nan_word, infinity_const, nan_const;
};

static special_floats special_floats_of(mrb_state *mrb, mrb_parser_state *parser)
{
    return {parser,
            mrb_intern_lit(mrb, "Float"),
            mrb_intern_lit(mrb, "Infinity"),
            mrb_intern_lit(mrb, "NaN"),
            mrb_intern_lit(mrb, "INFINITY"),
            mrb_intern_lit(mrb, "NAN")};
}

static mrb_sym node_sym(const mrb_ast_node *n)
{
    return (mrb_sym)(intptr_t)n;
}

// A node from the parser's pool (freed with the parser), or nullptr.
static mrb_ast_node *new_node(mrb_parser_state *p, mrb_ast_node *car, mrb_ast_node *cdr)
{
    mrb_ast_node *n = (mrb_ast_node *)mrb_pool_alloc(p->pool, sizeof(mrb_ast_node));
    if (n) {
        memset(n, 0, sizeof *n);
        n->car = car;
        n->cdr = cdr;
    }
    return n;
}

// True when `n` is Float::INFINITY or Float::NAN, or the bare word Infinity
// or NaN, which is turned into the former in place (so the compiler reads
// the Float's own constant, NaN included).
static bool special_float(const special_floats *sf, mrb_ast_node *n)
{
    int type = node_kind(n);
    if (type == NODE_COLON2) {
        // (NODE_COLON2 scope . name)
        const mrb_ast_node *scope = n->cdr ? n->cdr->car : nullptr;
        mrb_sym name = n->cdr ? node_sym(n->cdr->cdr) : 0;
        return scope && node_kind(scope) == NODE_CONST && node_sym(scope->cdr) == sf->float_name &&
               (name == sf->infinity_const || name == sf->nan_const);
    }
    if (type != NODE_CONST) {
        return false;
    }
    // (NODE_CONST . name)
    mrb_sym name = node_sym(n->cdr);
    mrb_sym constant = name == sf->infinity_word ? sf->infinity_const : name == sf->nan_word ? sf->nan_const : 0;
    if (!constant) {
        return false;
    }
    mrb_ast_node *scope = new_node(sf->parser, (mrb_ast_node *)(intptr_t)NODE_CONST,
                                   (mrb_ast_node *)(intptr_t)sf->float_name);
    mrb_ast_node *pair = scope ? new_node(sf->parser, scope, (mrb_ast_node *)(intptr_t)constant) : nullptr;
    if (!pair) {
        return false;
    }
    n->car = (mrb_ast_node *)(intptr_t)NODE_COLON2;
    n->cdr = pair;
    return true;
}

// The kind of the first node outside the literal subset, or -1 when there is
// none. Deny by default: a kind missing here, including any a later mruby
// adds, is refused. In mruby 3.1 NODE_NEGATE wraps any operand (`-x` is a
// negated call), so only a negated numeric literal (or infinity) passes.
static int first_disallowed(const special_floats *sf, mrb_ast_node *n)
{
    if (!n) {
        return -1;
    }
    int type = node_kind(n);
    switch (type) {
    case NODE_SCOPE:
        // (NODE_SCOPE locals . body)
        return n->cdr ? first_disallowed(sf, n->cdr->cdr) : -1;
    case NODE_BEGIN:
    case NODE_ARRAY:
        // (kind element...)
        for (mrb_ast_node *l = n->cdr; l; l = l->cdr) {
            int bad = first_disallowed(sf, l->car);
            if (bad >= 0) {
                return bad;
            }
        }
        return -1;
    case NODE_HASH:
        // (NODE_HASH (key . value)...)
        for (mrb_ast_node *l = n->cdr; l; l = l->cdr) {
            if (!l->car) {
                return type;
            }
            int bad = first_disallowed(sf, l->car->car);
            if (bad < 0) {
                bad = first_disallowed(sf, l->car->cdr);
            }
            if (bad >= 0) {
                return bad;
            }
        }
        return -1;
    case NODE_NEGATE: {
        // (NODE_NEGATE . operand)
        mrb_ast_node *operand = n->cdr;
        bool numeric = operand && (node_kind(operand) == NODE_INT || node_kind(operand) == NODE_FLOAT ||
                                   special_float(sf, operand));
        return numeric ? -1 : type;
    }
    case NODE_CONST:
    case NODE_COLON2:
        return special_float(sf, n) ? -1 : type;
    case NODE_INT:
    case NODE_FLOAT:
    case NODE_SYM:
    case NODE_STR:
    case NODE_NIL:
    case NODE_TRUE:
    case NODE_FALSE:
        return -1;
    default:
        return type;
    }
}

// An integer literal's digits as the compiler reads them (the parser has
// taken out "_" and the base prefix). Past 64 bits it raises what the VM
// raises for such a literal.
static mrb_value integer_literal(mrb_state *mrb, const char *digits, int base, bool negative)
{
    mrb_int result = 0;
    if (*digits == '+') {
        digits++;
    }
    for (const char *d = digits; *d; d++) {
        int n = base;
        if (*d >= '0' && *d <= '9') {
            n = *d - '0';
        } else if (*d >= 'a' && *d <= 'f') {
            n = *d - 'a' + 10;
        } else if (*d >= 'A' && *d <= 'F') {
            n = *d - 'A' + 10;
        }
        if (n >= base) {
            mrb_raisef(mrb, E_RUNTIME_ERROR, "* EXCEPTION: Invalid hash.\nMalformed integer %s", digits);
        }
        if (mrb_int_mul_overflow(result, base, &result)) {
            mrb_raise(mrb, E_RANGE_ERROR, "integer overflow");
        }
        mrb_uint sum = (mrb_uint)result + (mrb_uint)n;
        if (negative && sum == (mrb_uint)MRB_INT_MAX + 1 && d[1] == '\0') {
            return mrb_int_value(mrb, MRB_INT_MIN);
        }
        if (sum > (mrb_uint)MRB_INT_MAX) {
            mrb_raise(mrb, E_RANGE_ERROR, "integer overflow");
        }
        result = (mrb_int)sum;
    }
    return mrb_int_value(mrb, negative ? -result : result);
}

// A numeric leaf, negated or not: (NODE_INT digits base), (NODE_FLOAT .
// text), or Float::INFINITY / Float::NAN as special_float left them.
static mrb_value numeric_literal(mrb_state *mrb, const special_floats *sf, const mrb_ast_node *n, bool negative)
{
    mrb_float f;
    switch (node_kind(n)) {
    case NODE_INT:
        return integer_literal(mrb, (const char *)n->cdr->car, (int)(intptr_t)n->cdr->cdr->car, negative);
    case NODE_FLOAT:
        f = mrb_float_read((const char *)n->cdr, nullptr);
        break;
    default:
        f = node_sym(n->cdr->cdr) == sf->infinity_const ? INFINITY : NAN;
        break;
    }
    return mrb_float_value(mrb, negative ? -f : f);
}

// The value of a tree that first_disallowed passed, built as the compiled
// program would build it. Each container holds the arena for itself and
// one child at a time, so a million values need no more than the depth.
static mrb_value literal_value(mrb_state *mrb, const special_floats *sf, const mrb_ast_node *n)
{
    if (!n) {
        return mrb_nil_value();
    }
    switch (node_kind(n)) {
    case NODE_SCOPE:
        return n->cdr ? literal_value(mrb, sf, n->cdr->cdr) : mrb_nil_value();
    case NODE_BEGIN: {
        // The value of the last statement; the others are literals, which
        // do nothing.
        const mrb_ast_node *last = nullptr;
        for (const mrb_ast_node *l = n->cdr; l; l = l->cdr) {
            last = l->car;
        }
        return literal_value(mrb, sf, last);
    }
    case NODE_ARRAY: {
        mrb_value array = mrb_ary_new(mrb);
        int arena = mrb_gc_arena_save(mrb);
        for (const mrb_ast_node *l = n->cdr; l; l = l->cdr) {
            mrb_ary_push(mrb, array, literal_value(mrb, sf, l->car));
            mrb_gc_arena_restore(mrb, arena);
        }
        return array;
    }
    case NODE_HASH: {
        mrb_value hash = mrb_hash_new(mrb);
        int arena = mrb_gc_arena_save(mrb);
        for (const mrb_ast_node *l = n->cdr; l; l = l->cdr) {
            mrb_value key = literal_value(mrb, sf, l->car->car);
            mrb_hash_set(mrb, hash, key, literal_value(mrb, sf, l->car->cdr));
            mrb_gc_arena_restore(mrb, arena);
        }
        return hash;
    }
    case NODE_NEGATE:
        return numeric_literal(mrb, sf, n->cdr, true);
    case NODE_INT:
    case NODE_FLOAT:
    case NODE_COLON2:
        return numeric_literal(mrb, sf, n, false);
    case NODE_SYM:
        return mrb_symbol_value(node_sym(n->cdr));
    case NODE_STR:
        // (NODE_STR . (bytes . length))
        return mrb_str_new(mrb, (const char *)n->cdr->car, (mrb_int)(intptr_t)n->cdr->cdr);
    case NODE_TRUE:
        return mrb_true_value();
    case NODE_FALSE:
        return mrb_false_value();
    default:
        return mrb_nil_value();
    }
}

// One "* EXCEPTION: Invalid hash.\nline L:C: message\n" part per kept error.
static mrb_value invalid_hash_text(mrb_state *mrb, const mrb_parser_state *p)
{
    mrb_value text = mrb_str_new_capa(mrb, 128);
    size_t kept = sizeof p->error_buffer / sizeof p->error_buffer[0];
    size_t n = p->nerr < kept ? p->nerr : kept;
    for (size_t i = 0; i < n; i++) {
        const mrb_parser_message *e = &p->error_buffer[i];
        if (!e->message) {
            continue;
        }
        mrb_str_cat_lit(mrb, text, "* EXCEPTION: Invalid hash.\n");
        mrb_str_cat_str(mrb, text, mrb_format(mrb, "line %d:%d: %s\n", (int)e->lineno, e->column, e->message));
    }
    if (RSTRING_LEN(text) == 0) {
        mrb_str_cat_lit(mrb, text, "* EXCEPTION: Invalid hash.\n");
    }
    return text;
}

// The parser's stack holds some 10,000 states: about 9,998 Arrays inside
// each other, 3,332 Hashes. It says "memory exhausted" when it is full.
static bool too_deep(const mrb_parser_state *p)
{
    size_t kept = sizeof p->error_buffer / sizeof p->error_buffer[0];
    for (size_t i = 0; i < p->nerr && i < kept; i++) {
        const char *message = p->error_buffer[i].message;
        if (message && strcmp(message, "memory exhausted") == 0) {
            return true;
        }
    }
    return false;
}

// Below this the fast reader would have read the nesting: a depth counted
// lower is not the cause, and is not named.
static constexpr int NAMED_DEPTH = 1000;

static void raise_too_deep(mrb_state *mrb, int depth)
{
    if (depth >= NAMED_DEPTH) {
        mrb_raisef(mrb, E_RUNTIME_ERROR,
                   "* EXCEPTION: Invalid hash.\nThe text is nested %d levels deep (Arrays and Hashes inside "
                   "each other), too deep to read.\n",
                   depth);
    }
    mrb_raise(mrb, E_RUNTIME_ERROR, "* EXCEPTION: Invalid hash.\nThe text is nested too deep to read.\n");
}

// Parses the job's text; first with its Symbols in quotes, so that the
// parser reads them as the fast reader does, and as it stands when that
// does not parse (the errors then name the text's own columns).
static void parse_literal_text(mrb_state *mrb, ffi_mrb_job *job, int *depth)
{
    mrb_value quoted;
    if (literal_quote_symbols(mrb, job->text, job->len, &quoted, depth)) {
        const char *text = job->text;
        size_t len = job->len;
        job->text = RSTRING_PTR(quoted);
        job->len = (size_t)RSTRING_LEN(quoted);
        ffi_mrb_job_parse(mrb, job, TRUE, FALSE);
        job->text = text;
        job->len = len;
        if (job->parser->nerr == 0 || too_deep(job->parser)) {
            return;
        }
        ffi_mrb_job_release(job);
    }
    ffi_mrb_job_parse(mrb, job, TRUE, FALSE);
}

static mrb_value eval_hash_body(mrb_state *mrb, void *userdata)
{
    ffi_mrb_job *job = static_cast<ffi_mrb_job *>(userdata);
    int depth = 0;
    parse_literal_text(mrb, job, &depth);
    if (too_deep(job->parser)) {
        raise_too_deep(mrb, depth);
    }
    if (job->parser->nerr > 0) {
        mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_RUNTIME_ERROR, invalid_hash_text(mrb, job->parser)));
    }
    special_floats sf = special_floats_of(mrb, job->parser);
    int bad = first_disallowed(&sf, job->parser->tree);
    if (bad >= 0) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, DISALLOWED_TEXT, node_kind_name(bad), bad);
    }
    return literal_value(mrb, &sf, job->parser->tree);
}

static mrb_value dump_body(mrb_state *mrb, void *userdata)
{
    ffi_mrb_job *job = static_cast<ffi_mrb_job *>(userdata);
    ffi_mrb_job_parse(mrb, job, FALSE, TRUE);
    if (job->parser->nerr > 0) {
        // The parser printed its errors instead of the tree; what is listed
        // is the empty program.
        mrb_parser_free(job->parser);
        job->parser = nullptr;
        job->cxt->dump_result = FALSE;
        job->parser = mrb_parse_nstring(mrb, "", 0, job->cxt);
        if (!job->parser) {
            mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
        }
    }
    // A failed compile has printed its own message; the reason it leaves
    // pending is not this call's error.
    struct RProc *proc = mrb_generate_code(mrb, job->parser);
    if (proc) {
        mrb_codedump_all(mrb, proc);
    } else {
        mrb->exc = nullptr;
    }
    fflush(stdout);
    return mrb_nil_value();
}

static mrb_value dump_text(mrb_state *mrb, const char *text)
{
    ffi_mrb_job job = {};
    job.mrb = mrb;
    job.text = text;
    job.len = strlen(text);
    return ffi_protect_and_free(mrb, dump_body, &job, ffi_mrb_job_release, &job);
}

// FWX::Codegen.dump(source): tree and listing to standard output; nil.
static mrb_value ffi_codegen_dump(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    return dump_text(mrb, text);
}

// FWX::Codegen.eval_hash(text): the value of literal data, parsed at its
// full length; RuntimeError for text that does not parse or holds anything
// but literals.
static mrb_value ffi_codegen_eval_hash(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    if (memchr(RSTRING_PTR(text), '\0', (size_t)RSTRING_LEN(text))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "string contains null byte");
    }
    // What inspect writes is read in one pass; the parser reads the rest,
    // and refuses what is not literal data.
    mrb_value value;
    if (literal_read(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text), &value)) {
        return value;
    }
    ffi_mrb_job job = {};
    job.mrb = mrb;
    job.text = RSTRING_PTR(text);
    job.len = (size_t)RSTRING_LEN(text);
    return ffi_protect_and_free(mrb, eval_hash_body, &job, ffi_mrb_job_release, &job);
}

// FFI::Compiler#dump_codegen(source): the old name of FWX::Codegen.dump.
static mrb_value ffi_compiler_dump_codegen(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    log_warn("Engine", "%s",
             "* WARNING: ~FFI::Compiler#dump_codegen~ is deprecated. Use ~FWX::Codegen.dump~ instead.");
    return dump_text(mrb, text);
}

void ffi_init_codegen(mrb_state *mrb)
{
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    struct RClass *compiler = mrb_define_class_under(mrb, ffi, "Compiler", mrb->object_class);
    mrb_define_method(mrb, compiler, "dump_codegen", ffi_compiler_dump_codegen, MRB_ARGS_REQ(1));
    struct RClass *fwx = mrb_define_module(mrb, "FWX");
    struct RClass *codegen = mrb_define_class_under(mrb, fwx, "Codegen", mrb->object_class);
    mrb_define_class_method(mrb, codegen, "dump", ffi_codegen_dump, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, codegen, "eval_hash", ffi_codegen_eval_hash, MRB_ARGS_REQ(1));
}

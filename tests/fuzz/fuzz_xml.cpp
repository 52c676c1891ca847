// libFuzzer target over the XML reader and the Ruby tree built from it. The
// input's first byte is a control byte (low four bits: the callback that
// cancels, 0 for none; bit 4: the strip flag); the rest is the document.
// 1. parse_xml runs with callbacks that check the record at every event:
//    start first and end last, each exactly once; names terminated and free
//    of NULs, texts non-empty, elements balanced, the name stack within its
//    size; the result matching the status and error text, "Cancelled"
//    exactly when a callback cancelled, and nothing after a cancel.
// 2. Without a cancel, the tree from a plain VM must be nil exactly when the
//    reader failed, and otherwise hold as many element nodes as the reader
//    reported element starts.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "bridge/xml.h"

#include "fuzz_stubs.h"

#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <string.h>

#include <string>

// One checker per input travels through parse_xml as the record's userdata. The five callbacks for
// elements, contents, attributes and instructions first check their own fields, then end in step,
// which counts the call and decides whether to cancel. LLVMFuzzerTestOneInput then compares the
// checker's totals with the parser's result and, when no cancel was asked for, with a tree built
// from the same text. The VM and the symbols below are set up once by LLVMFuzzerInitialize and
// shared by all inputs.
static mrb_state *mrb;
static mrb_sym sym_children;
static mrb_sym sym_type;
static mrb_sym sym_element;

// State of one parse, zeroed for each input. open_bytes sums name length plus terminator over the
// open elements at any depth, while stack_bytes keeps the single sizes for the first 64 depths
// only.
struct checker {
    size_t length;
    int cancel_at;
    int calls;
    int starts;
    int ends;
    bool cancelled;
    bool after_cancel;
    long depth;
    size_t stack_bytes[64];
    long element_starts;
    size_t open_bytes;
};

static void check_name(const char *name, int32_t length)
{
    CHECK(name);
    // Must come before the index and the cast to size_t below, which a negative length would turn
    // into a wild read.
    CHECK(length >= 0);
    CHECK(name[length] == '\0');
    CHECK(memchr(name, '\0', (size_t)length) == nullptr);
}

static void check_text(const char *data, int32_t length)
{
    CHECK(data);
    CHECK(length > 0);
    // Touch every byte, so a pointer outside the collector trips ASan.
    volatile unsigned sum = 0;
    // The sum is volatile so that the compiler cannot drop these otherwise unused reads.
    for (int32_t i = 0; i < length; i++) {
        sum += (unsigned char)data[i];
    }
}

// Returns 0 to cancel and 1 to go on. The count rises before the comparison, so a cancel_at of 0
// never matches; with 3, two calls return 1 and the third returns 0.
static int step(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    CHECK(!c->after_cancel);
    CHECK(c->starts == 1 && c->ends == 0);
    CHECK(r->status == 0 && r->error == nullptr);
    CHECK(r->total <= c->length);
    CHECK(r->line >= 1);
    c->calls++;
    if (c->calls == c->cancel_at) {
        c->cancelled = true;
        c->after_cancel = true;
        return 0;
    }
    return 1;
}

// The start event is call 1, so a cancel_at of 1 cancels here, before any element is seen.
static int check_start(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    CHECK(c->starts == 0 && c->ends == 0);
    c->starts++;
    CHECK(r->data == nullptr && r->name == nullptr);
    c->calls++;
    if (c->calls == c->cancel_at) {
        c->cancelled = true;
        c->after_cancel = true;
        return 0;
    }
    return 1;
}

// Accepts a call after a cancel, since the end event is still due then. It is not counted and
// cannot cancel.
static int check_end(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    CHECK(c->ends == 0);
    c->ends++;
    CHECK(r->status == 1 || r->status == -1);
    CHECK((r->status == 1) == (r->error == nullptr));
    CHECK(r->data == nullptr && r->name == nullptr);
    return 1;
}

static int check_element_start(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    check_name(r->data, r->data_length);
    CHECK(r->data_length > 0);
    CHECK(r->name == nullptr);
    // The 1 is the name's terminator: with "a" and "bc" open, the sum is 2 + 3 = 5.
    c->open_bytes += (size_t)r->data_length + 1;
    CHECK(c->open_bytes <= PARSE_XML_STACK_SIZE);
    if (c->depth < 64) {
        c->stack_bytes[c->depth] = (size_t)r->data_length + 1;
    }
    c->depth++;
    c->element_starts++;
    return step(r);
}

static int check_element_end(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    CHECK(c->depth > 0);
    c->depth--;
    check_name(r->data, r->data_length);
    c->open_bytes -= (size_t)r->data_length + 1;
    if (c->depth < 64) {
        // Compares sizes, not the names themselves; deeper elements are covered by open_bytes
        // alone.
        CHECK(c->stack_bytes[c->depth] == (size_t)r->data_length + 1);
    }
    return step(r);
}

static int check_content(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    CHECK(c->depth > 0);
    // The name may be empty here, unlike an attribute's or an instruction's.
    check_name(r->name, r->name_length);
    check_text(r->data, r->data_length);
    return step(r);
}

static int check_attribute(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    CHECK(c->depth > 0);
    check_name(r->name, r->name_length);
    CHECK(r->name_length > 0);
    // The attribute's name needs room on top of the open elements' names, but is not added to
    // open_bytes, so attributes do not accumulate. In <a x="1"> that is 2 + 2 = 4 bytes.
    CHECK(c->open_bytes + (size_t)r->name_length + 1 <= PARSE_XML_STACK_SIZE);
    check_text(r->data, r->data_length);
    return step(r);
}

// No depth check: an instruction may stand outside the root element, as in the pi_doctype seed.
static int check_instruction(xml_record *r)
{
    checker *c = (checker *)r->userdata;
    check_name(r->name, r->name_length);
    CHECK(r->name_length > 0);
    check_text(r->data, r->data_length);
    return step(r);
}

// A null text is unknown too, so a failed parse without an error text fails the caller's check.
static bool known_error(const char *e)
{
    static const char *const texts[] = {
        PARSE_XML_ERROR_OUT_OF_MEMORY, PARSE_XML_ERROR_CANCELLED, PARSE_XML_ERROR_REFERENCE,
        PARSE_XML_ERROR_CLOSE_TAG,     PARSE_XML_ERROR_STACK,     PARSE_XML_ERROR_SYNTAX,
        PARSE_XML_ERROR_INCOMPLETE,    PARSE_XML_ERROR_UNKNOWN,
    };
    for (const char *t : texts) {
        if (e && strcmp(e, t) == 0) {
            return true;
        }
    }
    return false;
}

// Recurses through the children, each of which must be a hash. For <a>hi<b/></a> the root, a and b
// give 3, against 2 element starts.
static long count_elements(mrb_value node)
{
    CHECK(mrb_hash_p(node));
    long n = mrb_symbol_p(mrb_hash_get(mrb, node, mrb_symbol_value(sym_type))) &&
                     mrb_symbol(mrb_hash_get(mrb, node, mrb_symbol_value(sym_type))) == sym_element
                 ? 1
                 : 0;
    mrb_value children = mrb_hash_get(mrb, node, mrb_symbol_value(sym_children));
    if (mrb_array_p(children)) {
        for (mrb_int i = 0; i < RARRAY_LEN(children); i++) {
            n += count_elements(RARRAY_PTR(children)[i]);
        }
    }
    return n;
}

// Packs the arguments of tree_body, because mrb_protect_error passes on a single pointer.
struct tree_args {
    const char *text;
    size_t length;
    bool strip;
};

static mrb_value tree_body(mrb_state *m, void *userdata)
{
    tree_args *a = (tree_args *)userdata;
    return xml_tree_from_text(m, a->text, a->length, a->strip);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // For example, 0x10 strips without cancelling, and 0x03 cancels at the third callback.
    uint8_t control = input[0];
    const char *text = (const char *)input + 1;
    size_t length = size - 1;

    checker c = {};
    c.length = length;
    c.cancel_at = control & 0x0F;
    xml_record record = {};
    record.userdata = &c;
    record.on_start = check_start;
    record.on_end = check_end;
    record.on_element_start = check_element_start;
    record.on_content = check_content;
    record.on_attribute = check_attribute;
    record.on_element_end = check_element_end;
    record.on_instruction = check_instruction;
    int ok = parse_xml(text, length, &record);
    CHECK(c.starts == 1 && c.ends == 1);
    CHECK(ok == (record.status == 1));
    CHECK(ok ? record.error == nullptr : known_error(record.error));
    CHECK((record.error && strcmp(record.error, PARSE_XML_ERROR_CANCELLED) == 0) == c.cancelled);
    if (ok) {
        CHECK(c.depth == 0 && c.element_starts >= 1);
    }

    // Tests the request, not c.cancelled: a cancel_at of 15 on a short document may never be
    // reached, yet the tree is skipped.
    if (c.cancel_at == 0) {
        int ai = mrb_gc_arena_save(mrb);
        tree_args a = {text, length, (control & 0x10) != 0};
        mrb_bool failed = FALSE;
        mrb_value tree = mrb_protect_error(mrb, tree_body, &a, &failed);
        // An exception raised while building the tree counts as a failure, even for malformed XML,
        // which must give nil.
        CHECK(!failed);
        CHECK(mrb_nil_p(tree) == !ok);
        if (ok) {
            // The root counts as an element node too.
            CHECK(count_elements(tree) == c.element_starts + 1);
        }
        // The VM outlives this input, so without the restore its values would pile up in the
        // arena.
        mrb_gc_arena_restore(mrb, ai);
    }
    return 0;
}

static void write_seed(const char *dir, const char *name, uint8_t control, const std::string &text)
{
    fuzz_write_seed(dir, name, std::string(1, (char)control) + text);
}

static void write_seeds(const char *dir)
{
    write_seed(dir, "tree", 0, "<a x=\"1\">hi<b/>there</a>");
    write_seed(dir, "tree_strip", 0x10, "<?xml version=\"1.0\"?>\n<a>\n  <b y='2'> t </b>\n</a>\n");
    write_seed(dir, "refs", 0, "<a t=\"&amp;&#65;\">a&amp;b&lt;&#x41;<!--c--><![CDATA[<x>]]></a>");
    write_seed(dir, "pi_doctype", 0, "<?go now?><!DOCTYPE a [<!ATTLIST a x CDATA \"1\">]><a><?t d?></a>");
    write_seed(dir, "entity", 0, "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
    write_seed(dir, "external", 0, "<!DOCTYPE a SYSTEM \"a.dtd\"><a b=\"&ext;\">&ext;</a>");
    write_seed(dir, "cancel", 3, "<a x=\"1\">t<b/>u</a>");
    write_seed(dir, "mismatch", 0, "<a><b></a>");
    std::string deep;
    // 200 unclosed elements go past the 64 recorded depths and would need 200 * 2 = 400 bytes of
    // names.
    for (int i = 0; i < 200; i++) {
        deep += "<d>";
    }
    write_seed(dir, "deep", 0, deep);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Comes before the VM is opened, as a run that only writes seeds does not need one.
    fuzz_write_seeds_if_asked(write_seeds);
    mrb = mrb_open();
    CHECK(mrb);
    fuzz_stubs_init(mrb);
    ffi_init_misc_xml(mrb, mrb_define_class(mrb, "FuzzMisc", mrb->object_class));
    sym_children = mrb_intern_lit(mrb, "children");
    sym_type = mrb_intern_lit(mrb, "type");
    sym_element = mrb_intern_lit(mrb, "element");
    return 0;
}

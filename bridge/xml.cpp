// XML reader over expat (namespaces off), the Ruby tree built from its
// events and FFI::Misc's parse_xml natives. Simulation thread. Text is
// collected up to the next event that is not text, as a byte-at-a-time
// tokenizer would report it; names live on an 8 KiB stack that bounds nesting
// and name lengths. Entity declarations and references to entities other
// than the five predefined ones fail the document, so nothing is expanded
// and nothing outside the text is read.

#include "bridge/xml.h"

#include "base/file_helpers.h"
#include "bridge/ffi.h"

#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>
#include <expat.h>
#include <physfs.h>

#include <limits.h>
#include <string.h>

// Turns XML text into a run of callbacks on one xml_record and, on top of those, into nested Ruby
// Hashes. parse_xml resets the record and run feeds expat, whose events the handle_ functions turn
// into calls after rewriting the record's data and name fields. Character data and attribute
// values wait in the collector until flush delivers them, so a handler for a tag or an instruction
// flushes first. The tree side is a client of these callbacks: builder_begin, builder_run and
// builder_finish run in that order, and the last may raise, so native memory must be gone by then.
// ffi_init_misc_xml has to fill S before a tree is built.
static const size_t COLLECTOR_STEP = 256;
// Extra bytes asked for beyond the text whenever the collector is checked for room.
static const size_t COLLECTOR_SLACK = 8;
// expat takes an int length, so long texts go in slices.
static const size_t FEED_SLICE = 1u << 20;

// One parse: expat, the text collector and the name stack.
struct reader {
    XML_Parser parser;
    xml_record *record;
    // Borrowed from the caller and kept whole, because the start-tag check reads the raw bytes
    // again at expat's offsets.
    const char *text;
    size_t length;
    // Kept apart from `pending`, since text is also collected when the record has no callback for
    // it and `pending` is null.
    bool has_pending;
    xml_callback pending;
    char *collector;
    size_t collected;
    size_t capacity;
    // The first failure of a handler; later handlers do nothing.
    const char *failure;
    // Number of open elements; while it is 0, `top` names nothing.
    size_t depth;
    // Offset of the innermost open element's name.
    size_t top;
    // First free byte of `stack`. Attribute names and instruction targets sit above the open
    // element's name only while they are being reported.
    size_t stack_used;
    char stack[PARSE_XML_STACK_SIZE];
};

// The Ruby tree under construction. `stack` is an Array in the caller's GC
// arena that holds the root, so every node is reachable during the parse.
struct tree_builder {
    mrb_state *mrb;
    bool strip;
    mrb_value stack;
    mrb_value root;
    // The node that receives children and attributes now; its ancestors wait on `stack`.
    mrb_value current;
    mrb_value result;
    bool raised;
    mrb_value exception;
};

// Symbol ids belong to one mrb_state, so these hold only for the VM that ffi_init_misc_xml last
// ran on.
static struct {
    mrb_sym type;
    mrb_sym element;
    mrb_sym name;
    mrb_sym children;
    mrb_sym attributes;
    mrb_sym content;
    mrb_sym data;
    mrb_sym pi;
} S;

// The record's counters are 32 bits wide: 5,000,000,000 becomes 4,294,967,295 instead of wrapping
// to a small number.
static uint32_t clamp_u32(unsigned long long v)
{
    return v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

// Handlers call this before flush, so collected text is reported with the position of the event
// that ended it, not of its own first byte. `byte` is the column within the line, while `total` is
// the offset in the whole text; expat's -1 for an unknown offset becomes 0.
static void note_position(reader *r)
{
    r->record->line = clamp_u32(XML_GetCurrentLineNumber(r->parser));
    r->record->byte = clamp_u32(XML_GetCurrentColumnNumber(r->parser));
    XML_Index at = XML_GetCurrentByteIndex(r->parser);
    r->record->total = at < 0 ? 0 : clamp_u32((unsigned long long)at);
}

// Keeps the first reason and drops later ones. XML_FALSE makes the stop final rather than
// resumable, but expat may still deliver an event or two afterwards, which is why the handlers
// test `failure` on entry.
static void fail(reader *r, const char *text)
{
    if (!r->failure) {
        r->failure = text;
    }
    XML_StopParser(r->parser, XML_FALSE);
}

// A null callback counts as success; one that returns 0 cancels the parse. The result tells the
// handler whether it may go on.
static bool call(reader *r, xml_callback callback)
{
    if (callback && !callback(r->record)) {
        fail(r, PARSE_XML_ERROR_CANCELLED);
    }
    return !r->failure;
}

// Outside the root element this yields an empty string, not null, so callbacks for top-level
// instructions still find readable data.
static const char *element_name(const reader *r, int32_t *length)
{
    if (!r->depth) {
        *length = 0;
        return "";
    }
    *length = (int32_t)SDL_strlen(r->stack + r->top);
    return r->stack + r->top;
}

static void set_data(reader *r, const char *data, size_t length)
{
    r->record->data = data;
    r->record->data_length = (int32_t)length;
}

static void set_data_to_element(reader *r)
{
    int32_t length;
    r->record->data = element_name(r, &length);
    r->record->data_length = length;
}

// Pushes a NUL-terminated copy of `name`; false (and the overflow error)
// when the stack cannot hold it.
static bool push_name(reader *r, const char *name, size_t length, size_t *offset)
{
    // Compared by subtraction, which cannot wrap because stack_used never passes the size. With 2
    // bytes left, a one-letter name and its NUL fit, and a two-letter name fails.
    if (length + 1 > PARSE_XML_STACK_SIZE - r->stack_used) {
        fail(r, PARSE_XML_ERROR_STACK);
        return false;
    }
    *offset = r->stack_used;
    SDL_memcpy(r->stack + r->stack_used, name, length);
    r->stack[r->stack_used + length] = '\0';
    r->stack_used += length + 1;
    return true;
}

// Finds the parent by scanning back, since only the innermost offset is stored. With "a", NUL,
// "bc", NUL on the stack, top is 2 and stack_used is 5; popping "bc" sets stack_used to 2, starts
// at 1 and steps back to 0, where "a" begins. This relies on names holding no NUL and on the
// temporary names above the element being gone.
static void pop_element(reader *r)
{
    r->stack_used = r->top;
    r->depth--;
    size_t start = r->top;
    if (r->depth) {
        // The parent's name ends just below; its start follows the NUL
        // before it, or is the bottom of the stack.
        start = r->top - 1;
        while (start > 0 && r->stack[start - 1] != '\0') {
            start--;
        }
    }
    r->top = start;
}

// Adds bytes to the collector, leaving the old buffer in place when it cannot grow.
static bool append(reader *r, const char *bytes, size_t length)
{
    // The record carries lengths as int32_t, so the collected total must stay within INT32_MAX;
    // this also keeps the sums below from overflowing.
    if (length > (size_t)INT32_MAX - r->collected) {
        fail(r, PARSE_XML_ERROR_OUT_OF_MEMORY);
        return false;
    }
    size_t need = r->collected + length;
    if (r->capacity < need + COLLECTOR_SLACK) {
        // Grows by half or to what is needed, whichever is more, then rounds up to a whole step. A
        // first 10 bytes need 18 and get 256; reaching 250 bytes needs 258, half again is 384, and
        // the buffer becomes 512.
        size_t grown = r->capacity + r->capacity / 2;
        size_t want = need + COLLECTOR_SLACK > grown ? need + COLLECTOR_SLACK : grown;
        want = (want + COLLECTOR_STEP - 1) / COLLECTOR_STEP * COLLECTOR_STEP;
        char *bigger = (char *)SDL_realloc(r->collector, want);
        if (!bigger) {
            fail(r, PARSE_XML_ERROR_OUT_OF_MEMORY);
            return false;
        }
        r->collector = bigger;
        r->capacity = want;
    }
    SDL_memcpy(r->collector + r->collected, bytes, length);
    r->collected = need;
    return true;
}

// Later pieces join earlier ones until a flush. Comments have no handler here, so the text on both
// sides of a comment arrives as one piece.
static void collect(reader *r, xml_callback callback, const char *bytes, size_t length)
{
    r->has_pending = true;
    r->pending = callback;
    append(r, bytes, length);
}

// Hands the collected text to the pending callback, with the value current
// before it as the name.
static bool flush(reader *r)
{
    if (!r->has_pending) {
        return !r->failure;
    }
    xml_record *rec = r->record;
    // For content the previous data is the enclosing element's name; for an attribute or
    // instruction it is the name or target that the handler set just before.
    rec->name = rec->data;
    rec->name_length = rec->data_length;
    rec->data = r->collector ? r->collector : "";
    rec->data_length = (int32_t)r->collected;
    xml_callback callback = r->pending;
    r->has_pending = false;
    r->pending = nullptr;
    bool ok = call(r, callback);
    rec->name = nullptr;
    rec->name_length = 0;
    // The buffer is kept for the next text, so the data pointer a callback received is good only
    // during that call and must be copied to outlast it.
    r->collected = 0;
    set_data_to_element(r);
    return ok;
}

// expat expands references to declared entities inside attribute values and
// drops undeclared ones when the document has an external subset: the raw
// start tag is checked instead, where '&' can only begin a reference.
static bool tag_references_are_predefined(const reader *r)
{
    XML_Index at = XML_GetCurrentByteIndex(r->parser);
    int count = XML_GetCurrentByteCount(r->parser);
    if (at < 0 || count <= 0 || (size_t)at > r->length || (size_t)count > r->length - (size_t)at) {
        return true;
    }
    static const char *const predefined[] = {"lt", "gt", "amp", "apos", "quot"};
    const char *p = r->text + at;
    const char *end = p + count;
    while ((p = (const char *)memchr(p, '&', (size_t)(end - p))) != nullptr) {
        const char *semicolon = (const char *)memchr(p, ';', (size_t)(end - p));
        if (!semicolon) {
            return false;
        }
        const char *name = p + 1;
        size_t length = (size_t)(semicolon - name);
        // Numeric references such as &#65; pass here on the '#' alone; expat itself judges whether
        // the number is a legal character.
        bool known = length > 0 && name[0] == '#';
        for (const char *word : predefined) {
            known = known || (SDL_strlen(word) == length && SDL_memcmp(word, name, length) == 0);
        }
        if (!known) {
            return false;
        }
        p = semicolon + 1;
    }
    return true;
}

// Reports the element first and its attributes after, so a client already has the node the
// attributes belong to.
static void XMLCALL handle_start(void *userdata, const XML_Char *name, const XML_Char **attributes)
{
    reader *r = (reader *)userdata;
    if (r->failure) {
        return;
    }
    note_position(r);
    // Must come before the new name is pushed: the waiting text belongs to the parent, whose name
    // the record still holds.
    if (!flush(r)) {
        return;
    }
    if (!tag_references_are_predefined(r)) {
        fail(r, PARSE_XML_ERROR_REFERENCE);
        return;
    }
    size_t length = SDL_strlen(name);
    size_t offset;
    if (!push_name(r, name, length, &offset)) {
        return;
    }
    r->top = offset;
    r->depth++;
    set_data(r, r->stack + offset, length);
    if (!call(r, r->record->on_element_start)) {
        return;
    }
    // Defaults from an ATTLIST declaration are not part of the tag.
    int specified = XML_GetSpecifiedAttributeCount(r->parser);
    // The count covers names and values separately: two attributes give 4, and i takes 0 and 2.
    for (int i = 0; i + 1 < specified; i += 2) {
        size_t name_length = SDL_strlen(attributes[i]);
        size_t name_offset;
        if (!push_name(r, attributes[i], name_length, &name_offset)) {
            return;
        }
        set_data(r, r->stack + name_offset, name_length);
        size_t value_length = SDL_strlen(attributes[i + 1]);
        // An empty value collects nothing, so the flush below makes no call and the attribute goes
        // unreported.
        if (value_length) {
            collect(r, r->record->on_attribute, attributes[i + 1], value_length);
        }
        bool ok = flush(r);
        // Drops the attribute's name, so the element's own name is on top again before children
        // are pushed or the element is popped.
        r->stack_used = name_offset;
        set_data_to_element(r);
        if (!ok) {
            return;
        }
    }
}

static void XMLCALL handle_end(void *userdata, const XML_Char *)
{
    reader *r = (reader *)userdata;
    if (r->failure) {
        return;
    }
    note_position(r);
    if (!flush(r)) {
        return;
    }
    set_data_to_element(r);
    call(r, r->record->on_element_end);
    // Popped only after the callback, whose data points at this name on the stack.
    pop_element(r);
    set_data_to_element(r);
}

static void XMLCALL handle_text(void *userdata, const XML_Char *text, int length)
{
    reader *r = (reader *)userdata;
    if (r->failure || length <= 0) {
        return;
    }
    note_position(r);
    collect(r, r->record->on_content, text, (size_t)length);
}

// Borrows the name stack for the target without touching `top` or `depth`, so the enclosing
// element is unchanged afterwards. Like an empty attribute value, an instruction without data
// makes no callback.
static void XMLCALL handle_instruction(void *userdata, const XML_Char *target, const XML_Char *data)
{
    reader *r = (reader *)userdata;
    if (r->failure) {
        return;
    }
    note_position(r);
    if (!flush(r)) {
        return;
    }
    size_t length = SDL_strlen(target);
    size_t offset;
    if (!push_name(r, target, length, &offset)) {
        return;
    }
    set_data(r, r->stack + offset, length);
    size_t data_length = SDL_strlen(data);
    if (data_length) {
        collect(r, r->record->on_instruction, data, data_length);
    }
    flush(r);
    r->stack_used = offset;
    set_data_to_element(r);
}

// Fails at the declaration itself, even if the entity is never used.
static void XMLCALL handle_entity_declaration(void *userdata, const XML_Char *, int, const XML_Char *, int,
                                              const XML_Char *, const XML_Char *, const XML_Char *,
                                              const XML_Char *)
{
    fail((reader *)userdata, PARSE_XML_ERROR_REFERENCE);
}

static void XMLCALL handle_skipped_entity(void *userdata, const XML_Char *, int)
{
    fail((reader *)userdata, PARSE_XML_ERROR_REFERENCE);
}

// Records the reason directly instead of calling fail: the error status returned here already
// makes expat stop.
static int XMLCALL handle_external_entity(XML_Parser parser, const XML_Char *, const XML_Char *, const XML_Char *,
                                          const XML_Char *)
{
    reader *r = (reader *)XML_GetUserData(parser);
    if (!r->failure) {
        r->failure = PARSE_XML_ERROR_REFERENCE;
    }
    return XML_STATUS_ERROR;
}

// expat's code as the nearest of the reader's texts; `at_end` when the
// error came from the final call, where a token left open means the text
// stopped early.
static const char *error_text(enum XML_Error code, bool at_end)
{
    switch (code) {
    case XML_ERROR_NO_MEMORY:
        return PARSE_XML_ERROR_OUT_OF_MEMORY;
    case XML_ERROR_TAG_MISMATCH:
        return PARSE_XML_ERROR_CLOSE_TAG;
    case XML_ERROR_PARAM_ENTITY_REF:
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_ASYNC_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
    case XML_ERROR_ENTITY_DECLARED_IN_PE:
    case XML_ERROR_INCOMPLETE_PE:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return PARSE_XML_ERROR_REFERENCE;
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return at_end ? PARSE_XML_ERROR_INCOMPLETE : PARSE_XML_ERROR_SYNTAX;
    case XML_ERROR_SYNTAX:
    case XML_ERROR_INVALID_TOKEN:
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
    case XML_ERROR_MISPLACED_XML_PI:
    case XML_ERROR_INCORRECT_ENCODING:
    case XML_ERROR_XML_DECL:
    case XML_ERROR_TEXT_DECL:
    case XML_ERROR_PUBLICID:
        return PARSE_XML_ERROR_SYNTAX;
    default:
        return PARSE_XML_ERROR_UNKNOWN;
    }
}

// A handler's own reason goes first, because expat would then report only that it was aborted.
static const char *stopped(reader *r, bool at_end)
{
    note_position(r);
    return r->failure ? r->failure : error_text(XML_GetErrorCode(r->parser), at_end);
}

// Feeds the whole text, then the final call; nullptr on success.
static const char *run(reader *r)
{
    // Handlers need the reader as user data, so all of this is set before the first byte is fed.
    XML_Parser p = r->parser;
    XML_SetUserData(p, r);
    XML_SetElementHandler(p, handle_start, handle_end);
    XML_SetCharacterDataHandler(p, handle_text);
    XML_SetProcessingInstructionHandler(p, handle_instruction);
    XML_SetEntityDeclHandler(p, handle_entity_declaration);
    XML_SetSkippedEntityHandler(p, handle_skipped_entity);
    XML_SetExternalEntityRefHandler(p, handle_external_entity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

    size_t offset = 0;
    while (offset < r->length) {
        size_t n = r->length - offset < FEED_SLICE ? r->length - offset : FEED_SLICE;
        // The failure test stands beside expat's status so that a handler's refusal ends the loop
        // whatever the status says.
        if (XML_Parse(p, r->text + offset, (int)n, XML_FALSE) != XML_STATUS_OK || r->failure) {
            return stopped(r, false);
        }
        offset += n;
    }
    // Only this call tells expat that the text is over. An empty text skips the loop and fails
    // here for want of a root element, which error_text reports as incomplete.
    if (XML_Parse(p, "", 0, XML_TRUE) != XML_STATUS_OK || r->failure) {
        return stopped(r, true);
    }
    note_position(r);
    r->record->total = clamp_u32(r->length);
    return nullptr;
}

// Returns 1 or 0, while the record's status is 1 or -1. Once a record is given, on_end runs
// exactly once on every path, after the parser and buffers are freed and with status and error
// set; its return value is ignored. Line, byte and total keep the place where the parse stopped.
int parse_xml(const char *text, size_t length, xml_record *record)
{
    if (!record) {
        return 0;
    }
    record->status = 0;
    record->error = nullptr;
    record->line = 0;
    record->byte = 0;
    record->total = 0;
    record->data = nullptr;
    record->data_length = 0;
    record->name = nullptr;
    record->name_length = 0;

    const char *failure = nullptr;
    reader *r = nullptr;
    // A refusal here skips creating the parser, yet still reaches on_end.
    if (record->on_start && !record->on_start(record)) {
        failure = PARSE_XML_ERROR_CANCELLED;
    }
    if (!failure) {
        // Zeroed memory gives the null parser and collector, empty stack and clear failure that
        // the cleanup and the handlers count on.
        r = (reader *)SDL_calloc(1, sizeof *r);
        if (r) {
            // Naming the encoding overrides what the document declares.
            r->parser = XML_ParserCreate("UTF-8");
        }
        if (!r || !r->parser) {
            failure = PARSE_XML_ERROR_OUT_OF_MEMORY;
        }
    }
    if (!failure) {
        r->record = record;
        r->text = text ? text : "";
        // A null text is read as empty, whatever length came with it.
        r->length = text ? length : 0;
        failure = run(r);
    }
    if (r) {
        if (r->parser) {
            XML_ParserFree(r->parser);
        }
        SDL_free(r->collector);
        SDL_free(r);
    }
    record->status = failure ? -1 : 1;
    record->error = failure;
    record->data = nullptr;
    record->data_length = 0;
    record->name = nullptr;
    record->name_length = 0;
    if (record->on_end) {
        record->on_end(record);
    }
    return failure ? 0 : 1;
}

// The tree builder. Each callback does its Ruby work under protection: a
// raise must not jump over expat's frames, so it is kept, the parse is
// cancelled, and it goes on once the reader has freed its memory.

static mrb_value element_node(mrb_state *mrb, mrb_value name)
{
    mrb_value node = mrb_hash_new_capa(mrb, 4);
    mrb_hash_set(mrb, node, mrb_symbol_value(S.type), mrb_symbol_value(S.element));
    mrb_hash_set(mrb, node, mrb_symbol_value(S.name), name);
    mrb_hash_set(mrb, node, mrb_symbol_value(S.children), mrb_ary_new(mrb));
    return node;
}

static void append_child(tree_builder *b, mrb_value node)
{
    if (!mrb_hash_p(b->current)) {
        return;
    }
    mrb_value children = mrb_hash_get(b->mrb, b->current, mrb_symbol_value(S.children));
    if (mrb_array_p(children)) {
        mrb_ary_push(b->mrb, children, node);
    }
}

// Leaves the root at the bottom of the stack for good. For <a><b/></a> the stack goes from [root]
// to [root, root] at a and [root, root, a] at b; the two ends pop a and then root, leaving [root]
// with the root current again.
static mrb_value build_start(mrb_state *mrb, void *userdata)
{
    tree_builder *b = (tree_builder *)((xml_record *)userdata)->userdata;
    b->root = element_node(mrb, mrb_nil_value());
    mrb_ary_clear(mrb, b->stack);
    mrb_ary_push(mrb, b->stack, b->root);
    b->current = b->root;
    return mrb_nil_value();
}

static mrb_value build_element_start(mrb_state *mrb, void *userdata)
{
    xml_record *rec = (xml_record *)userdata;
    tree_builder *b = (tree_builder *)rec->userdata;
    mrb_value node = element_node(mrb, mrb_str_new(mrb, rec->data, rec->data_length));
    append_child(b, node);
    // Pushes the parent, not the new node: the node is reachable through its parent's children,
    // and the matching end pops the parent back.
    mrb_ary_push(mrb, b->stack, b->current);
    b->current = node;
    return mrb_nil_value();
}

static mrb_value build_content(mrb_state *mrb, void *userdata)
{
    xml_record *rec = (xml_record *)userdata;
    tree_builder *b = (tree_builder *)rec->userdata;
    const ffi_names *names = ffi_interned_names();
    mrb_value text = mrb_str_new(mrb, rec->data, rec->data_length);
    // strip! works in place and returns nil when nothing changed, so its result is ignored. With
    // strip on, the line breaks and indentation between tags become empty here and leave no node.
    if (b->strip) {
        mrb_funcall_argv(mrb, text, names->strip_bang, 0, nullptr);
    }
    if (mrb_test(mrb_funcall_argv(mrb, text, names->empty_p, 0, nullptr))) {
        return mrb_nil_value();
    }
    mrb_value node = mrb_hash_new_capa(mrb, 2);
    mrb_hash_set(mrb, node, mrb_symbol_value(S.type), mrb_symbol_value(S.content));
    mrb_hash_set(mrb, node, mrb_symbol_value(S.data), text);
    append_child(b, node);
    return mrb_nil_value();
}

static mrb_value build_attribute(mrb_state *mrb, void *userdata)
{
    xml_record *rec = (xml_record *)userdata;
    tree_builder *b = (tree_builder *)rec->userdata;
    if (!mrb_hash_p(b->current)) {
        return mrb_nil_value();
    }
    mrb_value attributes = mrb_hash_get(mrb, b->current, mrb_symbol_value(S.attributes));
    // The Hash is made at the first attribute, so a node without reported attributes has no
    // :attributes key.
    if (!mrb_hash_p(attributes)) {
        attributes = mrb_hash_new(mrb);
        mrb_hash_set(mrb, b->current, mrb_symbol_value(S.attributes), attributes);
    }
    mrb_hash_set(mrb, attributes, mrb_str_new(mrb, rec->name, rec->name_length),
                 mrb_str_new(mrb, rec->data, rec->data_length));
    return mrb_nil_value();
}

static mrb_value build_element_end(mrb_state *mrb, void *userdata)
{
    tree_builder *b = (tree_builder *)((xml_record *)userdata)->userdata;
    b->current = mrb_ary_pop(mrb, b->stack);
    return mrb_nil_value();
}

static mrb_value build_instruction(mrb_state *mrb, void *userdata)
{
    xml_record *rec = (xml_record *)userdata;
    tree_builder *b = (tree_builder *)rec->userdata;
    mrb_value node = mrb_hash_new_capa(mrb, 3);
    mrb_hash_set(mrb, node, mrb_symbol_value(S.type), mrb_symbol_value(S.pi));
    mrb_hash_set(mrb, node, mrb_symbol_value(S.name), mrb_str_new(mrb, rec->name, rec->name_length));
    mrb_hash_set(mrb, node, mrb_symbol_value(S.data), mrb_str_new(mrb, rec->data, rec->data_length));
    append_child(b, node);
    return mrb_nil_value();
}

// Runs one build step and turns a raise into 0, which `call` reports as a cancelled parse.
// Restoring the arena drops each step's temporaries, so a long document does not fill it; finished
// nodes survive through the root.
static int protected_step(xml_record *rec, mrb_protect_error_func *body)
{
    tree_builder *b = (tree_builder *)rec->userdata;
    int ai = mrb_gc_arena_save(b->mrb);
    mrb_bool failed = FALSE;
    mrb_value exception = mrb_protect_error(b->mrb, body, rec, &failed);
    mrb_gc_arena_restore(b->mrb, ai);
    if (failed) {
        b->raised = true;
        b->exception = exception;
        // Has to follow the arena restore, which would otherwise drop the exception before
        // builder_finish raises it.
        mrb_gc_protect(b->mrb, exception);
        return 0;
    }
    return 1;
}

static int on_start(xml_record *rec)
{
    return protected_step(rec, build_start);
}

static int on_element_start(xml_record *rec)
{
    return protected_step(rec, build_element_start);
}

static int on_content(xml_record *rec)
{
    return protected_step(rec, build_content);
}

static int on_attribute(xml_record *rec)
{
    return protected_step(rec, build_attribute);
}

static int on_element_end(xml_record *rec)
{
    return protected_step(rec, build_element_end);
}

static int on_instruction(xml_record *rec)
{
    return protected_step(rec, build_instruction);
}

// Calls no Ruby. The stack Array keeps the root reachable until the native
// returns it.
static int on_end(xml_record *rec)
{
    tree_builder *b = (tree_builder *)rec->userdata;
    // A failed parse gives nil, never the part of the tree built so far.
    b->result = rec->error ? mrb_nil_value() : b->root;
    b->current = mrb_nil_value();
    return 1;
}

// Makes the builder's Array before any native memory is held.
static void builder_begin(mrb_state *mrb, tree_builder *b, bool strip)
{
    b->mrb = mrb;
    b->strip = strip;
    b->stack = mrb_ary_new(mrb);
    b->root = mrb_nil_value();
    b->current = mrb_nil_value();
    b->result = mrb_nil_value();
    b->raised = false;
    b->exception = mrb_nil_value();
}

// Raises nothing.
static void builder_run(tree_builder *b, const char *text, size_t length)
{
    xml_record rec = {};
    rec.userdata = b;
    rec.on_start = on_start;
    rec.on_end = on_end;
    rec.on_element_start = on_element_start;
    rec.on_content = on_content;
    rec.on_attribute = on_attribute;
    rec.on_element_end = on_element_end;
    rec.on_instruction = on_instruction;
    parse_xml(text, length, &rec);
}

// Does not return when a step raised, so callers release their native memory before this.
static mrb_value builder_finish(tree_builder *b)
{
    if (b->raised) {
        mrb_exc_raise(b->mrb, b->exception);
    }
    return b->result;
}

// The text must stay in place and unchanged throughout, since the reader points into it rather
// than copying it. Malformed XML gives nil; only a raise inside a build step comes out as an
// exception.
mrb_value xml_tree_from_text(mrb_state *mrb, const char *text, size_t length, bool strip)
{
    tree_builder b;
    builder_begin(mrb, &b, strip);
    builder_run(&b, text, length);
    return builder_finish(&b);
}

static mrb_value ffi_misc_parse_xml_file(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_bool strip;
    mrb_get_args(mrb, "zb", &path, &strip);
    if (!PHYSFS_isInit()) {
        return mrb_nil_value();
    }
    tree_builder b;
    // Comes before loadfile because creating the Array can raise, and the loaded text would then
    // leak.
    builder_begin(mrb, &b, strip);
    size_t size = 0;
    char *text = loadfile(path, &size);
    if (!text) {
        return mrb_nil_value();
    }
    builder_run(&b, text, size);
    // Freed before builder_finish, which may leave by raising.
    SDL_free(text);
    return builder_finish(&b);
}

// The length is taken with the pointer, so a NUL byte in the argument reaches expat and fails the
// parse rather than cutting the text short.
static mrb_value ffi_misc_parse_xml(mrb_state *mrb, mrb_value)
{
    const char *xml;
    mrb_int length;
    mrb_bool strip;
    mrb_get_args(mrb, "sb", &xml, &length, &strip);
    // A private copy: a redefined String#strip! could change the argument
    // while the reader is in it.
    mrb_value copy = mrb_str_new(mrb, xml, length);
    return xml_tree_from_text(mrb, RSTRING_PTR(copy), (size_t)RSTRING_LEN(copy), strip);
}

// Must run for each new VM before either method is called, as the build steps use these symbols as
// Hash keys.
void ffi_init_misc_xml(mrb_state *mrb, struct RClass *misc)
{
    S.type = mrb_intern_lit(mrb, "type");
    S.element = mrb_intern_lit(mrb, "element");
    S.name = mrb_intern_lit(mrb, "name");
    S.children = mrb_intern_lit(mrb, "children");
    S.attributes = mrb_intern_lit(mrb, "attributes");
    S.content = mrb_intern_lit(mrb, "content");
    S.data = mrb_intern_lit(mrb, "data");
    S.pi = mrb_intern_lit(mrb, "pi");
    mrb_define_method(mrb, misc, "parse_xml_file", ffi_misc_parse_xml_file, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "parse_xml", ffi_misc_parse_xml, MRB_ARGS_REQ(2));
}

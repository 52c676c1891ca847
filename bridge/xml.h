// XML: an event-driven reader over expat that reports elements, attributes,
// text and processing instructions to a record of callbacks, the Ruby tree
// built from those events, and FFI::Misc's parse_xml natives. No entity is
// ever expanded and nothing outside the given text is read.
#pragma once

#include <mruby.h>

#include <stddef.h>
#include <stdint.h>

// Bytes of the reader's stack: the open element names plus the current
// attribute name or instruction target, each with its NUL. Deeper nesting or
// longer names fail the document with the stack overflow text.
#define PARSE_XML_STACK_SIZE 8192

// The reader's error texts (the record's `error` points at one of these).
#define PARSE_XML_ERROR_OUT_OF_MEMORY "Out of memory"
#define PARSE_XML_ERROR_CANCELLED "Cancelled"
#define PARSE_XML_ERROR_REFERENCE "Invalid character or entity reference (&whatever;)"
#define PARSE_XML_ERROR_CLOSE_TAG "Close tag does not match open tag (<Tag> .. </OtherTag>)"
#define PARSE_XML_ERROR_STACK "Stack overflow (too deeply nested tags or too long element/attribute name)"
#define PARSE_XML_ERROR_SYNTAX "Syntax error (unexpected byte)"
#define PARSE_XML_ERROR_INCOMPLETE "XML document is incomplete or malformed"
#define PARSE_XML_ERROR_UNKNOWN "Unknown error"

struct xml_record;
// Every callback gets the record and returns nonzero to go on; 0 cancels.
typedef int (*xml_callback)(xml_record *record);

// One parse's state as the callbacks see it; owned by the caller, who fills
// in `userdata` and the callbacks (any may be nullptr) and zeroes the rest.
struct xml_record {
    // 0 while running, 1 after a complete document, -1 after an error or a
    // cancel.
    int32_t status;
    // nullptr, or one of the PARSE_XML_ERROR_* texts.
    const char *error;
    // Position of the last event: line from 1, byte within that line, bytes
    // consumed before it.
    uint32_t line;
    uint32_t byte;
    uint32_t total;
    // The current value: element name at element start, attribute name at
    // attribute start, target at instruction start; in on_content,
    // on_attribute and on_instruction the collected text (not terminated).
    // Valid only during the callback.
    const char *data;
    int32_t data_length;
    // In on_content, on_attribute and on_instruction the value that was
    // current before (the enclosing element's name, "" at the top level; the
    // attribute name; the target), NUL terminated; otherwise nullptr and 0.
    const char *name;
    int32_t name_length;
    void *userdata;
    // Once before the first byte.
    xml_callback on_start;
    // Once at the very end, success or not (its result is ignored).
    xml_callback on_end;
    xml_callback on_element_start;
    // Text of an element, joined across references, comments, CDATA
    // sections and buffer edges up to the next other event.
    xml_callback on_content;
    // One call per attribute with a non-empty value, after on_element_start.
    xml_callback on_attribute;
    xml_callback on_element_end;
    // One call per instruction with non-empty content.
    xml_callback on_instruction;
};

// The reader
// Parses `length` bytes of `text` (UTF-8), driving the record's callbacks.
// Returns 1 for a complete document, 0 otherwise with `status` -1 and
// `error` set; 0 at once, touching nothing, when `record` is nullptr. A
// reference to any entity but the five predefined ones, and any entity
// declaration, fails the document. `text` must not change during the call.
int parse_xml(const char *text, size_t length, xml_record *record);

// The Ruby tree
// The document as nested Hashes: a root element node (name nil) whose
// children are the top-level elements and instructions; text nodes are
// stripped (and blank ones dropped) when `strip` is set. Returns nil when the
// document fails. Calls String#strip! and #empty? through the names interned
// by ffi_init, so it may run game code: `text` must be memory no Ruby code
// can reach. A raise inside (out of memory, a redefined String method) goes
// on after the reader's memory is freed.
mrb_value xml_tree_from_text(mrb_state *mrb, const char *text, size_t length, bool strip);

// Installs FFI::Misc#parse_xml_file ("zb") and #parse_xml ("sb") on `misc`,
// in that order, and interns the tree's key names. Once per VM boot, from
// ffi_init_misc.
void ffi_init_misc_xml(mrb_state *mrb, struct RClass *misc);

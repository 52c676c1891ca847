// The fast reader of saved state: one pass over the literal text that
// inspect writes, building the values as it goes. Simulation thread, inside
// Ruby calls. mruby's parser appends every element by walking its list, so
// a save of a million values took it minutes; this reader is linear. It
// takes only what it reads exactly as the parser does and gives up on
// anything else (a comment, a single-quoted String, 0x10), leaving that
// text to the parser and its checks. For that text it also puts in quotes
// the Symbols that mruby's parser reads otherwise, by this reader's own
// reading of a Symbol.

#include "bridge/literal_reader.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <math.h>
#include <string.h>

// Deeper text is left to the parser, which has its own limit; this bounds
// the reader's own stack.
static constexpr int MAX_DEPTH = 1000;
// Longer numbers are left to the parser.
static constexpr size_t MAX_NUMBER = 400;

struct reader {
    mrb_state *mrb;
    const char *p;
    const char *end;
    int depth;
};

static bool read_value(reader *r, mrb_value *out);

static int peek(const reader *r, size_t ahead = 0)
{
    return r->p + ahead < r->end ? (unsigned char)r->p[ahead] : -1;
}

// Skips blanks and line breaks; true when a line break was among them.
static bool skip_blanks(reader *r)
{
    bool newline = false;
    while (r->p < r->end && (*r->p == ' ' || *r->p == '\t' || *r->p == '\n')) {
        newline |= *r->p == '\n';
        r->p++;
    }
    return newline;
}

static bool ident_start(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool ident_char(int c)
{
    return ident_start(c) || (c >= '0' && c <= '9');
}

static bool digit(int c)
{
    return c >= '0' && c <= '9';
}

// What may follow a scalar: the end, a blank, a separator or "=>".
static bool delimiter_at(const char *p, const char *end)
{
    int c = p < end ? (unsigned char)*p : -1;
    return c < 0 || c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ']' || c == '}' ||
           (c == '=' && p + 1 < end && p[1] == '>');
}

static bool at_delimiter(const reader *r)
{
    return delimiter_at(r->p, r->end);
}

// Keywords are Symbols and labels the parser reads its own way.
static bool keyword(const char *s, size_t len)
{
    static const char *const words[] = {
        "BEGIN", "END",   "__ENCODING__", "__FILE__", "__LINE__", "alias", "and",    "begin", "break",  "case",
        "class", "def",   "defined",      "do",       "else",     "elsif", "end",    "ensure", "false", "for",
        "if",    "in",    "module",       "next",     "nil",      "not",   "or",     "redo",  "rescue", "retry",
        "return", "self", "super",        "then",     "true",     "undef", "unless", "until", "when",   "while",
        "yield",
    };
    for (const char *w : words) {
        if (strlen(w) == len && memcmp(w, s, len) == 0) {
            return true;
        }
    }
    return false;
}

// The word itself at the reader, followed by a delimiter: read it.
static bool match_word(reader *r, const char *word)
{
    size_t len = strlen(word);
    if ((size_t)(r->end - r->p) < len || memcmp(r->p, word, len) != 0) {
        return false;
    }
    const char *at = r->p;
    r->p += len;
    if (!at_delimiter(r)) {
        r->p = at;
        return false;
    }
    return true;
}

static int hex_value(int c)
{
    if (digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One escape after a backslash, the byte it stands for in *byte; false for
// an escape this reader leaves to the parser.
static bool read_escape(reader *r, char *byte)
{
    static const char plain[] = "\\\"#";
    static const char named[] = "ntrfvaeb";
    static const char named_bytes[] = "\n\t\r\f\v\a\x1b\b";
    int c = peek(r);
    if (c < 0) {
        return false;
    }
    r->p++;
    if (strchr(plain, c)) {
        *byte = (char)c;
        return true;
    }
    if (const char *n = strchr(named, c)) {
        *byte = named_bytes[n - named];
        return true;
    }
    if (c != 'x' || hex_value(peek(r)) < 0) {
        return false;
    }
    int value = hex_value(peek(r));
    r->p++;
    if (hex_value(peek(r)) >= 0) {
        value = value * 16 + hex_value(peek(r));
        r->p++;
    }
    *byte = (char)value;
    return true;
}

// The bytes of a double-quoted String whose opening quote has been read,
// as a new String in *out.
static bool read_string_bytes(reader *r, mrb_value *out)
{
    const char *start = r->p;
    bool escaped = false;
    for (;;) {
        int c = peek(r);
        if (c < 0 || c < 0x20) {
            return false;
        }
        if (c == '"') {
            break;
        }
        if (c == '#' && (peek(r, 1) == '{' || peek(r, 1) == '$' || peek(r, 1) == '@')) {
            return false;
        }
        r->p++;
        if (c == '\\') {
            char byte;
            if (!read_escape(r, &byte)) {
                return false;
            }
            escaped = true;
        }
    }
    const char *stop = r->p;
    r->p++;
    if (!escaped) {
        *out = mrb_str_new(r->mrb, start, stop - start);
        return true;
    }
    // Valid as checked above: decode it run by run into one String.
    mrb_value str = mrb_str_new_capa(r->mrb, stop - start);
    reader again = {r->mrb, start, stop, 0};
    while (again.p < stop) {
        const char *run = again.p;
        while (again.p < stop && *again.p != '\\') {
            again.p++;
        }
        mrb_str_cat(r->mrb, str, run, again.p - run);
        if (again.p < stop) {
            char byte;
            again.p++;
            read_escape(&again, &byte);
            mrb_str_cat(r->mrb, str, &byte, 1);
        }
    }
    *out = str;
    return true;
}

// mruby's test of a Symbol name that inspect writes without quotes (an
// identifier with its ?, ! or = suffix, an instance, class or global
// variable name, or an operator), over a counted run of bytes.
static bool plain_symbol_name(const char *s, size_t len)
{
    size_t i = 0;
    auto at = [s, len](size_t k) -> int { return k < len ? (unsigned char)s[k] : 0; };
    bool local = false;
    if (len == 0) {
        return false;
    }
    switch (at(0)) {
    case '$': {
        int c = at(1);
        if (strchr("~*$?!@/\\;,.=:<>\"&`'+0", c) != nullptr && c != 0) {
            if (len == 2) {
                return true;
            }
        } else if (c == '-') {
            if (len == 2 || (len == 3 && ident_char(at(2)))) {
                return true;
            }
        } else if (digit(c)) {
            size_t k = 1;
            while (digit(at(k))) {
                k++;
            }
            if (k == len) {
                return true;
            }
        }
        i = 1;
        break;
    }
    case '@':
        i = at(1) == '@' ? 2 : 1;
        break;
    case '<':
        i = 1;
        if (at(1) == '<') {
            i = 2;
        } else if (at(1) == '=') {
            i = at(2) == '>' ? 3 : 2;
        }
        return i == len;
    case '>':
        i = at(1) == '>' || at(1) == '=' ? 2 : 1;
        return i == len;
    case '=':
        if (at(1) == '~') {
            i = 2;
        } else if (at(1) == '=') {
            i = at(2) == '=' ? 3 : 2;
        } else {
            return false;
        }
        return i == len;
    case '*':
        i = at(1) == '*' ? 2 : 1;
        return i == len;
    case '!':
        i = at(1) == '=' || at(1) == '~' ? 2 : 1;
        return i == len;
    case '+':
    case '-':
        i = at(1) == '@' ? 2 : 1;
        return i == len;
    case '|':
        i = at(1) == '|' ? 2 : 1;
        return i == len;
    case '&':
        i = at(1) == '&' ? 2 : 1;
        return i == len;
    case '^':
    case '/':
    case '%':
    case '~':
    case '`':
        return len == 1;
    case '[':
        if (at(1) != ']') {
            return false;
        }
        i = at(2) == '=' ? 3 : 2;
        return i == len;
    default:
        local = !(at(0) >= 'A' && at(0) <= 'Z');
        break;
    }
    if (!ident_start(at(i))) {
        return false;
    }
    while (i < len && ident_char(at(i))) {
        i++;
    }
    if (local && i < len && (at(i) == '!' || at(i) == '?' || at(i) == '=')) {
        i++;
    }
    return i == len;
}

// The length of the Symbol name at `start`, the colon before it read:
// the longest name that inspect would write without quotes and that
// `delimited` accepts what follows. :a=>1 is :a then =>, :<=>1 is :< then
// =>, :<=>] is :<=>. 0 when there is none.
static size_t symbol_name_length(const char *start, const char *end, bool (*delimited)(const char *, const char *))
{
    size_t avail = end - start;
    size_t word = 0;
    if (avail > 0 && (start[0] == '$' || start[0] == '@')) {
        word = avail > 1 && start[0] == '@' && start[1] == '@' ? 2 : 1;
    }
    while (word < avail && ident_char((unsigned char)start[word])) {
        word++;
    }
    // Candidate lengths, longest first: a name with a suffix, the name, an
    // operator of three, two or one characters.
    size_t lengths[] = {word + 1, word, 3, 2, 1};
    size_t last_tried = 0;
    for (size_t step = 0; step < 5; step++) {
        size_t best = 0;
        for (size_t len : lengths) {
            if (len <= avail && len > best && (last_tried == 0 || len < last_tried)) {
                best = len;
            }
        }
        if (best == 0) {
            break;
        }
        last_tried = best;
        if (plain_symbol_name(start, best) && delimited(start + best, end)) {
            return best;
        }
    }
    return 0;
}

// :name, :name?, :a=, :@ivar, :<=>, :[]= ... or :"quoted", the colon
// already read. Keywords are names here (:nil, :if), as they are to the
// parser.
static bool read_symbol(reader *r, mrb_value *out)
{
    if (peek(r) == '"') {
        r->p++;
        mrb_value bytes;
        if (!read_string_bytes(r, &bytes) || !at_delimiter(r)) {
            return false;
        }
        *out = mrb_symbol_value(mrb_intern_str(r->mrb, bytes));
        return true;
    }
    size_t len = symbol_name_length(r->p, r->end, delimiter_at);
    if (len == 0) {
        return false;
    }
    *out = mrb_symbol_value(mrb_intern(r->mrb, r->p, len));
    r->p += len;
    return true;
}

// A decimal Integer within 64 bits, a Float, Infinity or NaN, with an
// optional minus sign written against it.
static bool read_number(reader *r, mrb_value *out)
{
    bool negative = peek(r) == '-';
    if (negative) {
        r->p++;
    }
    if (match_word(r, "Infinity") || match_word(r, "NaN")) {
        double f = r->p[-1] == 'y' ? INFINITY : NAN;
        *out = mrb_float_value(r->mrb, negative ? -f : f);
        return true;
    }
    const char *start = r->p;
    while (digit(peek(r))) {
        r->p++;
    }
    size_t whole = r->p - start;
    // "07" is octal to the parser.
    if (whole == 0 || (whole > 1 && *start == '0')) {
        return false;
    }
    bool is_float = false;
    if (peek(r) == '.' && digit(peek(r, 1))) {
        is_float = true;
        r->p++;
        while (digit(peek(r))) {
            r->p++;
        }
    }
    if (peek(r) == 'e' || peek(r) == 'E') {
        is_float = true;
        r->p++;
        if (peek(r) == '+' || peek(r) == '-') {
            r->p++;
        }
        if (!digit(peek(r))) {
            return false;
        }
        while (digit(peek(r))) {
            r->p++;
        }
    }
    size_t len = r->p - start;
    if (!at_delimiter(r) || len > MAX_NUMBER) {
        return false;
    }
    if (is_float) {
        char text[MAX_NUMBER + 1];
        memcpy(text, start, len);
        text[len] = '\0';
        double f = mrb_float_read(text, nullptr);
        *out = mrb_float_value(r->mrb, negative ? -f : f);
        return true;
    }
    // Past 64 bits the parser's path raises the VM's own error.
    mrb_uint limit = negative ? (mrb_uint)MRB_INT_MAX + 1 : (mrb_uint)MRB_INT_MAX;
    mrb_uint value = 0;
    for (const char *d = start; d < r->p; d++) {
        mrb_uint n = (mrb_uint)(*d - '0');
        if (value > (limit - n) / 10) {
            return false;
        }
        value = value * 10 + n;
    }
    *out = mrb_int_value(r->mrb, negative ? (mrb_int)(0 - value) : (mrb_int)value);
    return true;
}

static bool read_word(reader *r, mrb_value *out)
{
    if (match_word(r, "nil")) {
        *out = mrb_nil_value();
    } else if (match_word(r, "true")) {
        *out = mrb_true_value();
    } else if (match_word(r, "false")) {
        *out = mrb_false_value();
    } else {
        return read_number(r, out);
    }
    return true;
}

// a: as a Hash key, the Symbol :a; false (nothing read) when the text there
// is no plain label.
static bool read_label(reader *r, mrb_value *key)
{
    const char *start = r->p;
    const char *p = start;
    while (p < r->end && ident_char((unsigned char)*p)) {
        p++;
    }
    if (p + 1 >= r->end || p[0] != ':' || p[1] == ':' || keyword(start, p - start)) {
        return false;
    }
    *key = mrb_symbol_value(mrb_intern(r->mrb, start, p - start));
    r->p = p + 1;
    return true;
}

// The elements of an Array or the pairs of a Hash, the opening bracket
// read; a line break may follow an opening bracket, a comma or "=>", and
// come before the closing bracket.
static bool read_container(reader *r, mrb_value container, bool is_hash)
{
    char close = is_hash ? '}' : ']';
    int arena = mrb_gc_arena_save(r->mrb);
    skip_blanks(r);
    if (peek(r) == close) {
        r->p++;
        return true;
    }
    for (;;) {
        mrb_value key = mrb_nil_value(), value;
        if (is_hash) {
            bool label = ident_start(peek(r)) && read_label(r, &key);
            if (!label) {
                if (!read_value(r, &key) || skip_blanks(r) || peek(r) != '=' || peek(r, 1) != '>') {
                    return false;
                }
                r->p += 2;
            }
            if (skip_blanks(r) && label) {
                return false;
            }
        }
        if (!read_value(r, &value)) {
            return false;
        }
        if (is_hash) {
            mrb_hash_set(r->mrb, container, key, value);
        } else {
            mrb_ary_push(r->mrb, container, value);
        }
        mrb_gc_arena_restore(r->mrb, arena);
        bool newline = skip_blanks(r);
        if (peek(r) == close) {
            r->p++;
            return true;
        }
        if (newline || peek(r) != ',') {
            return false;
        }
        r->p++;
        skip_blanks(r);
        // A comma before the closing bracket is left to the parser.
        if (peek(r) == close) {
            return false;
        }
    }
}

static bool read_value(reader *r, mrb_value *out)
{
    int c = peek(r);
    if (c == '{' || c == '[') {
        if (r->depth >= MAX_DEPTH) {
            return false;
        }
        r->p++;
        r->depth++;
        *out = c == '{' ? mrb_hash_new(r->mrb) : mrb_ary_new(r->mrb);
        bool ok = read_container(r, *out, c == '{');
        r->depth--;
        return ok;
    }
    if (c == '"') {
        r->p++;
        return read_string_bytes(r, out) && at_delimiter(r);
    }
    if (c == ':') {
        r->p++;
        return read_symbol(r, out);
    }
    return read_word(r, out);
}

bool literal_read(mrb_state *mrb, const char *text, size_t len, mrb_value *out)
{
    reader r = {mrb, text, text + len, 0};
    int arena = mrb_gc_arena_save(mrb);
    skip_blanks(&r);
    mrb_value value;
    bool ok = r.p < r.end && read_value(&r, &value);
    skip_blanks(&r);
    mrb_gc_arena_restore(mrb, arena);
    if (!ok || r.p != r.end) {
        return false;
    }
    mrb_gc_protect(mrb, value);
    *out = value;
    return true;
}

// Symbols in quotes for the parser. mruby 3.1's parser reads some Symbols
// that inspect writes unquoted as other Symbols (:$1 as :"1", :$_x as
// :$xx) and refuses others (:&&, :$-a, {:a?=>1}, {:<=>1}); in quotes it
// reads each as this reader does. The pass follows only the tokens that
// tell where a Symbol can begin; it stops quoting at anything it cannot
// follow surely, and goes on counting brackets.

struct symbol_pass {
    mrb_state *mrb;
    const char *text;
    const char *p;
    const char *end;
    // The text before `copied` is in `out` (nil until the first Symbol).
    const char *copied;
    mrb_value out;
    int depth;
    int max_depth;
    bool sure;
    // The last token ended a value, so a colon now begins no Symbol.
    bool after_value;
};

static int pass_peek(const symbol_pass *s, size_t ahead = 0)
{
    return s->p + ahead < s->end ? (unsigned char)s->p[ahead] : -1;
}

// Where the parser may end a Symbol as well: a closing parenthesis, a
// semicolon, a comment, the other blanks.
static bool parser_delimiter_at(const char *p, const char *end)
{
    return delimiter_at(p, end) || *p == ')' || *p == ';' || *p == '#' || *p == '\r' || *p == '\f' ||
           *p == '\v';
}

// Steps over a String or quoted Symbol from its opening quote; not sure
// of an unclosed one or of interpolation.
static void pass_string(symbol_pass *s)
{
    char quote = *s->p++;
    while (s->p < s->end && *s->p != quote) {
        if (*s->p == '\\') {
            s->p++;
        } else if (quote == '"' && *s->p == '#' &&
                   (pass_peek(s, 1) == '{' || pass_peek(s, 1) == '$' || pass_peek(s, 1) == '@')) {
            s->sure = false;
        }
        s->p++;
    }
    if (s->p >= s->end) {
        s->sure = false;
        return;
    }
    s->p++;
}

// A colon right after a name or a String makes it a label ("a": 1).
static void pass_label_colon(symbol_pass *s)
{
    if (pass_peek(s) == ':' && pass_peek(s, 1) != ':') {
        s->p++;
        s->after_value = false;
    }
}

// The Symbol after a colon, quoted unless it is a plain name.
static void pass_symbol(symbol_pass *s)
{
    const char *colon = s->p++;
    if (pass_peek(s) == '"' || pass_peek(s) == '\'') {
        pass_string(s);
        return;
    }
    size_t len = symbol_name_length(s->p, s->end, parser_delimiter_at);
    if (len == 0) {
        s->sure = false;
        return;
    }
    bool plain = ident_start((unsigned char)s->p[0]);
    for (size_t i = 1; i < len; i++) {
        plain = plain && ident_char((unsigned char)s->p[i]);
    }
    if (!plain && s->sure) {
        if (mrb_nil_p(s->out)) {
            s->out = mrb_str_new_capa(s->mrb, (size_t)(s->end - s->copied) + 16);
        }
        mrb_str_cat(s->mrb, s->out, s->copied, (size_t)(colon - s->copied));
        mrb_str_cat_lit(s->mrb, s->out, ":\"");
        for (size_t i = 0; i < len; i++) {
            if (s->p[i] == '"' || s->p[i] == '\\' || s->p[i] == '#') {
                mrb_str_cat_lit(s->mrb, s->out, "\\");
            }
            mrb_str_cat(s->mrb, s->out, s->p + i, 1);
        }
        mrb_str_cat_lit(s->mrb, s->out, "\"");
        s->copied = s->p + len;
    }
    s->p += len;
}

// A name, keyword or constant, with the ? or ! the parser takes into it.
static void pass_name(symbol_pass *s)
{
    const char *start = s->p;
    while (s->p < s->end && ident_char((unsigned char)*s->p)) {
        s->p++;
    }
    if ((pass_peek(s) == '?' || pass_peek(s) == '!') && pass_peek(s, 1) != '=') {
        s->p++;
    }
    // The parser reads nothing after __END__.
    if (s->p - start == 7 && memcmp(start, "__END__", 7) == 0) {
        s->sure = false;
    }
    pass_label_colon(s);
}

static void pass_number(symbol_pass *s)
{
    while (s->p < s->end && (ident_char((unsigned char)*s->p) || (*s->p == '.' && digit(pass_peek(s, 1))))) {
        s->p++;
    }
}

static void pass_token(symbol_pass *s)
{
    int c = pass_peek(s);
    bool line_start = s->p == s->text || s->p[-1] == '\n';
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\\') {
        s->p++;
        return;
    }
    bool was_after_value = s->after_value;
    s->after_value = true;
    if (c == '"' || c == '\'') {
        pass_string(s);
        pass_label_colon(s);
    } else if (ident_start(c)) {
        pass_name(s);
    } else if (digit(c)) {
        pass_number(s);
    } else if (c == ']' || c == '}' || c == ')') {
        s->p++;
        s->depth -= s->depth > 0;
    } else if (c == ':' && pass_peek(s, 1) == ':') {
        s->p += 2;
        s->after_value = false;
    } else if (c == ':') {
        if (was_after_value) {
            s->sure = false;
            s->p++;
        } else {
            pass_symbol(s);
        }
    } else if (c == '#') {
        while (s->p < s->end && *s->p != '\n') {
            s->p++;
        }
        s->after_value = was_after_value;
    } else {
        s->after_value = false;
        // A %-literal, regexp, ?c, backquote, global or instance variable,
        // heredoc, =begin comment or a byte outside ASCII: not followed.
        if (c == '%' || c == '/' || c == '?' || c == '`' || c == '$' || c == '@' || c >= 0x80 ||
            (c == '<' && pass_peek(s, 1) == '<') ||
            (c == '=' && line_start && (size_t)(s->end - s->p) >= 6 && memcmp(s->p, "=begin", 6) == 0)) {
            s->sure = false;
        }
        if (c == '[' || c == '{' || c == '(') {
            s->depth++;
            s->max_depth = s->depth > s->max_depth ? s->depth : s->max_depth;
        }
        s->p += c == '=' && pass_peek(s, 1) == '>' ? 2 : 1;
    }
}

bool literal_quote_symbols(mrb_state *mrb, const char *text, size_t len, mrb_value *out, int *depth)
{
    symbol_pass s = {mrb, text, text, text + len, text, mrb_nil_value(), 0, 0, true, false};
    while (s.p < s.end) {
        pass_token(&s);
    }
    *depth = s.max_depth;
    if (!s.sure || mrb_nil_p(s.out)) {
        return false;
    }
    mrb_str_cat(mrb, s.out, s.copied, (size_t)(s.end - s.copied));
    *out = s.out;
    return true;
}

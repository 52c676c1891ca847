// The XML reader and FFI::Misc#parse_xml: the events a document gives (text
// joined across references, comments, CDATA and expat's buffer edges), the
// record's status, error texts and positions, cancelling from every
// callback, the name stack's limits, refused entities (billion laughs,
// external entities, undeclared references), and the Ruby tree through a
// booted VM, with the runtime's wrappers.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "bridge/xml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Every event as a line; `cancel_at` (from 1) makes that callback return 0.
struct Recorder {
    // Lines in the order the callbacks ran, each with a prefix for its kind: "<" opens an element,
    // ">" closes it, "@" is an attribute, "?" an instruction. Tests compare the whole list, so a
    // missing, extra or reordered callback shows up.
    std::vector<std::string> events;
    // Counts the callbacks that go through go_on. on_end stays out of it, because its return value
    // is not used here to cancel.
    int calls = 0;
    // The default 0 cancels nothing, since calls is already 1 or more when go_on compares the two.
    int cancel_at = 0;
    // Counted apart from the events so a test can check that the end is reported exactly once, on
    // success, failure or cancel.
    int ends = 0;
    // One "name@line:byte:total" entry per opened element, kept out of events so that the event
    // lists need no positions.
    std::vector<std::string> positions;
};

// Shared tail of the callbacks that can cancel. The event is stored before the count is compared,
// so the cancelling callback still leaves its line: with cancel_at 3, three events are recorded
// and the third call returns 0.
static int go_on(xml_record *r, const std::string &event)
{
    Recorder *rec = static_cast<Recorder *>(r->userdata);
    rec->events.push_back(event);
    rec->calls++;
    return rec->calls == rec->cancel_at ? 0 : 1;
}

// The data comes with a length, so it is copied by that length and not read up to a NUL. A null
// pointer becomes "(null)", since building a std::string from one is undefined; a field left unset
// then shows up as a plain mismatch.
static std::string bytes(const char *data, int32_t length)
{
    return data ? std::string(data, (size_t)length) : std::string("(null)");
}

static int on_start(xml_record *r)
{
    return go_on(r, "start");
}

// Bypasses go_on, so it never counts as a cancellable callback. The record's status and error must
// already be final here: a good parse gives "end 1 -", a cancelled one "end -1 Cancelled".
static int on_end(xml_record *r)
{
    Recorder *rec = static_cast<Recorder *>(r->userdata);
    rec->ends++;
    rec->events.push_back("end " + std::to_string(r->status) + " " + (r->error ? r->error : "-"));
    return 1;
}

// The element's name arrives in data, not in name. The position is read during the callback
// because the record's line, byte and total move on as parsing continues.
static int on_element_start(xml_record *r)
{
    static_cast<Recorder *>(r->userdata)->positions.push_back(
        bytes(r->data, r->data_length) + "@" + std::to_string(r->line) + ":" + std::to_string(r->byte) + ":" +
        std::to_string(r->total));
    return go_on(r, "<" + bytes(r->data, r->data_length));
}

// Here name is the element that encloses the text and data is the text. In <a>hi<b/>there</a> the
// second piece is again "text[a]", so the reader has to return to the outer name once b closes.
static int on_content(xml_record *r)
{
    return go_on(r, "text[" + bytes(r->name, r->name_length) + "]:" + bytes(r->data, r->data_length));
}

static int on_attribute(xml_record *r)
{
    return go_on(r, "@" + bytes(r->name, r->name_length) + "=" + bytes(r->data, r->data_length));
}

// As with the start callback, the closing element's name comes in data.
static int on_element_end(xml_record *r)
{
    return go_on(r, ">" + bytes(r->data, r->data_length));
}

// The target is in name and the rest in data, so <?go now please?> is recorded as "?go now
// please".
static int on_instruction(xml_record *r)
{
    return go_on(r, "?" + bytes(r->name, r->name_length) + " " + bytes(r->data, r->data_length));
}

// What one parse leaves behind: the return value, the record with its final status, error and
// position, and the events gathered on the way.
struct Parsed {
    int result;
    xml_record record;
    Recorder recorder;
};

// Runs one document with all seven callbacks set. A non-zero cancel_at makes that callback,
// counted from 1, ask the reader to stop.
static Parsed parse(const std::string &text, int cancel_at = 0)
{
    // Zeroing the record matters, since the null callback and text pointers are part of what the
    // reader looks at or leaves behind.
    Parsed p = {};
    p.recorder.cancel_at = cancel_at;
    p.record.userdata = &p.recorder;
    p.record.on_start = on_start;
    p.record.on_end = on_end;
    p.record.on_element_start = on_element_start;
    p.record.on_content = on_content;
    p.record.on_attribute = on_attribute;
    p.record.on_element_end = on_element_end;
    p.record.on_instruction = on_instruction;
    p.result = parse_xml(text.data(), text.size(), &p.record);
    return p;
}

// Builds depth elements inside one another, so nested(2) is <a><a></a></a>. With the default
// one-letter name each open level costs two bytes on the reader's name stack, the letter and its
// NUL.
static std::string nested(int depth, const std::string &name = "a")
{
    std::string s;
    for (int i = 0; i < depth; i++) {
        s += "<" + name + ">";
    }
    for (int i = 0; i < depth; i++) {
        s += "</" + name + ">";
    }
    return s;
}

// Each entity repeats the one before ten times, so lol9 would stand for 100,000,000 copies of
// "lol", about 300 MB of text. The document holds no single quote, which lets a later test paste
// it into a single-quoted Ruby string.
static const char *const BILLION_LAUGHS =
    "<?xml version=\"1.0\"?>"
    "<!DOCTYPE lolz ["
    " <!ENTITY lol \"lol\">"
    " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
    "]>"
    "<lolz>&lol9;</lolz>";

// The name is only printed when a check fails, to tell which document in the table it was.
struct EventCase {
    const char *name;
    std::string text;
    std::vector<std::string> events;
};

TEST(XmlReader, ReportsTheEventsOfADocument)
{
    // The closing line of a good parse: status 1, and "-" because the error is null.
    const std::string ok = "end 1 -";
    // In the character reference case the expected literal is split after \xa9, because a hex
    // escape takes in as many hex digits as follow and would otherwise swallow the "A".
    const std::vector<EventCase> cases = {
        {"elements, an attribute and text", "<a x=\"1\">hi<b/>there</a>",
         {"start", "<a", "@x=1", "text[a]:hi", "<b", ">b", "text[a]:there", ">a", ok}},
        {"a reference does not end text", "<a>a&amp;b&lt;&gt;&apos;&quot;</a>",
         {"start", "<a", "text[a]:a&b<>'\"", ">a", ok}},
        {"character references", "<a>&#233;&#x41;</a>", {"start", "<a", "text[a]:\xc3\xa9" "A", ">a", ok}},
        {"a comment does not end text", "<a>a<!--c-->b</a>", {"start", "<a", "text[a]:ab", ">a", ok}},
        {"CDATA joins the text", "<a>x<![CDATA[<y>&]]>z</a>", {"start", "<a", "text[a]:x<y>&z", ">a", ok}},
        {"blanks between elements are text", "<a>\n <b/>\n</a>",
         {"start", "<a", "text[a]:\n ", "<b", ">b", "text[a]:\n", ">a", ok}},
        {"an instruction before the root", "<?go now please?><a/>",
         {"start", "?go now please", "<a", ">a", ok}},
        {"an instruction inside an element", "<a><?t d?></a>", {"start", "<a", "?t d", ">a", ok}},
        {"an instruction without content reports nothing", "<?t?><a/>", {"start", "<a", ">a", ok}},
        {"the declaration, a comment and a DOCTYPE give nothing",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c --><!DOCTYPE a><a/>", {"start", "<a", ">a", ok}},
        {"an external DTD is not read", "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>",
         {"start", "<a", ">a", ok}},
        {"attribute defaults from the DTD are not part of the tag",
         "<!DOCTYPE a [<!ATTLIST a x CDATA \"1\">]><a y=\"2\"/>", {"start", "<a", "@y=2", ">a", ok}},
        {"an empty attribute value reports nothing", "<a x=\"\" y=\"2\"/>", {"start", "<a", "@y=2", ">a", ok}},
        {"attributes in document order", "<a z='3' y=\"&amp;2\" x='&#65;'/>",
         {"start", "<a", "@z=3", "@y=&2", "@x=A", ">a", ok}},
        {"a byte order mark", "\xef\xbb\xbf<a x=\"&amp;\"/>", {"start", "<a", "@x=&", ">a", ok}},
        {"nesting reports each end", "<a><b><c/></b></a>", {"start", "<a", "<b", "<c", ">c", ">b", ">a", ok}},
    };
    for (const EventCase &c : cases) {
        // Each document gets a fresh record and recorder, so no state carries over from the case
        // before.
        Parsed p = parse(c.text);
        EXPECT_EQ(p.recorder.events, c.events) << c.name;
        EXPECT_EQ(p.result, 1) << c.name;
        EXPECT_EQ(p.record.status, 1) << c.name;
        EXPECT_EQ(p.record.error, nullptr) << c.name;
        EXPECT_EQ(p.recorder.ends, 1) << c.name;
    }
}

TEST(XmlReader, JoinsLongTextAcrossBufferEdges)
{
    // Longer than one slice handed to expat, with references and comments
    // in between, so the text arrives in many pieces.
    std::string body;
    // Grows beside the body: each round adds 15 bytes of XML but 4 bytes of text, since &amp;
    // becomes one character and the empty comment vanishes. That makes 2,250,000 bytes in and
    // 600,000 bytes of text out.
    std::string expected;
    for (int i = 0; i < 150000; i++) {
        body += "abc&amp;<!---->";
        expected += "abc&";
    }
    Parsed p = parse("<a>" + body + "</a>");
    ASSERT_EQ(p.result, 1);
    // Start, open tag, one text, close tag and end. A second text event would mean that the pieces
    // were not joined, and the check also guards the index below.
    ASSERT_EQ(p.recorder.events.size(), 5u);
    EXPECT_EQ(p.recorder.events[2], "text[a]:" + expected);
}

struct ErrorCase {
    const char *name;
    std::string text;
    const char *error;
};

// The first five cases run out of input, including an empty or blank document that never opens a
// root. The last five overflow the name stack in different ways: by depth, by one long element
// name, or by an attribute name or instruction target added on top of the open element's name.
TEST(XmlReader, FailsWithTheReaderErrorTexts)
{
    const std::vector<ErrorCase> cases = {
        {"unclosed root", "<a>", "XML document is incomplete or malformed"},
        {"empty text", "", "XML document is incomplete or malformed"},
        {"only blanks", "  \n", "XML document is incomplete or malformed"},
        {"inside a tag", "<a x=\"1", "XML document is incomplete or malformed"},
        {"inside CDATA", "<a><![CDATA[x", "XML document is incomplete or malformed"},
        {"mismatched close tag", "<a></b>", "Close tag does not match open tag (<Tag> .. </OtherTag>)"},
        {"undeclared entity", "<a>&nope;</a>", "Invalid character or entity reference (&whatever;)"},
        {"undeclared entity in an attribute", "<a x=\"&nope;\"/>", "Invalid character or entity reference (&whatever;)"},
        {"bad character reference", "<a>&#0;</a>", "Invalid character or entity reference (&whatever;)"},
        {"text after the root", "<a/>x", "Syntax error (unexpected byte)"},
        {"a second root", "<a/><b/>", "Syntax error (unexpected byte)"},
        {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", "Syntax error (unexpected byte)"},
        {"control byte", "<a>\x01</a>", "Syntax error (unexpected byte)"},
        {"broken UTF-8", "<a>\xff</a>", "Syntax error (unexpected byte)"},
        {"5,000 nested elements", nested(5000), "Stack overflow (too deeply nested tags or too long element/attribute name)"},
        {"an 8,200-byte name", "<" + std::string(8200, 'n') + "/>",
         "Stack overflow (too deeply nested tags or too long element/attribute name)"},
        {"an 8,192-byte name (no room for its NUL)", "<" + std::string(8192, 'n') + "/>",
         "Stack overflow (too deeply nested tags or too long element/attribute name)"},
        {"an attribute name past the stack", "<a " + std::string(8190, 'x') + "=\"1\"/>",
         "Stack overflow (too deeply nested tags or too long element/attribute name)"},
        {"a target past the stack", "<a><?" + std::string(8190, 't') + " d?></a>",
         "Stack overflow (too deeply nested tags or too long element/attribute name)"},
    };
    for (const ErrorCase &c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.result, 0) << c.name;
        // Failure shows in two places, a return value of 0 and a status of -1, and the two must
        // agree.
        EXPECT_EQ(p.record.status, -1) << c.name;
        EXPECT_STREQ(p.record.error, c.error) << c.name;
        EXPECT_EQ(p.recorder.ends, 1) << c.name;
        // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
        ASSERT_FALSE(p.recorder.events.empty());
        // The end callback must see the same error that the caller finds in the record afterwards.
        EXPECT_EQ(p.recorder.events.back(), std::string("end -1 ") + c.error) << c.name;
    }
}

// The documents sit at or just under the limit of 8,192 bytes. 4,096 levels of "a" take 2 bytes
// each, and a single name of 8,191 takes one more for its NUL. For the attribute and the target,
// the open "a" already holds 2 bytes, leaving 8,189 plus a NUL.
TEST(XmlReader, TheStackHoldsNamesUpToItsSize)
{
    // Each name takes its length plus a NUL.
    const std::vector<std::string> fits = {
        nested(4000),
        nested(4096),
        "<" + std::string(8191, 'n') + "/>",
        "<a " + std::string(8189, 'x') + "=\"1\"/>",
        "<a><?" + std::string(8189, 't') + " d?></a>",
    };
    for (const std::string &text : fits) {
        Parsed p = parse(text);
        EXPECT_EQ(p.result, 1) << text.substr(0, 40);
    }
    // One level more needs 8,194 bytes and must fail, which pins the limit from the other side.
    EXPECT_EQ(parse(nested(4097)).result, 0);
}

// Covers internal, external and parameter entities, whether declared, used in text or used in an
// attribute. All of them must end in the same error as a bad reference, so a caller can't tell
// them apart by the text.
TEST(XmlReader, RefusesEveryEntityButThePredefinedOnes)
{
    const std::vector<std::string> refused = {
        BILLION_LAUGHS,
        // Declared but unused still fails: no entity is ever stored.
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>",
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a b=\"&e;\"/>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"secret.txt\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><a/>",
        "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><a>&e;</a>",
        // With an external subset expat would skip these silently.
        "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&ext;</a>",
        "<!DOCTYPE a SYSTEM \"a.dtd\"><a b=\"&ext;\"/>",
        "<!DOCTYPE a SYSTEM \"a.dtd\"><a b=\"&amp;&ext;\"/>",
    };
    for (const std::string &text : refused) {
        Parsed p = parse(text);
        EXPECT_EQ(p.result, 0) << text;
        EXPECT_STREQ(p.record.error, "Invalid character or entity reference (&whatever;)") << text;
        EXPECT_EQ(p.recorder.ends, 1) << text;
        for (const std::string &e : p.recorder.events) {
            // "lollol" could only come from expanding the nested entities, and "root:" is how a
            // Unix passwd file usually begins. Finding either would mean that replacement text or
            // file content had reached a callback before the parse failed.
            EXPECT_EQ(e.find("lollol"), std::string::npos) << text;
            EXPECT_EQ(e.find("root:"), std::string::npos) << text;
        }
    }
}

TEST(XmlReader, CancelsFromEveryCallback)
{
    // One document that triggers each kind of callback at least once, so the loop below cancels
    // from all of them.
    const std::string text = "<?p q?><a x=\"1\">t<b/>u</a>";
    // An uncancelled run serves as the reference, so the expected events for each cancel are a
    // prefix of it and need no list of their own.
    Parsed full = parse(text);
    ASSERT_EQ(full.result, 1);
    // start, ?p, <a, @x, text, <b, >b, text, >a: nine callbacks that can
    // cancel, then the end.
    ASSERT_EQ(full.recorder.events.size(), 10u);
    // k stops at 9 because the tenth event is the end, which goes_on does not count. For k = 3 the
    // expected list is start, "?p q", "<a" and then "end -1 Cancelled".
    for (int k = 1; k <= 9; k++) {
        Parsed p = parse(text, k);
        EXPECT_EQ(p.result, 0) << k;
        EXPECT_EQ(p.record.status, -1) << k;
        EXPECT_STREQ(p.record.error, "Cancelled") << k;
        EXPECT_EQ(p.recorder.ends, 1) << k;
        // Nothing after the cancelling callback but the end.
        std::vector<std::string> expected(full.recorder.events.begin(), full.recorder.events.begin() + k);
        expected.push_back("end -1 Cancelled");
        EXPECT_EQ(p.recorder.events, expected) << k;
    }
}

TEST(XmlReader, NullRecordAndNullCallbacks)
{
    // Without a record there is nowhere to report to, so even a well-formed document returns 0.
    EXPECT_EQ(parse_xml("<a/>", 4, nullptr), 0);

    // All callbacks are null. The document still has an attribute, text and an instruction, so
    // each missing callback is actually reached and has to be skipped without counting as a
    // cancel.
    xml_record bare = {};
    EXPECT_EQ(parse_xml("<a x=\"1\">t<?p q?></a>", 21, &bare), 1);
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.error, nullptr);
    // After the parse the record must not keep pointers to text or names.
    EXPECT_EQ(bare.data, nullptr);
    EXPECT_EQ(bare.name, nullptr);
    // The same record is used again, so status has to change from 1 to -1 and the error from null
    // to a text.
    EXPECT_EQ(parse_xml("<a>", 3, &bare), 0);
    EXPECT_EQ(bare.status, -1);
    EXPECT_STREQ(bare.error, "XML document is incomplete or malformed");

    // A reused record starts clean.
    Parsed p = parse("<a/>");
    EXPECT_EQ(parse_xml("<a/>", 4, &p.record), 1);
    EXPECT_EQ(p.record.error, nullptr);
}

TEST(XmlReader, RecordsPositions)
{
    Parsed p = parse("<a>\n  <b/>\n\t<c/></a>");
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.recorder.positions, (std::vector<std::string>{"a@1:0:0", "b@2:2:6", "c@3:1:12"}));
    // At the end total is the length of the whole document.
    EXPECT_EQ(p.record.total, 20u);

    Parsed bad = parse("<a>\n<b></c></a>");
    EXPECT_EQ(bad.result, 0);
    EXPECT_EQ(bad.record.line, 2u);
    // expat's place of detection: the mismatched name.
    EXPECT_EQ(bad.record.byte, 5u);
}

// The fixture supplies the booted vm and the game_ directory that the tests below use.
class XmlInRuby : public VmGameDirTest {};

// Each pair is Ruby code and the inspected result. The first pair sets $m for the later ones, so
// their order matters. The outermost element has a nil name and holds the document's top-level
// nodes; :attributes is added after :children, and left out when a tag has none. With true as
// second argument text is stripped, and text that becomes empty is dropped.
TEST_F(XmlInRuby, BuildsTheTree)
{
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_xml('<a x=\"1\">hi<b/>there</a>', true)",
         "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
         ":data=>\"hi\"}, {:type=>:element, :name=>\"b\", :children=>[]}, {:type=>:content, :data=>\"there\"}], "
         ":attributes=>{\"x\"=>\"1\"}}]}"},
        {"$m.parse_xml('<a x=\"1\">hi</a>', true)[:children][0].keys", "[:type, :name, :children, :attributes]"},
        {"$m.parse_xml('<a x=\"1\" y=\"2\"/>', true)[:children][0][:attributes]", "{\"x\"=>\"1\", \"y\"=>\"2\"}"},
        {"$m.parse_xml(\"<a> <b/> t </a>\", false)[:children][0][:children]",
         "[{:type=>:content, :data=>\" \"}, {:type=>:element, :name=>\"b\", :children=>[]}, {:type=>:content, "
         ":data=>\" t \"}]"},
        {"$m.parse_xml(\"<a> <b/> t </a>\", true)[:children][0][:children]",
         "[{:type=>:element, :name=>\"b\", :children=>[]}, {:type=>:content, :data=>\"t\"}]"},
        {"$m.parse_xml(\"<a>\\n\\t<b/>\\n</a>\", true)[:children][0][:children].length", "1"},
        {"$m.parse_xml('<?go now?><a/>', true)[:children]",
         "[{:type=>:pi, :name=>\"go\", :data=>\"now\"}, {:type=>:element, :name=>\"a\", :children=>[]}]"},
        {"$m.parse_xml('<!DOCTYPE a><a/>', true)[:children]", "[{:type=>:element, :name=>\"a\", :children=>[]}]"},
        {"$m.parse_xml('<a>a&amp;b</a>', true)[:children][0][:children]", "[{:type=>:content, :data=>\"a&b\"}]"},
        {"$m.parse_xml('<a>a<!--c-->b</a>', true)[:children][0][:children]", "[{:type=>:content, :data=>\"ab\"}]"},
        {"$m.parse_xml(\"<a>\\xc3\\xa9</a>\", true)[:children][0][:children][0][:data].bytes", "[195, 169]"},
        {"$m.parse_xml('<a/>', nil)[:children][0][:children]", "[]"},
        // Every call makes fresh objects.
        {"t = $m.parse_xml('<a/>', true); t.equal?($m.parse_xml('<a/>', true))", "false"},
    });
}

// A document that fails gives nil and does not raise, whatever the reader's error was. That
// includes a NUL byte inside the text, unlike a NUL in a file path, which raises an ArgumentError.
TEST_F(XmlInRuby, GivesNilForABadDocument)
{
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_xml('<a>', true)", "nil"},
        {"$m.parse_xml('<a></b>', true)", "nil"},
        {"$m.parse_xml('<a/>x', true)", "nil"},
        {"$m.parse_xml('', true)", "nil"},
        {"$m.parse_xml('<a x=\"1\" x=\"2\"/>', true)", "nil"},
        {"$m.parse_xml('<a>&nope;</a>', true)", "nil"},
        {"$m.parse_xml('<a>' * 5000 + '</a>' * 5000, true)", "nil"},
        {"$m.parse_xml('<' + 'n' * 8200 + '/>', true)", "nil"},
        {"$m.parse_xml(\"<a>\\0</a>\", true)", "nil"},
        {"$m.parse_xml('<!DOCTYPE a [<!ENTITY e SYSTEM \"secret.txt\">]><a>&e;</a>', true)", "nil"},
    });
}

TEST_F(XmlInRuby, RefusesTheBillionLaughs)
{
    // The document goes between single quotes, where Ruby leaves its double quotes and ampersands
    // alone.
    std::string code = "FFI::Misc.new.parse_xml('";
    code += BILLION_LAUGHS;
    code += "', true)";
    EXPECT_EQ(vm->eval(code), "nil");
}

// 4,000 levels use 8,000 of the 8,192 bytes on the name stack. The Ruby code walks down in a loop
// and returns just the depth and the innermost children, so the check doesn't have to inspect the
// whole deep tree. The nameless outer element is the starting point and is not counted.
TEST_F(XmlInRuby, ParsesDeepNestingWithinTheStack)
{
    expect_ruby(*vm, {
        {"n = FFI::Misc.new.parse_xml('<a>' * 4000 + 'x' + '</a>' * 4000, true); d = 0; "
         "while n[:children][0] && n[:children][0][:type] == :element; n = n[:children][0]; d += 1; end; "
         "[d, n[:children]]",
         "[4000, [{:type=>:content, :data=>\"x\"}]]"},
    });
}

TEST_F(XmlInRuby, ReadsFilesThroughTheSearchPath)
{
    // The blanks around <item> matter: with stripping off, doc has three children (text, item,
    // text), and with stripping on just the item is left.
    ASSERT_TRUE(write_file(game_ / "data/doc.xml", "<?xml version=\"1.0\"?>\n<doc>\n  <item id=\"7\"> x </item>\n</doc>\n"));
    ASSERT_TRUE(write_file(game_ / "data/bad.xml", "<doc>"));
    ASSERT_TRUE(write_file(game_ / "secret.txt", "root:x:0:0"));
    // A missing file gives nil, the same as a malformed one, so the caller can't tell the two
    // apart by the result.
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_xml_file('data/doc.xml', true)[:children][0][:children]",
         "[{:type=>:element, :name=>\"item\", :children=>[{:type=>:content, :data=>\"x\"}], :attributes=>{\"id\"=>\"7\"}}]"},
        {"$m.parse_xml_file('data/doc.xml', false)[:children][0][:children].length", "3"},
        {"$m.parse_xml_file('data/bad.xml', true)", "nil"},
        {"$m.parse_xml_file('data/missing.xml', true)", "nil"},
        {"$m.parse_xml_file(\"data/doc.xml\\0\", true)", "ArgumentError: string contains null byte"},
    });
}

// Wrong arguments raise, in contrast to bad documents. The second argument is required here; the
// default for it belongs to the runtime's wrappers.
TEST_F(XmlInRuby, ChecksItsArguments)
{
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_xml(5, true)", "TypeError: Integer cannot be converted to String"},
        {"$m.parse_xml('<a/>')", "ArgumentError: wrong number of arguments (given 1, expected 2)"},
        {"$m.parse_xml_file(5, true)", "TypeError: Integer cannot be converted to String"},
    });
}

// The builder calls String#strip!, so replacing that method raises in the middle of a parse. The
// second pair runs while the replacement is still in place and works because no stripping is asked
// for; the third puts the original back and shows that stripping works again in the same VM.
TEST_F(XmlInRuby, ARaiseInsideTheBuilderGoesOnAndTheVmKeepsWorking)
{
    expect_ruby(*vm, {
        {"class String; alias_method :__kept_strip__, :strip!; def strip!; raise 'no strip'; end; end; "
         "FFI::Misc.new.parse_xml('<a> t </a>', true)",
         "RuntimeError: no strip"},
        {"FFI::Misc.new.parse_xml('<a> t </a>', false)[:children][0][:children]",
         "[{:type=>:content, :data=>\" t \"}]"},
        {"class String; alias_method :strip!, :__kept_strip__; end; "
         "FFI::Misc.new.parse_xml('<a> t </a>', true)[:children][0][:children]",
         "[{:type=>:content, :data=>\"t\"}]"},
    });
}

// The replaced strip! runs for the text in <b> and swaps the source for 100,000 bytes of "x",
// once, guarded by $done. If the reader were still using the caller's bytes, the rest of the
// document would be gone; finding "c" after "b" shows that it was not. The original method is
// restored before the result is returned.
TEST_F(XmlInRuby, TheBuilderWorksOnACopyOfTheText)
{
    // strip! rewrites the caller's String while the reader is inside it.
    expect_ruby(*vm, {
        {"$src = '<a><b> t </b><c>' + 'u' * 5000 + '</c></a>'; "
         "class String; alias_method :__kept_strip__, :strip!; "
         "def strip!; unless $done; $done = true; $src.replace('x' * 100_000); end; __kept_strip__; end; end; "
         "r = FFI::Misc.new.parse_xml($src, true)[:children][0][:children].map { |n| n[:name] }; "
         "class String; alias_method :strip!, :__kept_strip__; end; r",
         "[\"b\", \"c\"]"},
    });
}

// Through $fwx the second argument may be left out and then counts as true, while an explicit
// false still keeps the blanks. Missing files and bad documents give nil here too.
TEST_F(XmlInRuby, TheRuntimeWrappersStripByDefault)
{
    ASSERT_TRUE(write_file(game_ / "doc.xml", "<a> t </a>"));
    expect_ruby(*vm, {
        {"$fwx.parse_xml('<a> t </a>')[:children][0][:children]", "[{:type=>:content, :data=>\"t\"}]"},
        {"$fwx.parse_xml('<a> t </a>', false)[:children][0][:children]", "[{:type=>:content, :data=>\" t \"}]"},
        {"$fwx.parse_xml_file('doc.xml')[:children][0][:children]", "[{:type=>:content, :data=>\"t\"}]"},
        {"$fwx.parse_xml_file('doc.xml', false)[:children][0][:children]", "[{:type=>:content, :data=>\" t \"}]"},
        {"$fwx.parse_xml_file('none.xml')", "nil"},
        {"$fwx.parse_xml('<a>')", "nil"},
    });
}

} // namespace

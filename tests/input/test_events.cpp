// The platform event bridge through the real VM boot: batches built here as
// the render thread writes them, delivered on this thread, and the raw event
// hashes read back in Ruby from args.events[:raw].

#include "support/event_batch_test.h"
#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/host_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "host/vm_boot.h"
#include "input/cbridge.h"
#include "input/events.h"
#include "render/render_context.h"
#include "scene/threadstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// Batches hold events as raw bytes, so a test that counts bytes depends on this size. The 30 stray
// bytes behind the whole event in the torn batch below are a partial event only while one event
// takes 56.
static_assert(sizeof(SDL_Event) == 56, "batches carry 56-byte events");

namespace {

// One number serves twice: as the context's a11y_event_type and as the code the tests put in a
// matching user event. SDL_USEREVENT is 32768, so the codes 12345 and 32769 used below do not
// match.
enum { A11Y_EVENT_TYPE = SDL_USEREVENT };

// The activation time sits in the global host state and outlives a test, so it is zeroed on both
// sides of each one. A value left behind would turn a later matching user event into an
// activation.
class Events : public EventBatchTest {
protected:
    void SetUp() override
    {
        EventBatchTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be looked for here before rc_ is used.
        ASSERT_FALSE(HasFatalFailure());
        rc_->a11y_event_type = A11Y_EVENT_TYPE;
        SDL_AtomicSet(&host.atomic_a11y_activation_occurred_at, 0);
    }
    void TearDown() override
    {
        SDL_AtomicSet(&host.atomic_a11y_activation_occurred_at, 0);
        EventBatchTest::TearDown();
    }
};

// The modifiers are 0x0001 | 0x2000 = 0x2001, which is the 8193 in the expected hashes. The
// scancode of A is 4 and its key code is 97.
SDL_Event key(Uint32 type, Uint8 state, Uint8 repeat)
{
    SDL_Event e = event_of(type);
    e.key.state = state;
    e.key.repeat = repeat;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    e.key.keysym.sym = SDLK_a;
    e.key.keysym.mod = KMOD_LSHIFT | KMOD_CAPS;
    return e;
}

// SDL keeps composition text and typed text in different members of the event union, so the type
// picks the one to fill. strncpy stops at the field's size and zero-fills the rest, so the short
// strings used here end in a NUL. The start of 2 and length of -1 show that signed values come
// through unchanged.
SDL_Event text(Uint32 type, const char *s)
{
    SDL_Event e = event_of(type);
    if (type == SDL_TEXTEDITING) {
        strncpy(e.edit.text, s, sizeof e.edit.text);
        e.edit.start = 2;
        e.edit.length = -1;
    } else {
        strncpy(e.text.text, s, sizeof e.text.text);
    }
    return e;
}

// The mouse id is unsigned: SDL_TOUCH_MOUSEID must read 4294967295 in Ruby, not -1. The button
// state is filled in although the expected hash has no key for it.
SDL_Event motion(Uint32 which)
{
    SDL_Event e = event_of(SDL_MOUSEMOTION);
    e.motion.which = which;
    e.motion.state = SDL_BUTTON_LMASK;
    e.motion.x = 640;
    e.motion.y = 360;
    e.motion.xrel = -3;
    e.motion.yrel = 7;
    return e;
}

SDL_Event button(Uint32 type, Uint8 state)
{
    SDL_Event e = event_of(type);
    e.button.which = 0;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.state = state;
    e.button.clicks = 2;
    e.button.x = 10;
    e.button.y = -20;
    return e;
}

// Only the whole-number x and y are set, yet the hash expected for x = -2 has precise_x -2.0, so
// the precise values have to follow from the whole ones.
SDL_Event wheel(Sint32 x, Sint32 y, Uint32 direction)
{
    SDL_Event e = event_of(SDL_MOUSEWHEEL);
    e.wheel.which = 0;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = direction;
    return e;
}

// Joystick and game controller buttons have their own union members. The id is signed in both, so
// a joystick id of -1 must stay -1 in the hash, unlike the mouse id above.
SDL_Event joy(Uint32 type, SDL_JoystickID which, Uint8 b, Uint8 state)
{
    SDL_Event e = event_of(type);
    if (type == SDL_JOYBUTTONDOWN || type == SDL_JOYBUTTONUP) {
        e.jbutton.which = which;
        e.jbutton.button = b;
        e.jbutton.state = state;
    } else {
        e.cbutton.which = which;
        e.cbutton.button = b;
        e.cbutton.state = state;
    }
    return e;
}

// The event carries only the pointer. The text behind data1 must live until the delivery has run,
// which is why the tests keep it in local arrays.
SDL_Event user(Sint32 code, void *data1)
{
    SDL_Event e = event_of(SDL_USEREVENT);
    e.user.code = code;
    e.user.data1 = data1;
    return e;
}

struct EventCase {
    SDL_Event event;
    const char *expected;
};

} // namespace

// Each case pairs an event with the inspect text of its whole hash, so key order and number types
// are checked too, as in 1 for :y beside 1.0 for :precise_y.
TEST_F(Events, EveryKindGivesItsRawHash)
{
    RubyVm vm(game_.path().c_str());
    // The delivery frees dropped text, so it has to come from SDL's allocator; a string literal
    // here would be freed as well. The plain SDL_DROPFILE event further down has no text at all
    // and must give an empty :file.
    SDL_Event drop_file = event_of(SDL_DROPFILE);
    drop_file.drop.file = SDL_strdup("/tmp/dropped file.png");
    SDL_Event drop_text = event_of(SDL_DROPTEXT);
    drop_text.drop.file = SDL_strdup("some text");
    SDL_Event window = event_of(SDL_WINDOWEVENT);
    window.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    // Kinds without a hash shape of their own (window, quit, axis, hat, finger) still give one
    // entry with their type number and :unknown. They must not be skipped, or the indexes of the
    // checks below would shift.
    const std::vector<EventCase> cases = {
        {key(SDL_KEYDOWN, SDL_PRESSED, 0),
         "{:type_enum=>768, :type=>:key_down, :state=>1, :repeat=>0, :keysym=>{:scancode=>4, :sym=>97, :mod=>8193}}"},
        {key(SDL_KEYUP, SDL_RELEASED, 1),
         "{:type_enum=>769, :type=>:key_up, :state=>0, :repeat=>1, :keysym=>{:scancode=>4, :sym=>97, :mod=>8193}}"},
        {text(SDL_TEXTEDITING, "ed\xc3\xa9"),
         "{:type_enum=>770, :type=>:text_editing, :text=>\"ed\\xc3\\xa9\", :start=>2, :length=>-1}"},
        {text(SDL_TEXTINPUT, "Hi!"), "{:type_enum=>771, :type=>:text_input, :text=>\"Hi!\"}"},
        {motion(0), "{:type_enum=>1024, :type=>:mouse_motion, :which=>0, :x=>640, :y=>360, :xrel=>-3, :yrel=>7}"},
        {motion(SDL_TOUCH_MOUSEID),
         "{:type_enum=>1024, :type=>:mouse_motion, :which=>4294967295, :x=>640, :y=>360, :xrel=>-3, :yrel=>7}"},
        {button(SDL_MOUSEBUTTONDOWN, SDL_PRESSED),
         "{:type_enum=>1025, :type=>:mouse_button, :x=>10, :y=>-20, :clicks=>2, :state=>1, :which=>0, :button=>3}"},
        {button(SDL_MOUSEBUTTONUP, SDL_RELEASED),
         "{:type_enum=>1026, :type=>:mouse_button, :x=>10, :y=>-20, :clicks=>2, :state=>0, :which=>0, :button=>3}"},
        {wheel(0, 1, SDL_MOUSEWHEEL_NORMAL),
         "{:type_enum=>1027, :type=>:mouse_wheel, :which=>0, :x=>0, :y=>1, :direction=>0, :precise_x=>0.0, "
         ":precise_y=>1.0}"},
        {wheel(-2, 0, SDL_MOUSEWHEEL_FLIPPED),
         "{:type_enum=>1027, :type=>:mouse_wheel, :which=>0, :x=>-2, :y=>0, :direction=>1, :precise_x=>-2.0, "
         ":precise_y=>0.0}"},
        {joy(SDL_JOYBUTTONDOWN, 3, 7, SDL_PRESSED),
         "{:type_enum=>1539, :type=>:joypad_button, :which=>3, :button=>7, :state=>1}"},
        {joy(SDL_JOYBUTTONUP, -1, 0, SDL_RELEASED),
         "{:type_enum=>1540, :type=>:joypad_button, :which=>-1, :button=>0, :state=>0}"},
        {joy(SDL_CONTROLLERBUTTONDOWN, 1, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED),
         "{:type_enum=>1617, :type=>:controller_button, :which=>1, :button=>0, :state=>1}"},
        {joy(SDL_CONTROLLERBUTTONUP, 1, SDL_CONTROLLER_BUTTON_START, SDL_RELEASED),
         "{:type_enum=>1618, :type=>:controller_button, :which=>1, :button=>6, :state=>0}"},
        {drop_file, "{:type_enum=>4096, :type=>:drop_file, :file=>\"/tmp/dropped file.png\"}"},
        {drop_text, "{:type_enum=>4097, :type=>:drop_text, :file=>\"some text\"}"},
        {event_of(SDL_DROPFILE), "{:type_enum=>4096, :type=>:drop_file, :file=>\"\"}"},
        {event_of(SDL_RENDER_TARGETS_RESET), "{:type_enum=>8192, :type=>:render_targets_reset}"},
        {event_of(SDL_RENDER_DEVICE_RESET), "{:type_enum=>8193, :type=>:render_device_reset}"},
        {window, "{:type_enum=>512, :type=>:unknown}"},
        {event_of(SDL_QUIT), "{:type_enum=>256, :type=>:unknown}"},
        {event_of(SDL_CONTROLLERAXISMOTION), "{:type_enum=>1616, :type=>:unknown}"},
        {event_of(SDL_JOYHATMOTION), "{:type_enum=>1538, :type=>:unknown}"},
        {event_of(SDL_FINGERDOWN), "{:type_enum=>1792, :type=>:unknown}"},
        {user(12345, nullptr), "{:type_enum=>32768, :type=>:unknown}"},
    };
    // All events go into one delivery in table order, so case i is read back as raw[i].
    std::vector<SDL_Event> events;
    for (const EventCase &c : cases) {
        events.push_back(c.event);
    }
    // The drop texts are freed by the delivery (the leak checker sees it).
    deliver(events);
    std::vector<RubyCase> checks;
    // The code strings are all built before a pointer to one is taken. Growing the vector moves
    // its strings, which could leave earlier c_str() pointers dangling. size_text is a named
    // variable for the same reason: it must live until expect_ruby has run.
    std::vector<std::string> codes;
    for (size_t i = 0; i < cases.size(); i++) {
        codes.push_back("$args.events[:raw][" + std::to_string(i) + "]");
    }
    for (size_t i = 0; i < cases.size(); i++) {
        checks.push_back({codes[i].c_str(), cases[i].expected});
    }
    std::string size_text = std::to_string(cases.size());
    checks.push_back({"$args.events[:raw].size", size_text.c_str()});
    expect_ruby(vm, checks);
    // The SDL_QUIT case in the table also sets the quit slot of the first controller.
    EXPECT_EQ(game.controller_key_states[0][EVENTS_QUIT_SLOT], 1);
}

// SDL's text field is 32 bytes. Filled with 'x' to its last byte it has no terminator, so a reader
// that looks for the NUL alone would run on into other memory; the size must be exactly 32.
TEST_F(Events, TextWithoutItsNulStopsAtTheBuffer)
{
    RubyVm vm(game_.path().c_str());
    SDL_Event e = event_of(SDL_TEXTINPUT);
    memset(e.text.text, 'x', sizeof e.text.text);
    deliver({e});
    expect_ruby(vm, {{"$args.events[:raw][0][:text].size", "32"}});
}

TEST_F(Events, BatchesAreReadInOrderAndNeverPastTheirEnd)
{
    RubyVm vm(game_.path().c_str());
    // Count larger than the events written.
    queue_batch(5, {text(SDL_TEXTINPUT, "a"), text(SDL_TEXTINPUT, "b")});
    // A torn event after one whole event.
    queue_batch(3, {text(SDL_TEXTINPUT, "c")}, 30);
    // A count of zero with an event behind it, and a negative count.
    queue_batch(0, {text(SDL_TEXTINPUT, "zero")});
    queue_batch(-4, {text(SDL_TEXTINPUT, "negative")});
    // No count at all.
    threadstream *empty = threadstream_allocate();
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(threadstream_pack_bytes(empty, "abc", 3));
    threadstreamqueue_putitem(rc_->event_queue, empty);
    queue_batch(1, {text(SDL_TEXTINPUT, "d")});
    // One call has to empty the queue, bad batches included. A malformed batch loses only its own
    // unreadable part: "zero" and "negative" are missing from the result, while "d", queued behind
    // them, still arrives.
    events_deliver_batches(rc_, &game);
    EXPECT_EQ(threadstreamqueue_count(rc_->event_queue), 0);
    expect_ruby(vm, {{"$args.events[:raw].map { |e| e[:text] }", "[\"a\", \"b\", \"c\", \"d\"]"}});
}

TEST_F(Events, QuitSetsTheQuitSlotAndStillGivesARawHash)
{
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(game.controller_key_states[0][EVENTS_QUIT_SLOT], 0);
    // An ordinary event leaves the slot at 0, so the 1 read further down comes from the quit
    // event.
    deliver({event_of(SDL_KEYDOWN)});
    EXPECT_EQ(game.controller_key_states[0][EVENTS_QUIT_SLOT], 0);
    deliver({event_of(SDL_QUIT)});
    EXPECT_EQ(game.controller_key_states[0][EVENTS_QUIT_SLOT], 1);
    expect_ruby(vm, {{"$args.events[:raw].map { |e| e[:type] }", "[:key_down, :unknown]"}});
}

TEST_F(Events, AccessibilityActivationNeedsItsCodeTheAtomicAndAnId)
{
    RubyVm vm(game_.path().c_str());
    char id[] = "play-button";
    char empty[] = "";
    // Not yet occurred: unknown, atomic untouched.
    deliver({user(A11Y_EVENT_TYPE, id)});
    SDL_AtomicSet(&host.atomic_a11y_activation_occurred_at, 4321);
    // Another code, an empty id and no id leave the atomic set.
    deliver({user(A11Y_EVENT_TYPE + 1, id), user(A11Y_EVENT_TYPE, empty), user(A11Y_EVENT_TYPE, nullptr)});
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_a11y_activation_occurred_at), 4321);
    // Code, non-zero atomic and non-empty id now come together. The time moves into the hash as
    // :activated_global_at 4321 and the atomic goes back to 0.
    deliver({user(A11Y_EVENT_TYPE, id)});
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_a11y_activation_occurred_at), 0);
    // Used up: the next matching event is not an activation.
    deliver({user(A11Y_EVENT_TYPE, id)});
    // Entry 0 is the delivery before the atomic was set, 1 to 3 are the three events refused
    // together, 4 is the activation and 5 the event after it was used up.
    expect_ruby(vm, {
                        {"$args.events[:raw][0..3].map { |e| e[:type] }", "[:unknown, :unknown, :unknown, :unknown]"},
                        {"$args.events[:raw][0].keys", "[:type_enum, :type]"},
                        {"$args.events[:raw][4]",
                         "{:type_enum=>32768, :type=>:a11y_activation_event, :activated_id=>\"play-button\", "
                         ":activated_global_at=>4321}"},
                        {"$args.events[:raw][5]", "{:type_enum=>32768, :type=>:unknown}"},
                    });
}

// The accessibility event type is read from the render context. Without one there is nothing to
// compare the code with, so even an event that would match stays unknown and the atomic keeps its
// 9.
TEST_F(Events, WithoutAContextNoEventIsAnActivation)
{
    RubyVm vm(game_.path().c_str());
    char id[] = "x";
    SDL_AtomicSet(&host.atomic_a11y_activation_occurred_at, 9);
    SDL_Event e = user(A11Y_EVENT_TYPE, id);
    events_process_raw(nullptr, &e, &game);
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_a11y_activation_occurred_at), 9);
    expect_ruby(vm, {{"$args.events[:raw]", "[{:type_enum=>32768, :type=>:unknown}]"}});
}

TEST_F(Events, TheRuntimesRawEventReceivesEachHashAndItsErrorsAreContained)
{
    RubyVm vm(game_.path().c_str());
    // The replacement method notes the type first, then raises for 'boom', then stores the hash.
    // So $seen has three entries and the raw list two, which shows that an error in one event does
    // not stop the next.
    ASSERT_EQ(vm.eval("class FWX::Runtime\n"
                      "  def raw_event(event)\n"
                      "    ($seen ||= []) << event[:type]\n"
                      "    raise ArgumentError, 'bad text' if event[:text] == 'boom'\n"
                      "    args.events[:raw] << event\n"
                      "  end\n"
                      "end\n"
                      "nil"),
              "nil");
    // Empties the log so that a message found below comes from this delivery.
    log_free_entries(log_take_entries());
    deliver({text(SDL_TEXTINPUT, "one"), text(SDL_TEXTINPUT, "boom"), text(SDL_TEXTINPUT, "two")});
    expect_ruby(vm, {
                        {"$seen", "[:text_input, :text_input, :text_input]"},
                        {"$args.events[:raw].map { |e| e[:text] }", "[\"one\", \"two\"]"},
                    });
    bool logged = false;
    log_entry *list = log_take_entries();
    for (log_entry *l = list; l; l = l->next) {
        logged = logged || strstr(l->message, "bad text");
    }
    log_free_entries(list);
    EXPECT_TRUE(logged);
}

// Symbol numbers belong to one mruby state. An event is delivered before the reboot so that the
// names have been used once; numbers kept from the first VM could then name something else in the
// second.
TEST_F(Events, NamesAreInternedAgainAfterAReboot)
{
    RubyVm vm(game_.path().c_str());
    deliver({event_of(SDL_RENDER_DEVICE_RESET)});
    vm.reboot();
    deliver({wheel(0, -1, SDL_MOUSEWHEEL_NORMAL)});
    expect_ruby(vm, {{"$args.events[:raw].map { |e| [e[:type], e[:y], e[:precise_y]] }", "[[:mouse_wheel, -1, -1.0]]"}});
}

TEST_F(Events, TheArenaIsRestoredAfterEveryEvent)
{
    RubyVm vm(game_.path().c_str());
    std::vector<SDL_Event> events(2000, key(SDL_KEYDOWN, SDL_PRESSED, 0));
    // The save call returns the arena's current index. One object left behind per event would
    // raise it by 2000 here.
    int before = mrb_gc_arena_save(vm.mrb());
    deliver(events);
    EXPECT_EQ(mrb_gc_arena_save(vm.mrb()), before);
    expect_ruby(vm, {{"$args.events[:raw].size", "2000"}});
}

// The text of an extended edit (the IME hint's long compositions) is SDL's
// allocation, handed over with the event: it is freed once delivered, with
// or without a VM. SDL counts its allocations, so a leak of one text per
// event shows there even outside the leak checker.
TEST_F(Events, ExtendedEditTextIsFreedOnDelivery)
{
    // Returns how many SDL allocations are left over from 100 edits. The count is taken before the
    // texts are made, so freeing them all gives about 0 and leaking them about 100; the limit of
    // 50 leaves room for unrelated allocations.
    auto deliver_edits = [this] {
        const int before = SDL_GetNumAllocations();
        std::vector<SDL_Event> events;
        for (int i = 0; i < 100; i++) {
            SDL_Event e = event_of(SDL_TEXTEDITING_EXT);
            e.editExt.text = SDL_strdup(std::string(300, (char)('a' + i % 26)).c_str());
            e.editExt.length = 300;
            events.push_back(e);
        }
        deliver(events);
        EXPECT_EQ(threadstreamqueue_count(rc_->event_queue), 0);
        return SDL_GetNumAllocations() - before;
    };
    {
        RubyVm vm(game_.path().c_str());
        // A first delivery runs before the counting, so that what is allocated once on first use
        // is not taken for a leak.
        deliver({text(SDL_TEXTINPUT, "warm")});
        EXPECT_LT(deliver_edits(), 50);
        expect_ruby(vm, {{"$args.events[:raw].last[:type]", ":unknown"}});
    }
    vm_boot_close();
    EXPECT_LT(deliver_edits(), 50);
}

// Without a VM there is no hash to build, but the queue must still be emptied and the dropped text
// freed, or batches would pile up.
TEST_F(Events, NoVmDeliversNothingButStillFreesDrops)
{
    vm_boot_close();
    SDL_Event drop = event_of(SDL_DROPFILE);
    drop.drop.file = SDL_strdup("/tmp/x");
    deliver({drop, event_of(SDL_QUIT)});
    EXPECT_EQ(threadstreamqueue_count(rc_->event_queue), 0);
}

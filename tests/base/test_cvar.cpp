// Cvar store: parsing by type, pending values, locks, re-registration, the
// cvar files and their precedence, the registration hook, reading by name and
// string values copied out while another thread replaces them.

#include "base/cvar.h"
#include "base/log.h"
#include "support/engine_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <physfs.h>

#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Drops what is queued in the log.
void drop_log_entries()
{
    // Taking the entries empties the queue, and the list taken still has to be handed back to be
    // freed.
    log_free_entries(log_take_entries());
}

// Storage that tests hand to the store is static: TearDown's cvar_quit still
// writes to it after the test body has returned. The log is active (not
// ready, so at level debug) and its queue is read back by `log_of`.
class CvarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_EQ(log_init(), 1);
        // Tests compare the log text exactly, or expect a message at position 0, so each one
        // starts with an empty queue.
        drop_log_entries();
    }
    void TearDown() override
    {
        // The store goes first because it reports through the log. Quitting it also empties it, so
        // names such as "t.x" can be used again by the next test.
        cvar_quit();
        quit_log();
    }
    static void quit_log() { log_quit_quietly(); }
};

// A test with a directory mounted as the virtual file system's root.
class CvarFileTest : public CvarTest {
protected:
    void SetUp() override
    {
        // The override hides the base version, so the log has to be started explicitly from here.
        CvarTest::SetUp();
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        // A null mount point means the root, so "cvars.txt" in the virtual file system is `dir /
        // "cvars.txt"` on disk. PhysFS reports failure as 0.
        ASSERT_NE(PHYSFS_mount(dir.path().c_str(), nullptr, 1), 0);
    }
    void TearDown() override
    {
        // Same order as the base class, with PhysFS shut down last. `dir` is a member and is
        // destroyed after TearDown, when it is no longer mounted.
        cvar_quit();
        quit_log();
        PHYSFS_deinit();
    }
    TempDir dir;
};


// One text read as one type. Only the expected field that belongs to `type` is compared; the
// others are filled with 0.
struct ParseCase {
    int type;
    const char *text;
    // Expected value: `i` for int and bool, `u` for uint, `f` for float.
    int32_t i;
    uint32_t u;
    float f;
};

// Bool is 1 for a nonzero leading number or for the whole word "true" in any case, so "true " with
// its trailing space gives 0. Numbers stop at the first character that does not fit: "12abc" is 12
// and "abc" is 0. Integers keep their low 32 bits: 2147483648 is 2^31 and becomes INT32_MIN,
// 4294967297 is 2^32 + 1 and becomes 1, and "-1" read as uint is 2^32 - 1.
const std::vector<ParseCase> PARSE_CASES = {
    {CVAR_TYPE_BOOL, "1", 1, 0, 0},
    {CVAR_TYPE_BOOL, "7", 1, 0, 0},
    {CVAR_TYPE_BOOL, "-1", 1, 0, 0},
    {CVAR_TYPE_BOOL, "true", 1, 0, 0},
    {CVAR_TYPE_BOOL, "TRUE", 1, 0, 0},
    {CVAR_TYPE_BOOL, "tRuE", 1, 0, 0},
    {CVAR_TYPE_BOOL, " 3", 1, 0, 0},
    {CVAR_TYPE_BOOL, "0", 0, 0, 0},
    {CVAR_TYPE_BOOL, "false", 0, 0, 0},
    {CVAR_TYPE_BOOL, "yes", 0, 0, 0},
    {CVAR_TYPE_BOOL, "", 0, 0, 0},
    {CVAR_TYPE_BOOL, "true ", 0, 0, 0},
    {CVAR_TYPE_INT, "12abc", 12, 0, 0},
    {CVAR_TYPE_INT, "abc", 0, 0, 0},
    {CVAR_TYPE_INT, "  +42", 42, 0, 0},
    {CVAR_TYPE_INT, "-17", -17, 0, 0},
    {CVAR_TYPE_INT, "2147483648", INT32_MIN, 0, 0},
    {CVAR_TYPE_INT, "4294967297", 1, 0, 0},
    {CVAR_TYPE_UINT, "-1", 0, 4294967295u, 0},
    {CVAR_TYPE_UINT, "50", 0, 50, 0},
    {CVAR_TYPE_UINT, "x9", 0, 0, 0},
    {CVAR_TYPE_FLOAT, "0.1", 0, 0, 0.1f},
    {CVAR_TYPE_FLOAT, "-2.5e2", 0, 0, -250.0f},
    {CVAR_TYPE_FLOAT, "abc", 0, 0, 0.0f},
};

// The casts are unchecked, so `storage` must point to an object of the kind that `c.type` calls
// for. Bool has no case of its own because it is stored in a cvar_int, like int.
void expect_parsed(const ParseCase &c, void *storage, const char *how)
{
    // The trace is added to a failure inside this function. `how` tells the two passes over the
    // same case apart.
    SCOPED_TRACE(std::string(how) + " type " + std::to_string(c.type) + " \"" + c.text + "\"");
    switch (c.type) {
    case CVAR_TYPE_UINT:
        EXPECT_EQ(static_cast<cvar_uint *>(storage)->load(), c.u);
        break;
    case CVAR_TYPE_FLOAT:
        // The comparison is exact: "0.1" has to give the very same float as the literal 0.1f.
        EXPECT_EQ(static_cast<cvar_float *>(storage)->load(), c.f);
        break;
    default:
        EXPECT_EQ(static_cast<cvar_int *>(storage)->load(), c.i);
        break;
    }
}

} // namespace

// Parsing by type

TEST_F(CvarTest, DefaultsAndSetTextsAreReadByType)
{
    for (size_t n = 0; n < PARSE_CASES.size(); n++) {
        const ParseCase &c = PARSE_CASES[n];
        // Start from a value no case expects, so a missed store shows.
        std::string name = "parse.default." + std::to_string(n);
        // The kind of object is only known at run time, so raw bytes are used, sized and aligned
        // to hold whichever of the three is built in them.
        alignas(4) unsigned char storage[4];
        // The branches have unrelated pointer types, so each is cast to void * to give the
        // conditional a single type.
        void *slot = c.type == CVAR_TYPE_UINT    ? (void *)new (storage) cvar_uint(123)
                     : c.type == CVAR_TYPE_FLOAT ? (void *)new (storage) cvar_float(123.0f)
                                                 : (void *)new (storage) cvar_int(123);
        ASSERT_EQ(cvar_register(name.c_str(), c.type, "a test cvar", slot, c.text), 1);
        expect_parsed(c, slot, "default");

        // The same text through cvar_set, over a different starting value.
        std::string set_name = "parse.set." + std::to_string(n);
        alignas(4) unsigned char set_storage[4];
        void *set_slot = c.type == CVAR_TYPE_UINT    ? (void *)new (set_storage) cvar_uint(0)
                         : c.type == CVAR_TYPE_FLOAT ? (void *)new (set_storage) cvar_float(0.0f)
                                                     : (void *)new (set_storage) cvar_int(0);
        // The default "77" is stored first, so the set has to replace it: for "12abc" the slot
        // goes from 77 to 12, and for "false" from 1 to 0.
        ASSERT_EQ(cvar_register(set_name.c_str(), c.type, "a test cvar", set_slot, "77"), 1);
        ASSERT_EQ(cvar_set(set_name.c_str(), c.text), 1);
        expect_parsed(c, set_slot, "set");
        // Storage on the stack must not outlive its cvar.
        cvar_quit();
    }
}

TEST_F(CvarTest, StringValuesAreCopiedExactly)
{
    static cvar_string s = nullptr;
    ASSERT_EQ(cvar_register("t.text", CVAR_TYPE_STRING, "text", &s, "  padded value "), 1);
    // Spaces at both ends survive here. Trimming belongs to the file loader, not to registering or
    // setting.
    EXPECT_EQ(cvar_storage_text(&s), "  padded value ");
    // An empty text is a proper value, unlike a null one, which cvar_set refuses.
    ASSERT_EQ(cvar_set("t.text", ""), 1);
    EXPECT_EQ(cvar_storage_text(&s), "");
    // Reading by name has to agree with reading through the storage.
    EXPECT_EQ(cvar_text("t.text"), "");
}

TEST_F(CvarTest, RegisterIntFormatsItsDefault)
{
    static cvar_int v(0);
    ASSERT_EQ(cvar_register_int("t.config_ui", "ui", &v, -1), 1);
    // The storage held 0, so -1 can only have come from the default, with its sign intact.
    EXPECT_EQ(v.load(), -1);
    cvar_value got;
    ASSERT_EQ(cvar_get("t.config_ui", &got), 1);
    EXPECT_EQ(got.type, CVAR_TYPE_INT);
    EXPECT_EQ(got.i, -1);
}

// Registration failures

TEST_F(CvarTest, RegistrationRefusesMissingArgumentsAndBadTypes)
{
    // Clears any earlier SDL error, so the texts compared below come from these calls.
    SDL_ClearError();
    // The null storage is not what is refused in these calls: other tests register cvars without
    // storage successfully.
    EXPECT_EQ(cvar_register(nullptr, CVAR_TYPE_INT, "d", nullptr, "1"), 0);
    EXPECT_STREQ(SDL_GetError(), "Parameter 'name' is invalid");
    EXPECT_EQ(cvar_register("t.x", CVAR_TYPE_INT, "d", nullptr, nullptr), 0);
    EXPECT_STREQ(SDL_GetError(), "Parameter 'default_text' is invalid");
    EXPECT_EQ(cvar_register("t.x", 0, "d", nullptr, "1"), 0);
    EXPECT_STREQ(SDL_GetError(), "Cvar t.x has unknown type 0");
    EXPECT_EQ(cvar_register("t.x", 6, "d", nullptr, "1"), 0);
    // A refused registration must leave no cvar behind, neither for the lock query nor for
    // cvar_get.
    EXPECT_EQ(cvar_islocked("t.x"), 0);
    cvar_value v;
    EXPECT_EQ(cvar_get("t.x", &v), 0);
    EXPECT_STREQ(SDL_GetError(), "No cvar named t.x");
    SDL_ClearError();
}

TEST_F(CvarTest, FailedRegistrationKeepsThePendingValue)
{
    // Setting a name that is not registered succeeds and keeps the text until a registration picks
    // it up.
    ASSERT_EQ(cvar_set("t.later", "9"), 1);
    // The type has to be checked before the pending text is used up; otherwise the good
    // registration below would find nothing and start at 1 instead of 9.
    EXPECT_EQ(cvar_register("t.later", 42, "bad type", nullptr, "1"), 0);
    static cvar_int v(0);
    ASSERT_EQ(cvar_register("t.later", CVAR_TYPE_INT, "good", &v, "1"), 1);
    EXPECT_EQ(v.load(), 9);
}

// Pending values

TEST_F(CvarTest, PendingValueBeatsTheDefaultAndIsUsedOnce)
{
    ASSERT_EQ(cvar_set("t.flag", "1"), 1);
    static cvar_int flag(0);
    ASSERT_EQ(cvar_register("t.flag", CVAR_TYPE_BOOL, "flag", &flag, "false"), 1);
    EXPECT_EQ(flag.load(), 1);

    // The pending entry is gone: a second cvar of another type under the
    // same name starts from its own default.
    static cvar_string s = nullptr;
    ASSERT_EQ(cvar_register("t.flag", CVAR_TYPE_STRING, "now text", &s, "fresh"), 1);
    // This would read "1" if the pending text, or the value of the bool cvar before it, had been
    // carried over.
    EXPECT_EQ(cvar_storage_text(&s), "fresh");
}

TEST_F(CvarTest, SettingAnUnregisteredNameTwiceKeepsTheSecondText)
{
    ASSERT_EQ(cvar_set("t.name", "first"), 1);
    ASSERT_EQ(cvar_set("t.name", "second"), 1);
    // A second name shows that replacing one pending text leaves the others alone.
    ASSERT_EQ(cvar_set("t.other", "other"), 1);
    static cvar_string name = nullptr;
    static cvar_string other = nullptr;
    ASSERT_EQ(cvar_register("t.name", CVAR_TYPE_STRING, "", &name, "default"), 1);
    ASSERT_EQ(cvar_register("t.other", CVAR_TYPE_STRING, "", &other, "default"), 1);
    EXPECT_EQ(cvar_storage_text(&name), "second");
    EXPECT_EQ(cvar_storage_text(&other), "other");
}

TEST_F(CvarTest, NamesAreCaseSensitive)
{
    ASSERT_EQ(cvar_set("T.Case", "5"), 1);
    static cvar_int v(0);
    ASSERT_EQ(cvar_register("t.case", CVAR_TYPE_INT, "", &v, "1"), 1);
    // "T.Case" is still pending under its own spelling, so the default 1 is used and not 5.
    EXPECT_EQ(v.load(), 1);
}

TEST_F(CvarTest, SetRefusesMissingArguments)
{
    EXPECT_EQ(cvar_set(nullptr, "1"), 0);
    // Null is refused even though the name is unknown and any real text would have become pending.
    EXPECT_EQ(cvar_set("t.x", nullptr), 0);
    EXPECT_STREQ(SDL_GetError(), "Parameter 'value' is invalid");
    SDL_ClearError();
}

// Locks

TEST_F(CvarTest, LockedCvarRefusesSetUntilUnlocked)
{
    static cvar_uint port(0);
    ASSERT_EQ(cvar_register("t.port", CVAR_TYPE_UINT, "port", &port, "9001"), 1);
    EXPECT_EQ(cvar_islocked("t.port"), 0);
    ASSERT_EQ(cvar_lock("t.port"), 1);
    EXPECT_EQ(cvar_islocked("t.port"), 1);

    // Neither outcome of cvar_set is -1, so a result of 0 shows that the call ran and refused.
    int result = -1;
    std::string err = log_of([&] { result = cvar_set("t.port", "80"); });
    EXPECT_EQ(result, 0);
    // The whole log is compared, so the refusal must be the only message.
    EXPECT_EQ(err, "[Engine] Refusing to set locked cvar 't.port' to '80'\n");
    EXPECT_EQ(port.load(), 9001u);

    ASSERT_EQ(cvar_unlock("t.port"), 1);
    EXPECT_EQ(cvar_set("t.port", "80"), 1);
    EXPECT_EQ(port.load(), 80u);
}

TEST_F(CvarTest, LockingAnUnknownNameFails)
{
    EXPECT_EQ(cvar_lock("t.none"), 0);
    EXPECT_EQ(cvar_unlock("t.none"), 0);
    EXPECT_EQ(cvar_islocked("t.none"), 0);
    // Nor does it lock a value set as pending for that name.
    ASSERT_EQ(cvar_set("t.none", "1"), 1);
    // A pending text is not a cvar, so there is still nothing to lock.
    EXPECT_EQ(cvar_lock("t.none"), 0);
    static cvar_int v(0);
    ASSERT_EQ(cvar_register("t.none", CVAR_TYPE_INT, "", &v, "0"), 1);
    EXPECT_EQ(cvar_islocked("t.none"), 0);
}

TEST_F(CvarTest, ForcedSetChangesALockedCvarAndKeepsItLocked)
{
    static cvar_string s = nullptr;
    ASSERT_EQ(cvar_register("t.orientation", CVAR_TYPE_STRING, "", &s, "landscape"), 1);
    ASSERT_EQ(cvar_lock("t.orientation"), 1);
    // Forcing passes over the lock without opening it, as the refused plain set below confirms.
    ASSERT_EQ(cvar_set_forced("t.orientation", "portrait"), 1);
    EXPECT_EQ(cvar_storage_text(&s), "portrait");
    EXPECT_EQ(cvar_islocked("t.orientation"), 1);
    EXPECT_EQ(cvar_set("t.orientation", "landscape"), 0);

    // Unlocked stays unlocked.
    static cvar_int n(0);
    ASSERT_EQ(cvar_register("t.n", CVAR_TYPE_INT, "", &n, "1"), 1);
    ASSERT_EQ(cvar_set_forced("t.n", "2"), 1);
    EXPECT_EQ(n.load(), 2);
    EXPECT_EQ(cvar_islocked("t.n"), 0);

    // No pending value for names that do not exist.
    EXPECT_EQ(cvar_set_forced("t.missing", "1"), 0);
    EXPECT_STREQ(SDL_GetError(), "No cvar named t.missing");
    static cvar_int m(0);
    ASSERT_EQ(cvar_register("t.missing", CVAR_TYPE_INT, "", &m, "7"), 1);
    // A forced set that left its "1" pending would show up here as 1 instead of the default 7.
    EXPECT_EQ(m.load(), 7);
    SDL_ClearError();
}

// Re-registration

TEST_F(CvarTest, ReRegisteringKeepsTheCurrentValueAndLock)
{
    // With no storage given, the value lives in the store alone and is read back with cvar_get.
    ASSERT_EQ(cvar_register("game.score", CVAR_TYPE_INT, "old", nullptr, "5"), 1);
    ASSERT_EQ(cvar_set("game.score", "9"), 1);
    ASSERT_EQ(cvar_lock("game.score"), 1);

    std::vector<std::string> seen;
    // The hook is a plain function pointer, so the lambda captures nothing and reaches `seen`
    // through its user data pointer.
    cvar_install_hook(
        [](void *ud, const char *name, const char *desc, int) {
            static_cast<std::vector<std::string> *>(ud)->push_back(std::string(name) + "=" + desc);
        },
        &seen);
    // Installing replays the existing cvar with its old description. Clearing leaves only what the
    // re-registration reports.
    seen.clear();
    // The default "5" is ignored because the cvar already has the value 9, and the lock does not
    // stop the registration.
    ASSERT_EQ(cvar_register("game.score", CVAR_TYPE_INT, "new", nullptr, "5"), 1);

    cvar_value v;
    ASSERT_EQ(cvar_get("game.score", &v), 1);
    EXPECT_EQ(v.i, 9);
    EXPECT_EQ(v.locked, 1);
    // The hook runs exactly once for the re-registration and already sees the new description.
    EXPECT_EQ(seen, std::vector<std::string>{"game.score=new"});
}

TEST_F(CvarTest, ReRegisteringWithNewStorageMovesTheValueThere)
{
    static cvar_string first = nullptr;
    static cvar_string second = nullptr;
    ASSERT_EQ(cvar_register("t.path", CVAR_TYPE_STRING, "", &first, "a"), 1);
    ASSERT_EQ(cvar_set("t.path", "b"), 1);
    ASSERT_EQ(cvar_register("t.path", CVAR_TYPE_STRING, "", &second, "a"), 1);
    // The old storage is cleared, so a string value is reachable through one storage only and
    // later sets cannot leave a stale pointer behind.
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(cvar_storage_text(&second), "b");
    ASSERT_EQ(cvar_set("t.path", "c"), 1);
    EXPECT_EQ(cvar_storage_text(&second), "c");

    static cvar_float f1(0.0f);
    static cvar_float f2(0.0f);
    ASSERT_EQ(cvar_register("t.speed", CVAR_TYPE_FLOAT, "", &f1, "1.5"), 1);
    // The second default "0" is ignored; the current 1.5 moves to the new storage.
    ASSERT_EQ(cvar_register("t.speed", CVAR_TYPE_FLOAT, "", &f2, "0"), 1);
    EXPECT_EQ(f2.load(), 1.5f);
    ASSERT_EQ(cvar_set("t.speed", "2"), 1);
    EXPECT_EQ(f2.load(), 2.0f);
    // Numeric storage that was replaced is not reset, unlike a string's: it keeps its last 1.5,
    // and the set to 2 reaches only `f2`.
    EXPECT_EQ(f1.load(), 1.5f);
}

// Reading by name

TEST_F(CvarTest, GetReadsEveryTypeAndTheLock)
{
    ASSERT_EQ(cvar_register("g.s", CVAR_TYPE_STRING, "", nullptr, "text"), 1);
    ASSERT_EQ(cvar_register("g.i", CVAR_TYPE_INT, "", nullptr, "-3"), 1);
    ASSERT_EQ(cvar_register("g.u", CVAR_TYPE_UINT, "", nullptr, "-1"), 1);
    ASSERT_EQ(cvar_register("g.f", CVAR_TYPE_FLOAT, "", nullptr, "0.25"), 1);
    ASSERT_EQ(cvar_register("g.b", CVAR_TYPE_BOOL, "", nullptr, "TRUE"), 1);
    ASSERT_EQ(cvar_lock("g.b"), 1);

    cvar_value v;
    ASSERT_EQ(cvar_get("g.s", &v), 1);
    EXPECT_EQ(v.type, CVAR_TYPE_STRING);
    EXPECT_STREQ(v.text, "text");
    // cvar_get hands out a copy of the string that the caller must free with SDL_free.
    SDL_free(v.text);
    ASSERT_EQ(cvar_get("g.i", &v), 1);
    EXPECT_EQ(v.i, -3);
    // `v` still held the freed pointer from the string read. cvar_get overwrites it with null for
    // other types, so reusing the struct leaves nothing to free twice.
    EXPECT_EQ(v.text, nullptr);
    ASSERT_EQ(cvar_get("g.u", &v), 1);
    EXPECT_EQ(v.u, 4294967295u);
    ASSERT_EQ(cvar_get("g.f", &v), 1);
    EXPECT_EQ(v.f, 0.25f);
    EXPECT_EQ(v.locked, 0);
    ASSERT_EQ(cvar_get("g.b", &v), 1);
    EXPECT_EQ(v.type, CVAR_TYPE_BOOL);
    EXPECT_EQ(v.i, 1);
    EXPECT_EQ(v.locked, 1);
}

TEST_F(CvarTest, QuitFreesStringValuesAndClearsTheirStorage)
{
    static cvar_string s = nullptr;
    ASSERT_EQ(cvar_register("t.s", CVAR_TYPE_STRING, "", &s, "value"), 1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(cvar_set("t.pending", "x"), 1);
    // TearDown quits again after this, so a second quit has to be harmless.
    cvar_quit();
    EXPECT_EQ(s, nullptr);
    // cvar_storage_text turns a null storage into an empty string, so readers need no null check
    // after the store is gone.
    EXPECT_EQ(cvar_storage_text(&s), "");
    EXPECT_EQ(cvar_islocked("t.s"), 0);
    cvar_value v;
    EXPECT_EQ(cvar_get("t.s", &v), 0);
    // The pending value went too.
    static cvar_string p = nullptr;
    // The store accepts registrations again after a quit, without a separate start call.
    ASSERT_EQ(cvar_register("t.pending", CVAR_TYPE_STRING, "", &p, "default"), 1);
    EXPECT_EQ(cvar_storage_text(&p), "default");
}

// Hook

TEST_F(CvarTest, InstallingTheHookReplaysEveryCvarNewestFirst)
{
    for (int i = 0; i < 45; i++) {
        std::string name = "hook." + std::to_string(i);
        // Name and description are temporaries that die in this iteration. The replay below still
        // gets them right, so the store must keep its own copies.
        ASSERT_EQ(cvar_register(name.c_str(), CVAR_TYPE_INT, ("desc " + std::to_string(i)).c_str(), nullptr, "0"), 1);
    }
    using Call = std::tuple<std::string, std::string, int>;
    std::vector<Call> calls;
    // The tuple's strings copy both texts, so nothing depends on the pointers after the hook
    // returns.
    cvar_hook_fn hook = [](void *ud, const char *name, const char *desc, int type) {
        static_cast<std::vector<Call> *>(ud)->emplace_back(name, desc, type);
    };
    cvar_install_hook(hook, &calls);
    // Fatal on purpose: the loop below indexes 45 entries.
    ASSERT_EQ(calls.size(), 45u);
    for (int i = 0; i < 45; i++) {
        // Newest first means entry 0 is hook.44 and entry 44 is hook.0.
        EXPECT_EQ(calls[i], Call("hook." + std::to_string(44 - i), "desc " + std::to_string(44 - i), CVAR_TYPE_INT));
    }

    ASSERT_EQ(cvar_register("hook.late", CVAR_TYPE_BOOL, nullptr, nullptr, "1"), 1);
    ASSERT_EQ(calls.size(), 46u);
    // A null description reaches the hook as an empty string, so a hook can use it directly.
    EXPECT_EQ(calls.back(), Call("hook.late", "", CVAR_TYPE_BOOL));

    // Setting values is not a registration.
    ASSERT_EQ(cvar_set("hook.late", "0"), 1);
    // This name has no cvar, so the text only becomes pending, which does not run the hook either.
    ASSERT_EQ(cvar_set("hook.pending", "0"), 1);
    EXPECT_EQ(calls.size(), 46u);

    // A null function removes the hook, and later registrations go unreported.
    cvar_install_hook(nullptr, nullptr);
    ASSERT_EQ(cvar_register("hook.after", CVAR_TYPE_INT, "", nullptr, "0"), 1);
    EXPECT_EQ(calls.size(), 46u);
}

TEST_F(CvarTest, QuitRemovesTheHook)
{
    int calls = 0;
    // The store is empty at this point, so installing replays nothing and the count stays 0.
    cvar_install_hook([](void *ud, const char *, const char *, int) { ++*static_cast<int *>(ud); }, &calls);
    cvar_quit();
    ASSERT_EQ(cvar_register("t.x", CVAR_TYPE_INT, "", nullptr, "0"), 1);
    EXPECT_EQ(calls, 0);
}

// Files

TEST_F(CvarFileTest, FileLinesSetCvarsAndBadLinesAreReportedAndSkipped)
{
    // Line numbers count every line, comments and blanks included: 2 has no equals sign, 3 has no
    // key, 4 and 5 are comments, 6 is blank, 7 has padding and a CRLF ending, and 8 ends without a
    // newline.
    write_file(dir / "cvars.txt",
               "t.first=1\n"
               "no equals sign here\n"
               "=value without key\n"
               "# t.first=2\n"
               "  ; t.first=3\n"
               "\n"
               "  t.level  =  spam value  \r\n"
               "t.last=tail");
    static cvar_int first(0);
    static cvar_string level = nullptr;
    static cvar_string last = nullptr;
    ASSERT_EQ(cvar_register("t.first", CVAR_TYPE_INT, "", &first, "0"), 1);
    ASSERT_EQ(cvar_register("t.level", CVAR_TYPE_STRING, "", &level, "info"), 1);
    ASSERT_EQ(cvar_register("t.last", CVAR_TYPE_STRING, "", &last, ""), 1);

    std::string err = log_of([] { load_cvars_from_file("cvars.txt"); });
    // Had either commented-out line been applied, this would be 2 or 3.
    EXPECT_EQ(first.load(), 1);
    // Blanks around key and value and the carriage return are trimmed, while the space inside the
    // value stays.
    EXPECT_EQ(cvar_storage_text(&level), "spam value");
    EXPECT_EQ(cvar_storage_text(&last), "tail");
    EXPECT_NE(err.find("[Engine] cvars.txt: invalid data on line 2, ignored\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[Engine] cvars.txt: invalid data on line 3, ignored\n"), std::string::npos) << err;
    // Comments and blank lines are skipped without a message, unlike the bad lines above.
    EXPECT_EQ(err.find("line 4"), std::string::npos) << err;
    EXPECT_EQ(err.find("line 6,"), std::string::npos) << err;
    EXPECT_NE(err.find("[Engine] File 'cvars.txt' line 7 setting cvar 't.level' to 'spam value'\n"),
              std::string::npos)
        << err;
    // Position 0 means that nothing is logged before the loading message.
    EXPECT_EQ(err.find("[Engine] Loading cvars from file 'cvars.txt' ...\n"), 0u) << err;
    EXPECT_NE(err.find("[Engine] File 'cvars.txt' complete\n"), std::string::npos) << err;
}

TEST_F(CvarFileTest, MissingFileIsSilent)
{
    static cvar_int v(0);
    ASSERT_EQ(cvar_register("t.v", CVAR_TYPE_INT, "", &v, "4"), 1);
    // The mounted directory is empty, so the file cannot be found. That counts as normal: no
    // message, and cvars keep their values.
    std::string err = log_of([] { load_cvars_from_file("metadata/cvars.txt"); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(v.load(), 4);
}

TEST_F(CvarFileTest, LockedCvarInAFileIsRefusedAndTheRestApplies)
{
    // The locked name comes first, so the second line applies only if loading goes on after a
    // refusal.
    write_file(dir / "cvars.txt", "t.locked=2\nt.open=3\n");
    static cvar_int locked(0);
    static cvar_int open(0);
    ASSERT_EQ(cvar_register("t.locked", CVAR_TYPE_INT, "", &locked, "1"), 1);
    ASSERT_EQ(cvar_register("t.open", CVAR_TYPE_INT, "", &open, "1"), 1);
    ASSERT_EQ(cvar_lock("t.locked"), 1);
    std::string err = log_of([] { load_cvars_from_file("cvars.txt"); });
    EXPECT_EQ(locked.load(), 1);
    EXPECT_EQ(open.load(), 3);
    EXPECT_NE(err.find("[Engine] Refusing to set locked cvar 't.locked' to '2'\n"), std::string::npos) << err;
}

TEST_F(CvarFileTest, SetSwitchThenGameFileThenUserFile)
{
    // Each name stops at a different source: t.set is given by the switch alone, t.game also by
    // the first file, and t.user by both files as well. Whichever source comes last should win.
    write_file(dir / "metadata/cvars.txt",
               "t.game=cvars\n"
               "t.user=cvars\n"
               "log.level=debug\n");
    write_file(dir / "user_cvars.txt",
               "t.user=user\n"
               "log.level=spam\n");
    static cvar_string only_set = nullptr;
    static cvar_string game = nullptr;
    static cvar_string user = nullptr;
    ASSERT_EQ(cvar_register("t.set", CVAR_TYPE_STRING, "", &only_set, "default"), 1);
    ASSERT_EQ(cvar_register("t.game", CVAR_TYPE_STRING, "", &game, "default"), 1);
    ASSERT_EQ(cvar_register("t.user", CVAR_TYPE_STRING, "", &user, "default"), 1);

    // Start-up's order: the `set` switch, then the two files.
    for (const char *name : {"t.set", "t.game", "t.user", "log.level"}) {
        // The first three names are registered and change at once; log.level is not, so its text
        // becomes pending.
        ASSERT_EQ(cvar_set(name, "set"), 1);
    }
    // The captured log is not needed here, so the result is dropped.
    log_of([] {
        load_cvars_from_file("metadata/cvars.txt");
        load_cvars_from_file("user_cvars.txt");
    });
    EXPECT_EQ(cvar_storage_text(&only_set), "set");
    EXPECT_EQ(cvar_storage_text(&game), "cvars");
    EXPECT_EQ(cvar_storage_text(&user), "user");

    // A cvar registered after the files takes the last pending text.
    static cvar_string level = nullptr;
    ASSERT_EQ(cvar_register("log.level", CVAR_TYPE_STRING, "", &level, "info"), 1);
    // Each source replaced the pending text in turn, from "set" to "debug" to "spam", so file
    // precedence also holds for cvars registered later.
    EXPECT_EQ(cvar_storage_text(&level), "spam");
}

// Threads

TEST_F(CvarTest, StringCopiesStayWholeWhileAnotherThreadReplacesTheValue)
{
    static cvar_string current = nullptr;
    ASSERT_EQ(cvar_register("t.orientation_current", CVAR_TYPE_STRING, "", &current, "landscape"), 1);
    // The lock makes the writer use the forced set, so this path is exercised across threads too.
    ASSERT_EQ(cvar_lock("t.orientation_current"), 1);
    static cvar_int counter(0);
    ASSERT_EQ(cvar_register("t.counter", CVAR_TYPE_INT, "", &counter, "0"), 1);

    constexpr int rounds = 20000;
    // The lambda needs no captures: `rounds` is a constant expression and the cvars are reached by
    // name.
    std::thread writer([] {
        for (int i = 0; i < rounds; i++) {
            // Even rounds write "landscape" and odd ones "portrait". The lengths differ, so a copy
            // mixed from both would match neither.
            cvar_set_forced("t.orientation_current", i % 2 ? "portrait" : "landscape");
            cvar_set("t.counter", std::to_string(i).c_str());
        }
    });
    // Mismatches are counted and checked once after the loop, instead of failing up to twice per
    // round.
    int bad = 0;
    int last = 0;
    for (int i = 0; i < rounds; i++) {
        // The copy has to be complete when the call returns, because the writer may replace the
        // value right after.
        std::string seen = cvar_storage_text(&current);
        if (seen != "portrait" && seen != "landscape") {
            bad++;
        }
        int now = counter.load();
        // One thread writes 0, 1, 2 and so on, so a later read may repeat a number or skip some
        // but must not go back.
        if (now < last) {
            bad++;
        }
        last = now;
    }
    // The final count is settled only after the join: the last round writes 19999.
    writer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(counter.load(), rounds - 1);
}

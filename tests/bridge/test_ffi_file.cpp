// FFI::File through a booted VM over a real game directory: reading back
// what was written, the ".." refusal in every position, empty and binary
// data, NUL bytes in paths, listing, stat, mtime, existence, deletion
// through the write directory, mounting, images, and the runtime's wrappers
// (error texts, game folders inside and outside the write directory).

#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "bridge/ffi.h"
#include "bridge/ffi_file.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <physfs.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A game in a temporary directory that is both PhysicsFS's write directory
// and mounted at the root of the search path, as in a production build.
class FfiFile : public ::testing::Test {
protected:
    // PhysicsFS comes up first because the write directory and the mount need it, and the VM boots
    // last, on a file system that is already in place. A failed ASSERT here makes gtest skip the
    // test body but still run TearDown.
    void SetUp() override
    {
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        // PhysicsFS keeps the write directory apart from the search path, so a file written here
        // can be read back only because the same folder is also mounted below.
        ASSERT_NE(PHYSFS_setWriteDir(dir.path().c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir.path().c_str(), nullptr, 0), 0);
        vm.reset(new RubyVm(dir.path().c_str()));
    }
    // The VM goes first, while PhysicsFS is still up. After a SetUp that failed early the pointer
    // is empty and the reset does nothing.
    void TearDown() override
    {
        vm.reset();
        PHYSFS_deinit();
    }

    // Declared before the VM, so it is destroyed after it: the folder outlives everything that
    // uses it.
    TempDir dir;
    std::unique_ptr<RubyVm> vm;
};

// The rows share one VM and run as a sequence: the first stores the object in $f and creates the
// folders the later rows rely on.
TEST_F(FfiFile, WritesThenReadsBackThroughTheSearchPath)
{
    // The second write must replace, not overlay: three bytes laid over "hello world" would read
    // back as "newlo world". By the time 'a' is read it is a folder, and that gives nil just as a
    // missing name does.
    expect_ruby(*vm, {
        {"$f = FFI::File.new; $f.write('a/b/c.txt', 'hello')", "true"},
        {"$f.read('a/b/c.txt')", "\"hello\""},
        {"$f.append('a/b/c.txt', ' world')", "true"},
        {"$f.read('a/b/c.txt')", "\"hello world\""},
        {"$f.write('a/b/c.txt', 'new')", "true"},
        {"$f.read('a/b/c.txt')", "\"new\""},
        {"$f.read('missing.txt')", "nil"},
        {"$f.read('a')", "nil"},
        // Names with dots that are not a ".." segment are fine.
        {"$f.write('x..y/..z/w..', 'ok')", "true"},
        {"$f.read('x..y/..z/w..')", "\"ok\""},
    });
    // Read straight from the disk, so the result does not depend on the code under test reading
    // its own writes.
    EXPECT_EQ(read_file(dir / "a/b/c.txt"), "new");
    // The folders did not exist before the first write, so these are the modes given to created
    // parents: access for the owner alone, at each level.
    EXPECT_EQ(path_mode(dir / "a"), 0700);
    EXPECT_EQ(path_mode(dir / "a/b"), 0700);
}

// An empty file reads as an empty string, which Ruby can tell apart from the nil of a missing one.
TEST_F(FfiFile, EmptyAndBinaryData)
{
    // Writing '' empties the file, while appending '' leaves "abc" alone. The doubled backslashes
    // hand the escapes to Ruby, which builds the bytes itself: four of them, then one more NUL
    // appended, hence size 5.
    expect_ruby(*vm, {
        {"$f = FFI::File.new; $f.write('e.txt', 'abc')", "true"},
        {"$f.write('e.txt', '')", "true"},
        {"$f.read('e.txt')", "\"\""},
        {"$f.write('e2.txt', 'abc')", "true"},
        {"$f.append('e2.txt', '')", "true"},
        {"$f.read('e2.txt')", "\"abc\""},
        {"$f.write('bin', \"\\x00\\xff\\x01\\x00\")", "true"},
        {"$f.read('bin').bytes", "[0, 255, 1, 0]"},
        {"$f.append('bin', \"\\x00\")", "true"},
        {"$f.read('bin').size", "5"},
    });
    EXPECT_EQ(read_file(dir / "e.txt"), "");
    // The length is given because a std::string built from a plain literal would end at the first
    // NUL and compare as empty.
    EXPECT_EQ(read_file(dir / "bin"), std::string("\0\xff\x01\0\0", 5));
}

TEST_F(FfiFile, DotDotSegmentsAreRefusedInEveryPosition)
{
    // Escapes name a file beside the game directory, unique to this test.
    std::string beside = dir.path().substr(dir.path().rfind('/') + 1) + "-escape";
    // The rule concerns the segment, not where the path ends up: "a/.." and "a//../b" stay inside
    // the game directory once resolved and are refused all the same.
    std::vector<std::string> paths = {"..", "../" + beside, "a/../" + beside, "a/..", "a/b/..", "a//../b",
                                      "./../" + beside, "../../" + beside};
    const char *natives[] = {"write", "append", "write_root", "append_root"};
    // Four methods times eight paths give 32 calls, each evaluated on its own so that a failure
    // names the exact call.
    std::vector<std::string> codes;
    for (const char *n : natives) {
        for (const std::string &p : paths) {
            codes.push_back(std::string("FFI::File.new.") + n + "('" + p + "', 'data')");
        }
    }
    for (const std::string &c : codes) {
        // A refused path answers false, while a NUL in a path raises. Callers have to handle both.
        EXPECT_EQ(vm->eval(c), "false") << c;
    }
    // Nothing created anywhere: the game directory is still empty.
    std::vector<std::string> entries;
    // The list ends with a null pointer and belongs to PhysicsFS, so the names are copied out
    // before it is freed. An empty list also shows that no parent such as "a" was created before
    // the refusal.
    char **list = PHYSFS_enumerateFiles("");
    for (char **e = list; *e; e++) {
        entries.push_back(*e);
    }
    PHYSFS_freeList(list);
    EXPECT_TRUE(entries.empty());
    // Looks on the real disk, past PhysicsFS, for the sibling file that "../" plus the name would
    // have made.
    EXPECT_FALSE(path_exists(dir.path() + "/../" + beside));
}

// A C path ends at its first NUL, so without the check "a\0b" would quietly act on "a". Each
// method must raise before it touches the file system.
TEST_F(FfiFile, NulInAPathRaisesArgumentError)
{
    const char *err = "ArgumentError: string contains null byte";
    expect_ruby(*vm, {
        {"FFI::File.new.write(\"a\\0b\", 'x')", err},
        {"FFI::File.new.append(\"a\\0b\", 'x')", err},
        {"FFI::File.new.write_root(\"a\\0b\", 'x')", err},
        {"FFI::File.new.append_root(\"a\\0b\", 'x')", err},
        {"FFI::File.new.read(\"a\\0b\")", err},
        {"FFI::File.new.mtime(\"a\\0b\")", err},
        {"FFI::File.new.path_exists(\"a\\0b\")", err},
        {"FFI::File.new.list(\"a\\0b\")", err},
        {"FFI::File.new.delete(\"a\\0b\")", err},
        {"FFI::File.new.load_image(\"a\\0b\")", err},
        {"FFI::File.new.stat(\"a\\0b\")", err},
        {"FFI::File.new.mount(\"a\\0b\")", err},
    });
    // The four writing calls would have left a file called "a" if the name had been cut at the
    // NUL.
    EXPECT_FALSE(path_exists(dir / "a"));
}

// The first row fixes the full message. The rescue rows fix only the class, so their wording may
// change without breaking the test.
TEST_F(FfiFile, ArgumentClassesAreChecked)
{
    expect_ruby(*vm, {
        {"FFI::File.new.stat(:a)", "TypeError: Symbol cannot be converted to String"},
        {"begin; FFI::File.new.stat(:a); rescue TypeError; :type_error; end", ":type_error"},
        {"begin; FFI::File.new.mount(1); rescue TypeError; :type_error; end", ":type_error"},
        {"begin; FFI::File.new.read(1); rescue TypeError; :type_error; end", ":type_error"},
        {"begin; FFI::File.new.write('a', 1); rescue TypeError; :type_error; end", ":type_error"},
        {"FFI::File.new.write('a')", "ArgumentError: wrong number of arguments (given 1, expected 2)"},
    });
}

// A missing file has the mtime -1, not nil, so a caller can compare numbers without a nil check.
// Existence holds for folders as well as files.
TEST_F(FfiFile, ExistenceAndMtime)
{
    ASSERT_TRUE(write_file(dir / "d/f.txt", "x"));
    // The file was written a moment ago, so its age is near zero. The margin of 120 seconds
    // absorbs a slow machine and coarse file times.
    expect_ruby(*vm, {
        {"FFI::File.new.path_exists('d')", "true"},
        {"FFI::File.new.path_exists('d/f.txt')", "true"},
        {"FFI::File.new.path_exists('d/g.txt')", "false"},
        {"FFI::File.new.mtime('missing')", "-1"},
        {"(Time.now.to_i - FFI::File.new.mtime('d/f.txt')).abs < 120", "true"},
    });
}

// Listing goes one level deep: "sub" appears, but three.txt inside it does not. A missing folder
// and a plain file both give an empty array and no error.
TEST_F(FfiFile, ListsDirectories)
{
    ASSERT_TRUE(write_file(dir / "d/one.txt", "1"));
    ASSERT_TRUE(write_file(dir / "d/two.txt", "2"));
    ASSERT_TRUE(write_file(dir / "d/sub/three.txt", "3"));
    // The result is sorted before comparing, so the test does not depend on the order of the
    // listing.
    expect_ruby(*vm, {
        {"FFI::File.new.list('d').sort", "[\"one.txt\", \"sub\", \"two.txt\"]"},
        {"FFI::File.new.list('missing')", "[]"},
        {"FFI::File.new.list('d/one.txt')", "[]"},
    });
}

// Ruby hashes keep insertion order, so comparing the keys as an array also fixes the order in
// which stat fills them in.
TEST_F(FfiFile, StatGivesTheKeysInOrder)
{
    ASSERT_TRUE(write_file(dir / "d/f.txt", "12345"));
    // The size 5 is the length of "12345". The last row uses equal?, which compares identity: the
    // hash must hold the very string that was passed in, not a copy with the same text.
    expect_ruby(*vm, {
        {"FFI::File.new.stat('missing')", "nil"},
        {"FFI::File.new.stat('d').keys",
         "[:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type]"},
        {"FFI::File.new.stat('d')[:file_type]", ":directory"},
        {"FFI::File.new.stat('d/f.txt')[:file_type]", ":regular"},
        {"FFI::File.new.stat('d/f.txt')[:file_size]", "5"},
        {"FFI::File.new.stat('d/f.txt')[:readonly]", "false"},
        {"s = FFI::File.new.stat('d/f.txt'); [s[:mod_time], s[:access_time]].all? { |t| t.is_a?(Integer) }",
         "true"},
        {"p = 'd/f.txt'; FFI::File.new.stat(p)[:path].equal?(p)", "true"},
    });
}

// Success answers nil, so failure has to be an exception: the PhysicsFS error name is the only
// part of the message that varies here. A folder that still holds a file is not removed.
TEST_F(FfiFile, DeletesThroughTheWriteDirectory)
{
    ASSERT_TRUE(write_file(dir / "gone.txt", "x"));
    ASSERT_TRUE(write_file(dir / "full/keep.txt", "x"));
    expect_ruby(*vm, {
        {"FFI::File.new.delete('gone.txt')", "nil"},
        {"FFI::File.new.path_exists('gone.txt')", "false"},
        {"FFI::File.new.delete('gone.txt')", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
        {"FFI::File.new.delete('full')",
         "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"},
        {"FFI::File.new.delete('../x')", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME"},
    });
    EXPECT_FALSE(path_exists(dir / "gone.txt"));
    EXPECT_TRUE(path_exists(dir / "full/keep.txt"));
}

// Needs no fixture: the name lookup works without a VM and before PhysicsFS is initialised.
TEST(FfiFileErrors, EveryPhysfsCodeHasItsName)
{
    // The named codes run from 1 to 29. The values just outside, 0 and 30, must give null and not
    // read past the table.
    EXPECT_EQ(ffi_file_physfs_error_name(0), nullptr);
    EXPECT_EQ(ffi_file_physfs_error_name(30), nullptr);
    EXPECT_STREQ(ffi_file_physfs_error_name(1), "PHYSFS_ERR_OTHER_ERROR");
    EXPECT_STREQ(ffi_file_physfs_error_name(29), "PHYSFS_ERR_APP_CALLBACK");
    for (int code = 1; code <= 29; code++) {
        // ASSERT, not EXPECT: the next line builds a std::string from the pointer, which must not
        // be null.
        ASSERT_NE(ffi_file_physfs_error_name(code), nullptr) << code;
        // rfind with position 0 can match only at the start, so a result of 0 means the name
        // begins with the prefix.
        EXPECT_EQ(std::string(ffi_file_physfs_error_name(code)).rfind("PHYSFS_ERR_", 0), 0u) << code;
    }
    // The loop would still pass if the names were shifted by one. Comparing against the PhysicsFS
    // constants ties names to codes in the middle of the range.
    EXPECT_STREQ(ffi_file_physfs_error_name(PHYSFS_ERR_NOT_FOUND), "PHYSFS_ERR_NOT_FOUND");
    EXPECT_STREQ(ffi_file_physfs_error_name(PHYSFS_ERR_DIR_NOT_EMPTY), "PHYSFS_ERR_DIR_NOT_EMPTY");
    EXPECT_STREQ(ffi_file_physfs_error_name(PHYSFS_ERR_BAD_PASSWORD), "PHYSFS_ERR_BAD_PASSWORD");
}

// Both folders hold an m.txt with different contents, so the text that comes back tells which one
// was read.
TEST_F(FfiFile, MountPutsADirectoryFirst)
{
    TempDir other;
    ASSERT_TRUE(write_file(dir / "m.txt", "game"));
    ASSERT_TRUE(write_file(other / "m.txt", "mounted"));
    // A folder such as /tmp/x becomes visible at that same path in the virtual tree, which is
    // written without the leading slash. That is why the read below drops the first character and
    // asks for tmp/x/m.txt.
    std::string code = "FFI::File.new.mount('" + other.path() + "')";
    EXPECT_EQ(vm->eval(code), "nil");
    // Mounted at its own path, in front of the game directory.
    EXPECT_EQ(vm->eval("FFI::File.new.read('" + other.path().substr(1) + "/m.txt')"), "\"mounted\"");
    // Mounting a missing folder answers nil too, so the return value does not tell a script
    // whether the mount worked.
    EXPECT_EQ(vm->eval("FFI::File.new.mount('/no/such/dir')"), "nil");
}

// The expected values carry quotes because eval hands back the inspected form of the result, in
// which a string is quoted.
TEST_F(FfiFile, DirectoriesAreTheBootsStrings)
{
    EXPECT_EQ(vm->eval("FFI::File.new.get_game_dir"), "\"" + dir.path() + "\"");
    EXPECT_EQ(vm->eval("FFI::File.new.get_base_dir"), "\"" + vm->base_dir() + "\"");
    EXPECT_EQ(vm->eval("$fwx.get_base_dir"), "\"" + vm->base_dir() + "\"");
}

// The _root variants go to the VM's base directory, whereas plain write and append go to the write
// directory. The ".." refusal holds for them as well.
TEST_F(FfiFile, RootVariantsWriteUnderTheBaseDirectory)
{
    std::string base = vm->base_dir();
    expect_ruby(*vm, {
        {"FFI::File.new.write_root('r/x.txt', 'root')", "true"},
        {"FFI::File.new.append_root('r/x.txt', '+')", "true"},
        {"$fwx.write_file_root('r/y.txt', 'y')", "true"},
        {"$fwx.append_file_root('r/y.txt', 'z')", "true"},
        {"$fwx.write_file_root('../y.txt', 'y')", "false"},
    });
    EXPECT_EQ(read_file(base + "/r/x.txt"), "root+");
    EXPECT_EQ(read_file(base + "/r/y.txt"), "yz");
    // The same relative path must not turn up in the game directory.
    EXPECT_FALSE(path_exists(dir / "r"));
}

// Takes four bytes per pixel, in the order red, green, blue, alpha, so rgba must hold w * h * 4 of
// them. The ASSERTs leave only this helper: the calling test carries on after a failure.
static void write_png(const std::string &path, const std::vector<unsigned char> &rgba, unsigned w, unsigned h)
{
    unsigned char *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(lodepng_encode32(&png, &size, rgba.data(), w, h), 0u);
    // The size is passed along because PNG data contains NUL bytes and would otherwise be cut
    // short.
    ASSERT_TRUE(write_file(path, std::string(reinterpret_cast<char *>(png), size)));
    // lodepng allocates the buffer for the caller with malloc by default, so it is released with
    // free.
    free(png);
}

// Each pixel is one integer with red in the lowest byte and alpha in the highest. Opaque red is
// 255 + 255 * 2^24 = 4278190335; the green one is 255 * 2^8 + 128 * 2^24 = 2147548928.
TEST_F(FfiFile, LoadsImagesAsPixelWords)
{
    // An opaque red pixel, then a half-transparent green one.
    write_png(dir / "img/two.png", {255, 0, 0, 255, 0, 255, 0, 128}, 2, 1);
    ASSERT_TRUE(write_file(dir / "img/bad.png", "not a png"));
    // Shifting right by 24 gives 255 and not -1, so the words reach Ruby as positive numbers
    // although their top bit is set. An undecodable file and a missing one both give nil, which
    // get_pixels turns into a hash of nils with the usual keys.
    expect_ruby(*vm, {
        {"FFI::File.new.load_image('img/two.png')", "[[4278190335, 2147548928], 2, 1]"},
        {"FFI::File.new.load_image('img/two.png')[0][0] & 0xff", "255"},
        {"FFI::File.new.load_image('img/two.png')[0][0] >> 24", "255"},
        {"FFI::File.new.load_image('img/bad.png')", "nil"},
        {"FFI::File.new.load_image('img/missing.png')", "nil"},
        {"$fwx.load_image('img/two.png')[1, 2]", "[2, 1]"},
        {"$fwx.get_pixels('img/two.png')", "{:pixels=>[4278190335, 2147548928], :w=>2, :h=>1}"},
        {"$fwx.get_pixels('img/bad.png')", "{:pixels=>nil, :w=>nil, :h=>nil}"},
    });
}

// The wrappers keep the exception class and add the method name and path to the message.
// write_file_root is the exception: its error passes through with the bare text.
TEST_F(FfiFile, RuntimeWrappersRaiseWithTheirTexts)
{
    // The path in the message still contains the NUL, so tr swaps it for '@' to make the expected
    // text an ordinary C string.
    expect_ruby(*vm, {
        {"$fwx.write_file('w/a.txt', 'A')", "true"},
        {"$fwx.append_file('w/a.txt', 'B')", "true"},
        {"$fwx.read_file('w/a.txt')", "\"AB\""},
        {"$fwx.read_file('w/none.txt')", "nil"},
        {"$fwx.write_file('../a.txt', 'A')", "false"},
        {"$fwx.stat_file('w')[:file_type]", ":directory"},
        {"$fwx.stat_file('nope')", "nil"},
        {"begin; $fwx.read_file(\"a\\0b\"); rescue => e; [e.class, e.message.tr(\"\\0\", '@')]; end",
         "[ArgumentError, \"* ERROR:\\n~$fwx.read_file~ for a@b failed.\\nstring contains null byte\\n\"]"},
        {"begin; $fwx.write_file(\"a\\0b\", 'x'); rescue => e; [e.class, e.message.tr(\"\\0\", '@')]; end",
         "[ArgumentError, \"* ERROR:\\n~$fwx.write_file~ for a@b failed.\\nstring contains null byte\\n\"]"},
        {"begin; $fwx.append_file(\"a\\0b\", 'x'); rescue => e; [e.class, e.message.tr(\"\\0\", '@')]; end",
         "[ArgumentError, \"* ERROR:\\n~$fwx.append_file~ for a@b failed.\\nstring contains null byte\\n\"]"},
        {"begin; $fwx.write_file_root(\"a\\0b\", 'x'); rescue => e; [e.class, e.message]; end",
         "[ArgumentError, \"string contains null byte\"]"},
    });
}

TEST_F(FfiFile, RuntimeListsAndDeletesAGameOutsideTheInstallation)
{
    // The game directory is a temporary folder, far from the base directory.
    ASSERT_TRUE(write_file(dir / "saves/one.txt", "1"));
    ASSERT_TRUE(write_file(dir / "saves/two.txt", "2"));
    // Unlike FFI::File's delete, which raises, the wrapper answers nil when the file is already
    // gone. The question-mark form answers true even though the row before has removed the file.
    expect_ruby(*vm, {
        {"$fwx.list_files('saves').sort", "[\"one.txt\", \"two.txt\"]"},
        {"$fwx.list_files('none')", "[]"},
        {"$fwx.delete_file('saves/one.txt')", "nil"},
        {"$fwx.list_files('saves')", "[\"two.txt\"]"},
        {"$fwx.delete_file('saves/one.txt')", "nil"},
        {"$fwx.delete_file_if_exist('saves/two.txt')", "nil"},
        {"$fwx.delete_file_if_exist?('saves/two.txt')", "true"},
        {"$fwx.list_files('saves')", "[]"},
    });
    EXPECT_FALSE(path_exists(dir / "saves/one.txt"));
    EXPECT_FALSE(path_exists(dir / "saves/two.txt"));
}

// The three evals share one VM and see different ids, so the metadata file is read again on each
// call and not cached at boot.
TEST_F(FfiFile, RuntimeReadsTheGameId)
{
    EXPECT_EQ(vm->eval("$fwx.get_game_id"), "\"hello-SDL\"");
    // The first gameid line wins over the later one, and the spaces after its value are dropped.
    ASSERT_TRUE(write_file(dir / "metadata/game_metadata.txt", "devid=me\ngameid=space-race  \ngameid=second\n"));
    EXPECT_EQ(vm->eval("$fwx.get_game_id"), "\"space-race\"");
    // A gameid line with nothing after it gives an empty string. The default name is used only
    // when there was no metadata file.
    ASSERT_TRUE(write_file(dir / "metadata/game_metadata.txt", "gameid=\n"));
    EXPECT_EQ(vm->eval("$fwx.get_game_id"), "\"\"");
}

// The game lies in a folder under the write directory (a development
// install): the wrappers reach it through its place there.
TEST(FfiFileLayout, GameUnderTheWriteDirectory)
{
    // Both files have the relative path saves/a.txt, one in the game and one in the folder above,
    // so a delete that forgets the game's prefix would hit the wrong one.
    TempDir root;
    ASSERT_TRUE(write_file(root / "mygame/saves/a.txt", "game"));
    ASSERT_TRUE(write_file(root / "saves/a.txt", "install"));
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    ASSERT_NE(PHYSFS_setWriteDir(root.path().c_str()), 0);
    ASSERT_NE(PHYSFS_mount(root.path().c_str(), nullptr, 0), 0);
    // Mounted last and in front, so 'saves/a.txt' resolves to the game's file before the outer
    // one.
    ASSERT_NE(PHYSFS_mount((root / "mygame").c_str(), nullptr, 0), 0);
    {
        RubyVm vm((root / "mygame").c_str());
        // Deletion goes through the write directory, where the game's file is called
        // mygame/saves/a.txt: the wrapper has to put the "mygame" part in front.
        expect_ruby(vm, {
            {"FFI::File.new._game_dir_in_write_dir", "\"mygame\""},
            {"$fwx.list_files('saves')", "[\"a.txt\"]"},
            {"$fwx.delete_file('saves/a.txt')", "nil"},
        });
    }
    // The inner block has already destroyed the VM, which has to happen before PhysicsFS shuts
    // down.
    PHYSFS_deinit();
    EXPECT_FALSE(path_exists(root / "mygame/saves/a.txt"));
    EXPECT_EQ(read_file(root / "saves/a.txt"), "install");
}

// A game outside the write directory is deleted from directly, never
// through the write directory: a same-named file there stays.
TEST(FfiFileLayout, GameOutsideTheWriteDirectory)
{
    // Three separate folders: the write directory, the game, and a place that the game reaches
    // only through symbolic links.
    TempDir install;
    TempDir game;
    TempDir elsewhere;
    ASSERT_TRUE(write_file(game / "saves/a.txt", "game"));
    ASSERT_TRUE(write_file(install / "saves/a.txt", "install"));
    ASSERT_TRUE(write_file(elsewhere / "victim.txt", "keep"));
    // One link names a file and the other a folder, because deletion treats them differently: the
    // first may be removed itself, the second must not be walked through.
    ASSERT_EQ(symlink((elsewhere / "victim.txt").c_str(), (game / "saves/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (game / "linkdir").c_str()), 0);
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    ASSERT_NE(PHYSFS_setWriteDir(install.path().c_str()), 0);
    ASSERT_NE(PHYSFS_mount(install.path().c_str(), nullptr, 0), 0);
    ASSERT_NE(PHYSFS_mount(game.path().c_str(), nullptr, 0), 0);
    {
        RubyVm vm(game.path().c_str());
        // With no place under the write directory the helper answers nil and the wrapper deletes
        // in the game folder itself. There "../x" is reported as PHYSFS_ERR_PERMISSION, where the
        // write-directory route says PHYSFS_ERR_BAD_FILENAME.
        expect_ruby(vm, {
            {"FFI::File.new._game_dir_in_write_dir", "nil"},
            // The virtual file system does not list symbolic links.
            {"$fwx.list_files('saves')", "[\"a.txt\"]"},
            {"$fwx.read_file('saves/a.txt')", "\"game\""},
            {"$fwx.delete_file('saves/a.txt')", "nil"},
            // The installation's same-named file is still visible, but the
            // game folder no longer holds one.
            {"$fwx.delete_file('saves/a.txt')", "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
            {"FFI::File.new._delete_in_game_dir('saves/missing.txt')",
             "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
            {"FFI::File.new._delete_in_game_dir('../x')",
             "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_PERMISSION"},
            // A link is removed itself; what it points at stays.
            {"FFI::File.new._delete_in_game_dir('saves/link.txt')", "nil"},
            {"FFI::File.new._delete_in_game_dir('linkdir/victim.txt')",
             "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
        });
    }
    PHYSFS_deinit();
    EXPECT_FALSE(path_exists(game / "saves/a.txt"));
    EXPECT_FALSE(path_exists(game / "saves/link.txt"));
    // These two files are what a wrong route would have destroyed: one by deleting through the
    // write directory, the other by following a link.
    EXPECT_EQ(read_file(install / "saves/a.txt"), "install");
    EXPECT_EQ(read_file(elsewhere / "victim.txt"), "keep");
}

// The installed engine running a game from a temporary folder, outside the
// installation (and so outside the development write directory).
TEST(FfiFileEndToEnd, AGameOutsideTheInstallationWritesReadsAndLists)
{
    // The engine runs as its own process here, so the script reports through files in the game
    // folder, which are read once it has ended.
    Install install;
    TempDir game;
    // tick is called repeatedly, so $done limits the work to the first call. The raw string leaves
    // "\0" for Ruby to interpret, which puts a real NUL in the middle of the appended text.
    ASSERT_TRUE(write_file(game / "app/main.rb", R"(
def tick args
  return if $done
  $done = true
  $fwx.write_file('saves/deep/out.txt', 'written')
  $fwx.append_file('saves/deep/out.txt', "+\0more")
  text = $fwx.read_file('saves/deep/out.txt')
  listed = $fwx.list_files('saves/deep').sort.join(',')
  refused = [$fwx.write_file('../escape.txt', 'x'), $fwx.write_file('saves/../../escape.txt', 'x')]
  $fwx.write_file('result.txt', [text.size, listed, refused].inspect)
  begin
    $fwx.delete_file('saves/deep/out.txt')
  rescue => e
    $fwx.write_file('delete.txt', e.message)
  end
  $fwx.request_quit
end
)"));
    GameRun run = install.run({game.path()});
    // Stops here on a timeout, since the files checked below might then be missing or half
    // written.
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // Deleted again after it was read back.
    EXPECT_FALSE(path_exists(game / "saves/deep/out.txt"));
    EXPECT_EQ(path_mode(game / "saves"), 0700);
    EXPECT_EQ(path_mode(game / "saves/deep"), 0700);
    // 13 is 7 for "written", 1 for "+", 1 for the NUL and 4 for "more": the text survived the
    // round trip uncut. The two false values are the refused ".." writes.
    EXPECT_EQ(read_file(game / "result.txt"), "[13, \"out.txt\", [false, false]]");
    // The script writes delete.txt only if the deletion raised, so its absence means success, and
    // its text explains a failure.
    EXPECT_FALSE(path_exists(game / "delete.txt")) << read_file(game / "delete.txt");
    // Both refused paths, '../escape.txt' and 'saves/../../escape.txt', name this same file beside
    // the game folder.
    EXPECT_FALSE(path_exists(game.path() + "/../escape.txt"));
    EXPECT_FALSE(path_exists(install.path("escape.txt")));
}

} // namespace

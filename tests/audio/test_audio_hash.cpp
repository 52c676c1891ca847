// args.audio and its synchronisation with the audio module, through the
// engine's VM: what each kind of entry starts, the parameters that reach
// OpenAL, play time, pause, loops and one-shots, entries dropped or
// replaced, stale and duplicated `cptr`s, procedural callables (raising,
// re-entering, across a reboot), a pass that raises; then the Ruby side:
// one-shot sounds, FWX::Sound, the silent start of new sounds, and a game
// heard end to end in the wave capture. Audio runs in AudioTest's forked
// child (audio_capture.h).

#include "audio/audio.h"
#include "audio/audio_hash.h"
#include "audio_capture.h"
#include "base/game_state.h"
#include "base/log.h"
#include "bridge/ffi.h"
#include "host/vm_boot.h"
#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <AL/al.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The value of `code` evaluated at top level (nil when it raised). For
// values something else holds, read at once.
mrb_value value_of(RubyVm &vm, const std::string &code)
{
    mrb_state *mrb = vm.mrb();
    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->capture_errors = TRUE;
    mrb_value v = mrb_load_nstring_cxt(mrb, code.data(), code.size(), cxt);
    mrbc_context_free(mrb, cxt);
    if (mrb->exc) {
        ADD_FAILURE() << "raised: " << code;
        mrb->exc = nullptr;
        return mrb_nil_value();
    }
    return v;
}

// The source held by the `cptr` of `$args.audio[key]`, or nullptr.
audio_source *source_at(RubyVm &vm, const std::string &key)
{
    mrb_value cptr = value_of(vm, "($args.audio[" + key + "] || {})[:cptr]");
    return mrb_type(cptr) == MRB_TT_DATA ? (audio_source *)DATA_PTR(cptr) : nullptr;
}

uintptr_t boxed_nil(void)
{
    mrb_value nil = mrb_nil_value();
    uintptr_t word;
    memcpy(&word, &nil, sizeof word);
    return word;
}

int live_count(void)
{
    int n = 0;
    for (audio_source *s = audio_playlist_head(); s; s = s->older) {
        n++;
    }
    return n;
}

bool is_live(const audio_source *source)
{
    for (audio_source *s = audio_playlist_head(); s; s = s->older) {
        if (s == source) {
            return true;
        }
    }
    return false;
}

float al_float(const audio_source *s, ALenum what)
{
    ALfloat v = -1.0f;
    alGetSourcef(s->al_source, what, &v);
    return v;
}

void sync(RubyVm &vm)
{
    EXPECT_EQ(vm.eval("$args.audio.sync!"), "nil");
}

// Syncs every 10 ms until `condition` (Ruby) is true; false after 5 s.
bool sync_until(RubyVm &vm, const std::string &condition)
{
    for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < 5000;) {
        sync(vm);
        if (vm.eval(condition) == "true") {
            return true;
        }
        SDL_Delay(10);
    }
    return false;
}

// Syncs every 10 ms for `seconds`.
void sync_for(RubyVm &vm, double seconds)
{
    for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < seconds * 1000;) {
        sync(vm);
        SDL_Delay(10);
    }
}

// An unsigned 8-bit mono WAV of `frames` frames at `rate`, all `value`.
std::string wav_u8_mono(int rate, int frames, uint8_t value)
{
    auto u32 = [](uint32_t v) {
        return std::string{(char)(v & 255), (char)(v >> 8 & 255), (char)(v >> 16 & 255), (char)(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{(char)(v & 255), (char)(v >> 8)}; };
    std::string wav = "RIFF" + u32(36 + (uint32_t)frames) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) +
                      u32((uint32_t)rate) + u32((uint32_t)rate) + u16(1) + u16(8) + "data" + u32((uint32_t)frames);
    wav += std::string((size_t)frames, (char)value);
    return wav;
}

class AudioHashTest : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Sixty seconds of silence, for seeking.
        ASSERT_TRUE(write_file(game_ / "long.wav", wav_u8_mono(8000, 8000 * 60, 128)));
    }
};

// Inputs

TEST_F(AudioHashTest, EachKindOfInputStartsAndWhatCannotStartIsRemovedInTheSamePass)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        EXPECT_EQ(vm.eval("a = $args.audio\n"
                          "a[:wav] = { input: 'sounds/tone_s16_mono.wav' }\n"
                          "a[:static] = { input: [2, 44100, [0.0, 0.5, 1, -1]] }\n"
                          "$chunk = [0.25] * 4096\n"
                          "a[:stream] = { input: [1, 44100, -> { $chunk }] }\n"
                          "a[:symbol] = { input: :x }\n"
                          "a[:float] = { input: 1.5 }\n"
                          "a[:short] = { input: [1, 44100] }\n"
                          "a[:string_channels] = { input: ['2', 44100, [0.0]] }\n"
                          "a[:float_rate] = { input: [1, 44100.0, [0.0]] }\n"
                          "a[:neither] = { input: [1, 44100, 5] }\n"
                          "a[:nil] = { input: nil }\n"
                          "a[:none] = {}\n"
                          "a[:not_a_hash] = 5\n"
                          "a[:string_cptr] = { input: 'sounds/tone.ogg', cptr: 'x' }\n"
                          "a[:missing] = { input: 'sounds/missing.wav' }\n"
                          "a[:nul] = { input: \"sounds/tone.ogg\\0.wav\" }\n"
                          "a.sync!; a.keys"),
                  "[:wav, :static, :stream]");
        expect_ruby(vm, {
            {"w = $args.audio[:wav]; [w[:cptr].class, w[:length], w[:playlength], w[:playtime].class]",
             "[FFI::CPtr, 1.0, 1.0, Float]"},
            {"s = $args.audio[:static]; [(s[:length] - 2 / 44100.0).abs < 1e-9, s[:playlength] == s[:length]]",
             "[true, true]"},
            {"p = $args.audio[:stream]; [p[:cptr].class, p[:length], p[:playlength]]", "[FFI::CPtr, 0.0, 0.0]"},
            // The serial is no instance variable Ruby can see.
            {"$args.audio[:wav][:cptr].instance_variables", "[]"},
        });
        audio_source *wav = source_at(vm, ":wav");
        audio_source *stat = source_at(vm, ":static");
        audio_source *stream = source_at(vm, ":stream");
        ASSERT_NE(wav, nullptr);
        ASSERT_NE(stat, nullptr);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(wav->input_kind, AUDIO_INPUT_FILE);
        EXPECT_EQ(stat->input_kind, AUDIO_INPUT_STATIC);
        EXPECT_EQ(stat->channels, 2);
        EXPECT_EQ(stat->word.sample_count, 4);
        EXPECT_EQ(stream->input_kind, AUDIO_INPUT_PROCEDURAL);
        // The stream's user data is its own callable slot, which is
        // forgotten between passes.
        EXPECT_EQ(stream->word.user_data, &stream->callback_object);
        EXPECT_EQ(stream->callback_object, boxed_nil());
        EXPECT_EQ(live_count(), 3);
    });
}

TEST_F(AudioHashTest, StaticSamplesTakeIntegersAsNumbersAndAnythingElseAsZero)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        // A 441 Hz square wave, once of Floats, once of Integers, once of
        // Strings (silence).
        vm.eval("def square(hi, lo); ([hi] * 50 + [lo] * 50) * 441; end");
        for (const char *samples : {"square(1.0, -1.0)", "square(1, -1)", "square('1', '-1')"}) {
            vm.eval(std::string("$args.audio[:sq] = { input: [1, 44100, ") + samples + "], gain: 0.5 }");
            ASSERT_TRUE(sync_until(vm, "$args.audio[:sq].nil?")) << samples;
            silence(0.1);
        }
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 2u);
    Tone floats = measure(c, segs[0]);
    Tone integers = measure(c, segs[1]);
    EXPECT_NEAR(floats.seconds, 1.0, 0.01);
    EXPECT_NEAR(floats.hz, 441.0, 2.0);
    EXPECT_NEAR(integers.rms / floats.rms, 1.0, 0.02);
    EXPECT_NEAR(integers.seconds, 1.0, 0.01);
}

// Parameters

TEST_F(AudioHashTest, TheVolumeIsOneUnsetHereFourTenthsOnIosAndNothingOnAWebPageWithoutFocus)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"FWX::AudioHash.new.volume", "1.0"},
        {"h = FWX::AudioHash.new; h.volume = 0.25; h.volume", "0.25"},
        {"h = FWX::AudioHash.new; h.volume = 0; h.volume", "0"},
        {"h = FWX::AudioHash.new; h.volume = 'x'",
         "ArgumentError: * ERROR: ~args.audio.volume~ must be a number from 0.0 to 1.0, not \"x\"."},
        {"h = FWX::AudioHash.new; h.volume = nil",
         "ArgumentError: * ERROR: ~args.audio.volume~ must be a number from 0.0 to 1.0, not nil."},
        {"$fwx.instance_variable_set(:@platform, 'iOS'); FWX::AudioHash.new.volume", "0.4"},
        // Production on the web, past tick 0: silent while the page has no
        // keyboard focus.
        {"r = $fwx; r.instance_variable_set(:@platform, 'Emscripten'); r.production = true\n"
         "def r.__tick_count__; 5; end\n"
         "r.args.inputs.keyboard.has_focus = false; h = FWX::AudioHash.new; h.volume = 0.5; h.volume",
         "0.0"},
        {"$fwx.args.inputs.keyboard.has_focus = true; h = FWX::AudioHash.new; h.volume = 0.5; h.volume", "0.5"},
        {"$fwx.args.inputs.keyboard.has_focus = false; def $fwx.__tick_count__; 0; end; "
         "h = FWX::AudioHash.new; h.volume = 0.5; h.volume",
         "0.5"},
        {"$fwx.production = false; def $fwx.__tick_count__; 5; end; h = FWX::AudioHash.new; h.volume = 0.5; "
         "h.volume",
         "0.5"},
    });
}


TEST_F(AudioHashTest, GainPitchAndPositionReachOpenAlWithTheMasterVolume)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("a = $args.audio\n"
                "a[:plain] = { input: 'sounds/tone_s16_mono.wav' }\n"
                "a[:strings] = { input: 'sounds/tone_s16_mono.wav', gain: 'x', pitch: 'x' }\n"
                "a[:numbers] = { input: 'sounds/tone_s16_mono.wav', gain: 1, pitch: 1.5, x: 2, y: -3.5, z: 7 }\n"
                "a.sync!");
        audio_source *plain = source_at(vm, ":plain");
        audio_source *strings = source_at(vm, ":strings");
        audio_source *numbers = source_at(vm, ":numbers");
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(strings, nullptr);
        ASSERT_NE(numbers, nullptr);
        EXPECT_EQ(al_float(plain, AL_GAIN), 1.0f);
        EXPECT_EQ(al_float(plain, AL_PITCH), 1.0f);
        EXPECT_EQ(al_float(strings, AL_GAIN), 0.0f);
        EXPECT_EQ(al_float(strings, AL_PITCH), 0.0f);
        EXPECT_EQ(al_float(numbers, AL_GAIN), 1.0f);
        EXPECT_EQ(al_float(numbers, AL_PITCH), 1.5f);
        ALfloat pos[3] = {-1, -1, -1};
        alGetSourcefv(numbers->al_source, AL_POSITION, pos);
        EXPECT_EQ(pos[0], 2.0f);
        EXPECT_EQ(pos[1], 0.0f);
        EXPECT_EQ(pos[2], -3.5f);
        EXPECT_EQ(numbers->z, 7.0f);

        // The master volume is clamped and multiplies every gain, each pass.
        expect_ruby(vm, {
            {"$args.audio.volume", "1.0"},
            {"$args.audio.volume = 2; $args.audio.volume", "1.0"},
            {"$args.audio.volume = -1; $args.audio.volume", "0.0"},
            {"$args.audio.volume = 0.4; $args.audio[:numbers][:gain] = 0.5; $args.audio.sync!", "nil"},
        });
        EXPECT_FLOAT_EQ(al_float(numbers, AL_GAIN), 0.2f);
        EXPECT_FLOAT_EQ(al_float(plain, AL_GAIN), 0.4f);
        // Each pass reads the entry again: nil is 1.0 once more.
        vm.eval("$args.audio.volume = 1; $args.audio[:numbers][:gain] = nil; "
                "$args.audio[:numbers][:pitch] = nil; $args.audio.sync!");
        EXPECT_EQ(al_float(numbers, AL_GAIN), 1.0f);
        EXPECT_EQ(al_float(numbers, AL_PITCH), 1.0f);
        // A master volume that is no number counts as 1.0.
        vm.eval("class << $args.audio; def volume; 'loud'; end; end; $args.audio[:numbers][:gain] = 0.5; "
                "$args.audio.sync!");
        EXPECT_EQ(al_float(numbers, AL_GAIN), 0.5f);
    });
}

TEST_F(AudioHashTest, PlaytimeSeeksAndIsWrittenBackAndPausingKeepsIt)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:long] = { input: 'long.wav' }; $args.audio.sync!");
        EXPECT_EQ(vm.eval("$args.audio[:long][:length]"), "60.0");
        // The mixer runs in real time beside the passes; a loaded machine
        // holds either back, so these say "moved on, and not by a jump"
        // (the capture tests measure the rate in samples).
        sync_for(vm, 0.2);
        EXPECT_EQ(vm.eval("t = $args.audio[:long][:playtime]; t > 0 && t < 5"), "true");
        // A seek, read back by the next pass.
        vm.eval("$args.audio[:long][:playtime] = 30; $args.audio.sync!");
        EXPECT_EQ(vm.eval("($args.audio[:long][:playtime] - 30).abs < 0.5"), "true")
            << vm.eval("$args.audio[:long][:playtime]");
        vm.eval("$args.audio[:long][:paused] = true; $args.audio.sync!; $paused_at = $args.audio[:long][:playtime]");
        sync_for(vm, 0.3);
        EXPECT_EQ(vm.eval("$args.audio[:long][:playtime] == $paused_at"), "true");
        EXPECT_EQ(al_state(source_at(vm, ":long")), AL_PAUSED);
        vm.eval("$args.audio[:long][:paused] = false");
        sync_for(vm, 0.2);
        EXPECT_EQ(vm.eval("d = $args.audio[:long][:playtime] - $paused_at; d > 0 && d < 5"), "true");
        EXPECT_EQ(al_state(source_at(vm, ":long")), AL_PLAYING);
    });
}

// The end of a sound

TEST_F(AudioHashTest, ALoopPlaysOnAcrossItsEndWithItsSourceAndCptrAndItsPlaytimeWrapsToZero)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:loop] = { input: 'sounds/tone.ogg', looping: true, playtime: 0.9 }; "
                "$args.audio.sync!; $first = $args.audio[:loop][:cptr]");
        EXPECT_EQ(vm.eval("($args.audio[:loop][:length] - 1.0).abs < 0.01"), "true");
        audio_source *first = source_at(vm, ":loop");
        ASSERT_NE(first, nullptr);
        uint64_t first_serial = first->serial;
        // The device joins the end to the start: the same source plays on
        // from the start of the sound, the entry keeps its `cptr`.
        ASSERT_TRUE(sync_until(vm, "$args.audio[:loop][:playtime] < 0.5"));
        EXPECT_EQ(vm.eval("$args.audio.keys"), "[:loop]");
        EXPECT_EQ(vm.eval("$args.audio[:loop][:cptr].equal?($first)"), "true");
        EXPECT_EQ(source_at(vm, ":loop"), first);
        EXPECT_EQ(first->serial, first_serial);
        EXPECT_FALSE(first->finished);
        EXPECT_EQ(al_state(first), AL_PLAYING);
        EXPECT_EQ(vm.eval("($args.audio[:loop][:length] - 1.0).abs < 0.01"), "true");
        EXPECT_EQ(live_count(), 1);
    });
}

TEST_F(AudioHashTest, ALoopNoLongerLoopingPlaysToItsEndAndLosesItsKey)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:loop] = { input: 'sounds/tone_s16_mono.wav', looping: true, playtime: 0.7 }; "
                "$args.audio.sync!");
        ASSERT_TRUE(sync_until(vm, "$args.audio[:loop][:playtime] < 0.5"));
        audio_source *s = source_at(vm, ":loop");
        ASSERT_NE(s, nullptr);
        vm.eval("$args.audio[:loop][:looping] = false");
        ASSERT_TRUE(sync_until(vm, "$args.audio[:loop].nil?"));
        EXPECT_EQ(live_count(), 0);
    });
}

TEST_F(AudioHashTest, AFinishedOneShotLosesItsKey)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:once] = { input: 'sounds/tone_s16_mono.wav', playtime: 0.8 }; "
                "$args.audio[:stay] = { input: 'long.wav' }; $once = $args.audio[:once]; $args.audio.sync!");
        ASSERT_TRUE(sync_until(vm, "!$args.audio.key?(:once)"));
        // The pass that removed it stripped its `cptr` too.
        EXPECT_EQ(vm.eval("[$args.audio.keys, $once.key?(:cptr)]"), "[[:stay], false]");
        EXPECT_EQ(live_count(), 1);
    });
}

TEST_F(AudioHashTest, ADeletedKeyOrAClearedHashIsSilentFromTheNextPass)
{
    double &deleted_at = shared_[0];
    double &cleared_at = shared_[1];
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:a] = { input: 'sounds/tone_s16_mono.wav' }");
        ASSERT_TRUE(sync_until(vm, "$args.audio[:a][:playtime] >= 0.3"));
        deleted_at = atof(vm.eval("$args.audio[:a][:playtime]").c_str());
        vm.eval("$args.audio.delete(:a); $args.audio.sync!");
        EXPECT_EQ(live_count(), 0);
        silence(0.2);
        vm.eval("$args.audio[:b] = { input: 'sounds/tone_s16_mono.wav' }; "
                "$args.audio[:c] = { input: 'long.wav' }");
        ASSERT_TRUE(sync_until(vm, "$args.audio[:b][:playtime] >= 0.4"));
        cleared_at = atof(vm.eval("$args.audio[:b][:playtime]").c_str());
        vm.eval("$args.audio.clear; $args.audio.sync!");
        EXPECT_EQ(live_count(), 0);
        silence(0.2);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 2u);
    // Play time reads back in mixing steps: the stop lands a little later.
    EXPECT_NEAR(measure(c, segs[0]).seconds, deleted_at, 0.05);
    EXPECT_NEAR(measure(c, segs[1]).seconds, cleared_at, 0.05);
}

TEST_F(AudioHashTest, AnEntryWithoutItsCptrOrReplacedStartsAfreshAndTheOldSourceStops)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:a] = { input: 'long.wav' }; $args.audio.sync!; $old = $args.audio[:a][:cptr]");
        audio_source *old = source_at(vm, ":a");
        ASSERT_NE(old, nullptr);
        // Releasing the CPtr neither stops nor frees the source.
        vm.eval("$old = nil; GC.start");
        sync(vm);
        EXPECT_EQ(source_at(vm, ":a"), old);
        EXPECT_EQ(al_state(old), AL_PLAYING);
        // Without `cptr` the entry starts a new source; the old one stops.
        vm.eval("$args.audio[:a].delete(:cptr); $args.audio.sync!");
        audio_source *fresh = source_at(vm, ":a");
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(live_count(), 1);
        EXPECT_TRUE(is_live(fresh));
        uint64_t serial = fresh->serial;
        // A new Hash under the key does the same.
        vm.eval("$args.audio[:a] = { input: 'long.wav' }; $args.audio.sync!");
        EXPECT_EQ(live_count(), 1);
        EXPECT_NE(source_at(vm, ":a")->serial, serial);
    });
}

// Stale and duplicated handles

TEST_F(AudioHashTest, AKeptHashPutBackAfterAnotherSoundStartedIsRemovedAndNeverSteersIt)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$kept = { input: 'long.wav' }; $args.audio[:a] = $kept; $args.audio.sync!");
        audio_source *first = source_at(vm, ":a");
        ASSERT_NE(first, nullptr);
        vm.eval("$args.audio.delete(:a); $args.audio.sync!");
        ASSERT_EQ(live_count(), 0);
        // The freed record's memory is usually the next one's.
        vm.eval("$args.audio[:b] = { input: 'long.wav', gain: 0.5, pitch: 1.0 }; $args.audio.sync!");
        audio_source *second = source_at(vm, ":b");
        ASSERT_NE(second, nullptr);
        if (second != first) {
            printf("(the second source has another address)\n");
        }
        // Put back ahead of :b, so that the pass meets it first.
        vm.eval("$kept[:gain] = 0.1; $kept[:pitch] = 2.0; $kept[:paused] = true; b = $args.audio.delete(:b); "
                "$args.audio[:a] = $kept; $args.audio[:b] = b; $args.audio.sync!");
        EXPECT_EQ(vm.eval("$args.audio.keys"), "[:b]");
        EXPECT_EQ(al_float(second, AL_GAIN), 0.5f);
        EXPECT_EQ(al_float(second, AL_PITCH), 1.0f);
        EXPECT_EQ(al_state(second), AL_PLAYING);
        EXPECT_EQ(live_count(), 1);

        // The same from handles made natively: the live pointer with a wrong
        // serial or none is refused; with the right serial it is taken.
        mrb_state *mrb = vm.mrb();
        struct RClass *cptr_class = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "CPtr");
        mrb_sym serial = mrb_intern_lit(mrb, "__audio_source_serial");
        mrb_value entries = value_of(vm, "$entries = [{ input: 'long.wav', gain: 0.2 }, "
                                         "{ input: 'long.wav', gain: 0.3 }, { input: 'long.wav', gain: 0.7 }]");
        for (int i = 0; i < 3; i++) {
            mrb_value cptr = mrb_obj_value(mrb_data_object_alloc(mrb, cptr_class, second, &ffi_cptr_type));
            if (i == 1) {
                mrb_iv_set(mrb, cptr, serial, mrb_int_value(mrb, (mrb_int)second->serial + 1));
            } else if (i == 2) {
                mrb_iv_set(mrb, cptr, serial, mrb_int_value(mrb, (mrb_int)second->serial));
            }
            mrb_hash_set(mrb, mrb_ary_ref(mrb, entries, i), mrb_symbol_value(mrb_intern_lit(mrb, "cptr")), cptr);
        }
        vm.eval("$args.audio.delete(:b); $args.audio[:none] = $entries[0]; $args.audio[:wrong] = $entries[1]; "
                "$args.audio[:right] = $entries[2]; $args.audio.sync!");
        EXPECT_EQ(vm.eval("$args.audio.keys"), "[:right]");
        EXPECT_EQ(al_float(second, AL_GAIN), 0.7f);
        EXPECT_EQ(live_count(), 1);
    });
}

TEST_F(AudioHashTest, ADupOfAPlayingEntryIsRemovedAndTheOriginalPlaysOn)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:a] = { input: 'long.wav', gain: 0.5 }; $args.audio.sync!");
        audio_source *s = source_at(vm, ":a");
        ASSERT_NE(s, nullptr);
        vm.eval("d = $args.audio[:a].dup; d[:gain] = 0.1; $args.audio[:copy] = d; $args.audio.sync!");
        EXPECT_EQ(vm.eval("$args.audio.keys"), "[:a]");
        EXPECT_EQ(al_float(s, AL_GAIN), 0.5f);
        EXPECT_EQ(live_count(), 1);
        // Two keys holding the same Hash: the second goes.
        vm.eval("$args.audio[:same] = $args.audio[:a]; $args.audio.sync!");
        EXPECT_EQ(vm.eval("$args.audio.keys"), "[:a]");
        EXPECT_EQ(live_count(), 1);
    });
}

// Procedural callables

TEST_F(AudioHashTest, ARaisingCallIsLoggedAndEndsItsStream)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("class Tone; def initialize; @n = 0; end\n"
                "  def call; @n += 1; raise 'tone broke' if @n == 3; [0.25] * 4096; end; attr_reader :n; end\n"
                "$tone = Tone.new; $args.audio[:t] = { input: [1, 44100, $tone] }");
        take_log_text();
        ASSERT_TRUE(sync_until(vm, "!$args.audio.key?(:t)"));
        EXPECT_EQ(vm.eval("$tone.n"), "3");
        std::string log = take_log_text();
        EXPECT_EQ(count_of(log, "RuntimeError: tone broke"), 1) << log;
        EXPECT_EQ(live_count(), 0);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    // The two chunks before the raise.
    EXPECT_NEAR(measure(c, segs[0]).seconds, 2 * 4096.0 / RATE, 0.01);
}

TEST_F(AudioHashTest, ACallThatSyncsGetsNilAndTheOuterPassCompletes)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$inner = []\n"
                "$args.audio[:t] = { input: [1, 44100, -> { $inner << $args.audio.sync!; [0.25] * 1024 }] }\n"
                "$args.audio[:after] = { input: 'long.wav' }\n"
                "$args.audio[:bad] = { input: :nope }\n"
                "$args.audio.sync!");
        EXPECT_EQ(vm.eval("$inner"), "[nil, nil]");
        EXPECT_EQ(vm.eval("$args.audio.keys"), "[:t, :after]");
        EXPECT_EQ(vm.eval("$args.audio.values.map { |v| v[:cptr].class }"), "[FFI::CPtr, FFI::CPtr]");
        EXPECT_EQ(live_count(), 2);
        // The next pass refills from the callable read anew.
        SDL_Delay(60);
        sync(vm);
        EXPECT_EQ(vm.eval("$inner.length > 2 && $inner.all?(&:nil?)"), "true");
    });
}

TEST_F(AudioHashTest, TheCallableIsReadFromItsEntryEachPass)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$calls = []\n"
                "$args.audio[:t] = { input: [1, 44100, -> { $calls << :a; [0.25] * 1024 }] }\n"
                "$args.audio.sync!");
        EXPECT_EQ(vm.eval("$calls"), "[:a, :a]");
        // Another callable under `input`, then under `path` with no input.
        vm.eval("$args.audio[:t][:input] = [1, 44100, -> { $calls << :b; [0.25] * 1024 }]; GC.start");
        ASSERT_TRUE(sync_until(vm, "$calls.include?(:b)"));
        vm.eval("$args.audio[:t][:input] = nil\n"
                "$args.audio[:t][:path] = [1, 44100, -> { $calls << :c; [0.25] * 1024 }]; GC.start");
        ASSERT_TRUE(sync_until(vm, "$calls.include?(:c)"));
        // Neither: the stream drains and its entry goes.
        vm.eval("$args.audio[:t][:path] = nil");
        ASSERT_TRUE(sync_until(vm, "!$args.audio.key?(:t)"));
        EXPECT_EQ(live_count(), 0);
    });
}

TEST_F(AudioHashTest, AStreamPlayingAcrossARebootIsStoppedByTheNewVmsFirstPass)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:t] = { input: [1, 44100, -> { [0.25] * 4096 }] }; $args.audio.sync!");
        audio_source *s = source_at(vm, ":t");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(live_count(), 1);
        // Between passes the source holds no Ruby value, and its callback
        // answers nothing without calling Ruby.
        EXPECT_EQ(s->callback_object, boxed_nil());
        int count = -1;
        EXPECT_EQ(audio_hash_procedural_callback(&s->callback_object, &count), nullptr);
        EXPECT_EQ(count, -1);
        // The old VM is closed with its callable; what the stream queued
        // plays on (and runs dry), and nothing calls back into the closed VM.
        vm.reboot();
        SDL_Delay(250);
        EXPECT_EQ(live_count(), 1);
        EXPECT_EQ(s->callback_object, boxed_nil());
        sync_audio_state();
        EXPECT_EQ(live_count(), 0);
        EXPECT_EQ(vm.eval("$args.audio"), "{}");
    });
}

// A pass that raises

TEST_F(AudioHashTest, APassThatRaisesIsLoggedAndTheSourcesItDidNotReachPlayOn)
{
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        vm.eval("$args.audio[:a] = { input: 'long.wav' }; $args.audio[:b] = { input: 'long.wav' }; "
                "$args.audio.sync!");
        audio_source *a = source_at(vm, ":a");
        audio_source *b = source_at(vm, ":b");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // A frozen args.audio with an entry to remove before :b.
        vm.eval("a = $args.audio; b = a.delete(:b); a[:bad] = { input: :x }; a[:b] = b; a.freeze");
        take_log_text();
        sync_audio_state();
        EXPECT_TRUE(contains(take_log_text(), "FrozenError")) << "logged on Engine";
        EXPECT_EQ(live_count(), 2);
        EXPECT_EQ(al_state(a), AL_PLAYING);
        EXPECT_EQ(al_state(b), AL_PLAYING);
        // Asked for from Ruby, the pass raises to its caller.
        EXPECT_EQ(vm.eval("$args.audio.sync!").substr(0, 11), "FrozenError");
        EXPECT_EQ(live_count(), 2);
        // And the next pass over a usable Hash runs as usual.
        vm.eval("h = FWX::AudioHash.new; h[:b] = $args.audio[:b]; $args.audio = h; h.sync!");
        EXPECT_EQ(live_count(), 1);
        EXPECT_TRUE(is_live(b));
        // A frozen entry cannot take its play time: it is dropped.
        vm.eval("$args.audio[:b].freeze; $args.audio.sync!");
        EXPECT_EQ(vm.eval("$args.audio.keys"), "[]");
        EXPECT_EQ(live_count(), 0);
    });
}

// One-shot sounds and the start of new sounds

// Ticks the game every 10 ms (16 ms apart on the tick's clock) until
// `condition` (Ruby) holds; false after 5 s.
bool tick_until(RubyVm &vm, const std::string &condition)
{
    static int at = 1000;
    for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < 5000;) {
        vm.eval("$fwx.__sdl_tick__(" + std::to_string(at) + ")");
        at += 16;
        if (vm.eval(condition) == "true") {
            return true;
        }
        SDL_Delay(10);
    }
    return false;
}

TEST_F(AudioHashTest, PushedSoundsBecomeOneShotEntriesThatPlay)
{
    put_main("def tick args\n"
             "  return unless $push\n"
             "  $push = false\n"
             "  args.outputs.sounds << 'sounds/tone_s16_mono.wav'\n"
             "  args.outputs.sounds << FWX::Sound.new(path: 'sounds/tone.ogg', gain: 0.3)\n"
             "  args.outputs.sounds << { input: 'long.wav', gain: 0.6 }\n"
             "  args.outputs[:rt].sounds << 'sounds/tone_u8_mono.wav'\n"
             "end\n");
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        ASSERT_TRUE(tick_until(vm, "$fwx.args.state.tick_count > 0"));
        // The entries as they are made, before any pass.
        vm.eval("class FWX::Runtime\n"
                "  alias_method :__one_time_sounds__, :process_one_time_sounds\n"
                "  def process_one_time_sounds; __one_time_sounds__; $made = $args.audio.values.map(&:dup); end\n"
                "end\n"
                "$push = true");
        ASSERT_TRUE(tick_until(vm, "!$args.audio.empty?"));
        expect_ruby(vm, {
            {"$made",
             "[{:input=>\"sounds/tone_u8_mono.wav\", :gain=>1.0, :playtime=>0.0}, "
             "{:input=>\"sounds/tone_s16_mono.wav\", :gain=>1.0, :playtime=>0.0}, "
             "{:input=>\"sounds/tone.ogg\", :gain=>0.3, :playtime=>0.0}, "
             "{:input=>\"long.wav\", :gain=>0.6, :playtime=>0.0}]"},
            // "ONE_TIME_SOUND_", the queued Hash's object_id, the time, the
            // index; the render target's pass comes first.
            {"$args.audio.keys.map(&:class).uniq", "[Symbol]"},
            {"$args.audio.keys.map { |k| p = k.to_s.split('_'); "
             "[p[0, 3].join('_'), p.length, p[3].to_i.to_s == p[3], (p[4].to_f - Time.now.to_f).abs < 5, p[5]] }",
             "[[\"ONE_TIME_SOUND\", 6, true, true, \"0\"], [\"ONE_TIME_SOUND\", 6, true, true, \"1\"], "
             "[\"ONE_TIME_SOUND\", 6, true, true, \"2\"], [\"ONE_TIME_SOUND\", 6, true, true, \"3\"]]"},
            {"$args.audio.values.map { |v| [v[:input], v[:gain]] }",
             "[[\"sounds/tone_u8_mono.wav\", 1.0], [\"sounds/tone_s16_mono.wav\", 1.0], "
             "[\"sounds/tone.ogg\", 0.3], [\"long.wav\", 0.6]]"},
            // Just begun: the mixer runs on in real time while a loaded
            // machine holds the ticks back, so the bound is the shortest
            // sound's length (one second), not a moment.
            {"$args.audio.values.all? { |v| v[:playtime].is_a?(Float) && v[:playtime] >= 0 && v[:playtime] < 1.0 }",
             "true"},
            {"$args.audio.values.map { |v| v[:cptr].class }.uniq", "[FFI::CPtr]"},
            // Queues and pass lists are empty again.
            {"[$fwx.instance_variable_get(:@sound_queue), $args.outputs.sounds]", "[[], []]"},
        });
        float gains[] = {1.0f, 1.0f, 0.3f, 0.6f};
        for (int i = 0; i < 4; i++) {
            audio_source *s = source_at(vm, "$args.audio.keys[" + std::to_string(i) + "]");
            ASSERT_NE(s, nullptr) << i;
            EXPECT_EQ(al_state(s), AL_PLAYING) << i;
            EXPECT_FLOAT_EQ(al_float(s, AL_GAIN), gains[i]) << i;
        }
        // Played out, the one-shots leave args.audio.
        ASSERT_TRUE(tick_until(vm, "$args.audio.length == 1"));
    });
}

TEST_F(AudioHashTest, SoundParsesNilStringsHashesAndSoundsOnly)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"FWX::Sound.parse(nil)", "nil"},
        {"s = FWX::Sound.parse('a.wav'); [s.class, s.path, s.gain]", "[FWX::Sound, \"a.wav\", 1.0]"},
        {"s = FWX::Sound.parse({ input: 'b.ogg', gain: 0.3 }); [s.path, s.gain]", "[\"b.ogg\", 0.3]"},
        {"FWX::Sound.parse({ path: 'p.wav', input: 'i.wav' }).path", "\"p.wav\""},
        {"s = FWX::Sound.new; [s.path, s.gain]", "[nil, 1.0]"},
        {"s = FWX::Sound.new(path: 'x'); FWX::Sound.parse(s).equal?(s)", "true"},
        {"FWX::Sound.parse(5)", "RuntimeError: * ERROR: I don't know how to parse 5 into a FWX::Sound."},
        {"FWX::Sound.parse(false)", "RuntimeError: * ERROR: I don't know how to parse (nil) into a FWX::Sound."},
        {"FWX::Sound.parse([1])", "RuntimeError: * ERROR: I don't know how to parse [1] into a FWX::Sound."},
        {"FWX::Sound.new(path: 'x', gain: 0.5).serialize == { path: 'x', gain: 0.5 }", "true"},
        {"FWX::Sound.ancestors.include?(FWX::Serialize)", "true"},
        // The outputs map their list through it at the end of the tick.
        {"o = $args.outputs; o.sounds << 'a.wav' << nil; o.tick; o.sounds.map(&:class)", "[FWX::Sound, NilClass]"},
        {"o = $args.outputs; o.sounds = [5]; begin; o.tick; rescue => e; e.message; end",
         "\"* ERROR: I don't know how to parse 5 into a FWX::Sound.\""},
    });
}

TEST_F(AudioHashTest, APlainHashGivenToArgsAudioIsAnAudioHashAgainAtTheEndOfTheTickAndEverySoundStops)
{
    put_main("def tick args\n"
             "  args.audio[:a] ||= { input: 'long.wav' } unless $replace\n"
             "  args.audio[:b] ||= { input: 'long.wav' } unless $replace\n"
             "  args.audio = { c: { input: 'long.wav' } } if $replace\n"
             "end\n");
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        ASSERT_TRUE(tick_until(vm, "$args.audio.length == 2"));
        EXPECT_EQ(live_count(), 2);
        vm.eval("$replace = true; $before = $args.audio");
        ASSERT_TRUE(tick_until(vm, "true"));
        expect_ruby(vm, {
            {"[$args.audio.class, $args.audio, $args.audio.equal?($before)]", "[FWX::AudioHash, {}, false]"},
            {"$fwx.args.audio.equal?($args.audio)", "true"},
        });
        EXPECT_EQ(live_count(), 0);
    });
}

TEST_F(AudioHashTest, ANewEntryStartsSilentThenTakesItsGainAndPlayTimeInTheSameTick)
{
    put_main("def tick args\n"
             "  args.audio[:n] = { input: 'long.wav', gain: 0.5, playtime: 2.0 } if $add\n"
             "  $add = false\n"
             "end\n");
    run_audio([&] {
        RubyVm vm(game_.path().c_str());
        ASSERT_TRUE(tick_until(vm, "$fwx.args.state.tick_count > 0"));
        vm.eval("$gains = []\n"
                "class FWX::Runtime\n"
                "  alias_method :__audio_pass__, :update_simulation_audio_state\n"
                "  def update_simulation_audio_state\n"
                "    n = $args.audio[:n]; $gains << (n && n[:gain]); __audio_pass__\n"
                "  end\n"
                "end\n"
                "$add = true");
        ASSERT_TRUE(tick_until(vm, "$args.audio.key?(:n)"));
        // Silent in the first pass of tick_after, its own gain in the second
        // and in the tick's last.
        EXPECT_EQ(vm.eval("$gains.last(3)"), "[0, 0.5, 0.5]");
        audio_source *s = source_at(vm, ":n");
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(al_float(s, AL_GAIN), 0.5f);
        EXPECT_NEAR(al_float(s, AL_SEC_OFFSET), 2.0f, 0.5f);
        EXPECT_EQ(vm.eval("($args.audio[:n][:playtime] - 2.0).abs < 0.5"), "true");
        EXPECT_EQ(live_count(), 1);

        // One pass per phase however many entries are new; none for none.
        expect_ruby(vm, {
            {"$passes = 0\n"
             "class FWX::Runtime; def update_simulation_audio_state; $passes += 1; __audio_pass__; end; end\n"
             "a = $args; a.tick_before\n"
             "3.times { |i| a.audio[i] = { input: 'long.wav', gain: 0.25 } }\n"
             "a.tick_after; $passes",
             "2"},
            {"$args.audio.values.map { |v| v[:gain] }", "[0.5, 0.25, 0.25, 0.25]"},
            {"$passes = 0; $args.tick_before; $args.tick_after; $passes", "0"},
        });
        EXPECT_EQ(live_count(), 4);
    });
}

TEST_F(AudioHashTest, StopMusicLogsItsNoticeOnce)
{
    put_main("def tick args\n  $fwx.stop_music\nend\n");
    RubyVm vm(game_.path().c_str());
    ASSERT_TRUE(tick_until(vm, "$fwx.args.state.tick_count > 5"));
    std::string log = take_log_text();
    EXPECT_EQ(count_of(log, "* WARNING: ~Runtime#stop_music~ is deprecated and will be removed in future versions."),
              1)
        << log;
    expect_ruby(vm, {
        {"t = FWX::Runtime::Messages.messages_stop_music_is_deprecated; "
         "[t.include?('args.audio'), t.include?('args.outputs.sounds')]",
         "[true, true]"},
        {"$fwx.stop_music", "nil"},
    });
    EXPECT_EQ(take_log_text(), "");
}

// End to end

// The game's "mark <name> <tick> <time> [detail]" lines: time and detail by
// name (the last of each name).
struct Marks {
    std::map<std::string, double> time;
    std::map<std::string, std::string> detail;
    std::vector<std::string> details;
};

Marks read_marks(const std::string &out)
{
    Marks m;
    size_t at = 0;
    while ((at = out.find("mark ", at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
        at = end == std::string::npos ? out.size() : end;
        char name[64] = {0};
        int tick = 0;
        double t = 0;
        int used = 0;
        if (sscanf(line.c_str(), "%63s %d %lf%n", name, &tick, &t, &used) >= 3) {
            m.time[name] = t;
            std::string detail = (size_t)used < line.size() ? line.substr((size_t)used + 1) : "";
            m.detail[name] = detail;
            m.details.push_back(std::string(name) + " " + detail);
        }
    }
    return m;
}

// Segments joined across gaps shorter than `gap` seconds: one per sound.
std::vector<Segment> sounds(const Capture &c, double gap)
{
    std::vector<Segment> out;
    for (const Segment &s : segments(c)) {
        if (!out.empty() && (double)(s.begin - out.back().end) / RATE < gap) {
            out.back().end = s.end;
        } else {
            out.push_back(s);
        }
    }
    return out;
}

double seconds_between(size_t a, size_t b)
{
    return ((double)b - (double)a) / RATE;
}

// The two tones the end-to-end games play.
const std::vector<std::pair<std::string, std::string>> TONES = {
    {"sounds/tone.wav", "audio/tone_s16_mono.wav"},
    {"sounds/tone.ogg", "audio/tone.ogg"},
};

TEST(AudioHashEndToEnd, AGameHearsOneShotsLoopsPausesAndSilenceAsItAsks)
{
    Install install("audio_sounds");
    TempDir out;
    GameRun run = run_game_capturing(install, "audio_sounds", TONES, out, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Marks m = read_marks(run.out);
    // The one-shot had left args.audio before the loop began, and the quiet
    // sound before the end.
    EXPECT_EQ(m.details, (std::vector<std::string>{"one_shot ", "keys []", "loop ", "pause ", "resume ", "clear ",
                                                   "quiet ", "keys []"}))
        << run.out;
    Capture c;
    ASSERT_EQ(read_capture(out / "game.wav", &c), "");
    // The one-shot, the loop until the pause, the loop resumed until the
    // plain Hash, the quiet sound.
    std::vector<Segment> heard = sounds(c, 0.2);
    ASSERT_EQ(heard.size(), 4u);
    const Segment &one_shot = heard[0], &loop = heard[1], &resumed = heard[2], &quiet = heard[3];

    Tone full = measure(c, one_shot);
    EXPECT_NEAR(full.seconds, 1.0, 0.02);
    EXPECT_NEAR(full.hz, 440.0, 2.0);
    // Each sound begins and ends when the game asked, measured from the
    // loop's onset. Both the game's marks and the wave writer follow the
    // wall clock, and a loaded machine holds either thread back for a while
    // (the writer then renders its backlog at once), so the bound is a
    // quarter of a second: still half the shortest interval the game asks
    // for, so a sound that starts or stops at the wrong mark fails.
    const double ticks = 15 / 60.0;
    EXPECT_NEAR(seconds_between(one_shot.begin, loop.begin), m.time["loop"] - m.time["one_shot"], ticks);
    EXPECT_NEAR(seconds_between(loop.begin, loop.end), m.time["pause"] - m.time["loop"], ticks);
    EXPECT_NEAR(seconds_between(loop.begin, resumed.begin), m.time["resume"] - m.time["loop"], ticks);
    EXPECT_NEAR(seconds_between(loop.begin, resumed.end), m.time["clear"] - m.time["loop"], ticks);
    EXPECT_NEAR(seconds_between(loop.begin, quiet.begin), m.time["quiet"] - m.time["loop"], ticks);
    EXPECT_NEAR(seconds_between(quiet.begin, quiet.end), 1.0, 0.02);

    // The loop plays on across its restarts (short gaps only), at its gain.
    double sounding = 0;
    for (const Segment &s : segments(c)) {
        if (s.begin >= loop.begin && s.end <= loop.end) {
            sounding += measure(c, s).seconds;
        }
    }
    EXPECT_GT(sounding, seconds_between(loop.begin, loop.end) * 0.85);
    EXPECT_NEAR(measure(c, loop).rms / full.rms, 0.5, 0.05);

    // A new sound never plays a moment louder than its gain.
    float reference = peak(c, one_shot.begin, one_shot.end);
    EXPECT_LE(peak(c, quiet.begin, quiet.begin + RATE / 50), 0.2f * reference * 1.1f);
    EXPECT_LE(peak(c, quiet.begin, quiet.end), 0.2f * reference * 1.1f);
    EXPECT_NEAR(measure(c, quiet).rms / full.rms, 0.2, 0.02);
}

// A tick held up between a new sound's silent start and its gain (a loaded
// machine did it at random) cut as much off the sound's start.
TEST(AudioHashEndToEnd, ASoundHeldUpBetweenItsSilentStartAndItsGainIsHeardWhole)
{
    Install install("audio_held_start");
    TempDir out;
    GameRun run = run_game_capturing(install, "audio_held_start", {TONES[0]}, out, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "keys []\n")) << run.out;
    // Back at its start when it took its gain, a tick before this.
    size_t at = run.out.find("started playtime=");
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_LT(atof(run.out.c_str() + at + 17), 0.2) << run.out;
    Capture c;
    ASSERT_EQ(read_capture(out / "game.wav", &c), "");
    std::vector<Segment> heard = sounds(c, 0.2);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(seconds_between(heard[0].begin, heard[0].end), 1.0, 0.02);
    EXPECT_NEAR(measure(c, heard[0]).hz, 440.0, 2.0);
}

// The sounding stretches of the capture split only by silence of more than
// `frames` frames: digital silence, both channels within a few steps of 0.
std::vector<Segment> split_at_silence(const Capture &c, size_t frames)
{
    std::vector<Segment> out;
    const float quiet = 4.0f / 32768.0f;
    size_t n = c.left.size();
    size_t run = 0;
    bool in_sound = false;
    for (size_t i = 0; i < n; i++) {
        bool silent = fabsf(c.left[i]) <= quiet && fabsf(c.right[i]) <= quiet;
        if (!silent) {
            if (!in_sound) {
                out.push_back({i, i + 1});
                in_sound = true;
            }
            out.back().end = i + 1;
            run = 0;
        } else if (in_sound && ++run > frames) {
            in_sound = false;
        }
    }
    return out;
}

// Looping sounds loop inside the device: the capture holds no silence of
// more than 1 ms (44 frames) at any loop point, for a WAV at pitch 1, an Ogg
// at pitch 2 and a WAV after pause and resume; the entry keeps its first
// `cptr` across every pass and its play time wraps.
TEST(AudioHashEndToEnd, LoopsJoinWithoutSilenceAtEveryLoopPoint)
{
    Install install("audio_loops");
    TempDir out;
    GameRun run = run_game_capturing(install, "audio_loops", TONES, out, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char *key : {"wav", "ogg", "paused"}) {
        size_t at = run.out.find(std::string("loop ") + key + " ");
        ASSERT_NE(at, std::string::npos) << key << "\n" << run.out;
        std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_TRUE(contains(line, "same_cptr=true")) << line;
        EXPECT_TRUE(contains(line, "length=1.0")) << line;
        double playtime = atof(line.c_str() + line.find("playtime=") + 9);
        EXPECT_GE(playtime, 0.0) << line;
        EXPECT_LT(playtime, 1.0) << line;
        EXPECT_FALSE(contains(line, "wrapped=0")) << line;
    }
    EXPECT_TRUE(contains(run.out, "keys []\n")) << run.out;

    Capture c;
    ASSERT_EQ(read_capture(out / "game.wav", &c), "");
    // The WAV, the Ogg, the paused WAV before and after its pause: four
    // stretches, and no other silence of more than 1 ms.
    std::vector<Segment> heard = split_at_silence(c, (size_t)RATE / 1000);
    std::string where;
    for (const Segment &s : heard) {
        where += " [" + std::to_string(s.begin) + ", " + std::to_string(s.end) + ")";
    }
    ASSERT_EQ(heard.size(), 4u) << "sounding stretches at frames" << where;
    // Each stretch crosses the loop points it should: the WAV (1 s a pass)
    // over three, the Ogg at pitch 2 (0.5 s a pass) over three, the WAV
    // resumed at 0.5 s over two.
    const size_t min_frames[] = {(size_t)RATE * 3, (size_t)RATE * 3 / 2, 0, (size_t)RATE * 2};
    const double hz[] = {440, 880, 440, 440};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_GT(heard[i].end - heard[i].begin, min_frames[i]) << "stretch " << i << where;
        EXPECT_NEAR(measure(c, heard[i]).hz, hz[i], 3.0) << "stretch " << i;
    }
}

// A one-off sound of samples pushed onto args.outputs.sounds is heard once,
// whole, at its gain (twice here, at two gains); entries that cannot play (a number, samples that are
// not numbers, a Hash) are each reported once and dropped, and the game
// ticks on to its quit.
TEST(AudioHashEndToEnd, AOneOffSoundOfSamplesPlaysAndOneThatCannotIsReportedOnce)
{
    Install install("one_off_samples");
    TempDir out;
    GameRun run = run_game_capturing(install, "one_off_samples", {}, out, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
    EXPECT_TRUE(contains(run.out, "still ticking at 90\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "keys 0\n")) << run.out;
    std::string log = install.read("logs/one_off_samples.log");
    const std::string refused = "queue_sound: path must be a String or an Array [channels, rate, samples], not ";
    EXPECT_EQ(count_of(log, refused), 3) << log;
    for (const char *value : {"5 (Integer)", "[1, 44100, \"x\"] (Array)", "{:not=>:a_sound} (Hash)"}) {
        EXPECT_EQ(count_of(log, refused + value + ". The sound was dropped."), 1) << value << "\n" << log;
    }
    EXPECT_EQ(count_of(log, "Ruby exception"), 0) << log;
    Capture c;
    ASSERT_EQ(read_capture(out / "game.wav", &c), "");
    // 4,410 samples at 44,100 a second of sin(0.1 i), at full gain, then
    // at half gain.
    std::vector<Segment> heard = sounds(c, 0.2);
    ASSERT_EQ(heard.size(), 2u);
    Tone full = measure(c, heard[0]), half = measure(c, heard[1]);
    for (const Tone &tone : {full, half}) {
        EXPECT_NEAR(tone.seconds, 0.1, 0.01);
        EXPECT_NEAR(tone.hz, 44100 * 0.1 / (2 * M_PI), 5.0);
    }
    EXPECT_NEAR(half.rms / full.rms, 0.5, 0.03) << full.rms << " " << half.rms;
}

} // namespace

# The README's two commands: `make run` and `make test`. Both install what is
# missing (Debian packages, our mruby) and build first.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
TSAN := build/tsan
DIST := $(CURDIR)/build/dist

.PHONY: all setup mruby build asan tsan run test test-release test-asan test-tsan bench fuzz clean

all: build

setup:
	@bash scripts/setup.sh

mruby: setup
	@bash scripts/build_mruby.sh

build: mruby
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFWH_DIST_DIR=$(DIST) >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

asan: mruby
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DFWH_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

tsan: mruby
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFWH_TSAN=ON -DFWH_TSAN_TESTS='$(TSAN_TESTS)' >/dev/null
	@cmake --build $(TSAN) -j $(JOBS)

run: build
	$(DIST)/fenwhistle

# Most end-to-end tests wait on a game running at 60 ticks a second, a
# browser or a socket rather than computing: twice as many run as there are
# cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

# Under the thread sanitizer: the tests where both threads run (every
# end-to-end game, the frame step, the texture maps, the janitor, the log).
# The tsan build compiles only the test binaries that hold one of them.
TSAN_TESTS := ^(host|runtime|janitor|log|log_output|frame_step|texture_map|cursor|name_map|render_context|threadstream|fontatlas|ffi_measure)\.|Run\.|EndToEnd\.|Xvfb

# The three builds first, then the three suites; each suite's time is
# printed at the end.
test: build asan tsan
	@bash scripts/run_suites.sh $(TEST_JOBS) release $(RELEASE) '' asan $(ASAN) '' tsan $(TSAN) '$(TSAN_TESTS)'

test-release: build
	@bash scripts/run_suites.sh $(TEST_JOBS) release $(RELEASE) ''

test-asan: asan
	@bash scripts/run_suites.sh $(TEST_JOBS) asan $(ASAN) ''

test-tsan: tsan
	@bash scripts/run_suites.sh $(TEST_JOBS) tsan $(TSAN) '$(TSAN_TESTS)'

bench: build
	@cmake --build $(RELEASE) --target bench

# Every fuzz target (tests/fuzz/targets.txt) for SECONDS each, three at a
# time, niced, under the address and undefined-behaviour sanitizers; logs in
# build/fuzz/logs/. `make fuzz SECONDS=600 FUZZ_JOBS=2`; FUZZ_TARGET=font
# runs one target, its output on the terminal.
SECONDS ?= 60
FUZZ_JOBS ?= 3
FUZZ_TARGET ?= all
fuzz: mruby
	@FWH_FUZZ_JOBS=$(FUZZ_JOBS) bash scripts/fuzz.sh $(FUZZ_TARGET) build/fuzz $(SECONDS)

clean:
	rm -rf $(RELEASE) $(ASAN) $(TSAN) build/dist

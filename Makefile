# The README's two commands: `make run` and `make test`. Both install what is
# missing (Debian packages, our mruby) and build first.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
DIST := $(CURDIR)/build/dist

.PHONY: all setup mruby build asan run test test-release test-asan bench clean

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

run: build
	$(DIST)/fenwhistle

test: test-release test-asan

test-release: build
	ctest --test-dir $(RELEASE) -j $(JOBS) --output-on-failure

test-asan: asan
	ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

bench: build
	@cmake --build $(RELEASE) --target bench

clean:
	rm -rf $(RELEASE) $(ASAN) build/dist

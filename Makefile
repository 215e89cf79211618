# User-facing entry points. Products: build/bin/s3cev40, build/firmware/recorder.elf (+ .bin).
BUILD    := build
JOBS     ?= $(shell nproc)
HOST_DIR := $(BUILD)/host
FW_DIR   := $(BUILD)/firmware
ELF      := $(FW_DIR)/recorder.elf

# The builds' own make runs say nothing of the directories they enter.
MAKEFLAGS += --no-print-directory

FUZZ_DIR := $(BUILD)/fuzz
ASAN_DIR := $(BUILD)/asan

.PHONY: all setup setup-tests build firmware configure host program run demo test bench clean \
        fuzz-build fuzz test-asan test-slurm install deb test-install

all: build

# What building and running need; the tests' packages (Chromium, Node, GoogleTest, Benchmark,
# the browser test's npm packages) come only with setup-tests, for `make test` and `make bench`.
setup:
	@scripts/setup

setup-tests:
	@scripts/setup --tests

build: firmware host

firmware:
	@cmake -S firmware -B $(FW_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/firmware/arm-none-eabi.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(FW_DIR) -j $(JOBS)

configure:
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=Release -DFIRMWARE_ELF=$(CURDIR)/$(ELF) >/dev/null

host: configure
	@cmake --build $(HOST_DIR) -j $(JOBS)

# The s3cev40 program alone (what `make run` and `make demo` need).
program: configure
	@cmake --build $(HOST_DIR) -j $(JOBS) --target s3cev40

# The recorder on the virtual board, operated from the browser: the front panel's URL is
# printed; Ctrl-C stops it. PORT=N picks another port.
PORT ?= 8040
run: setup firmware program
	$(BUILD)/bin/s3cev40 serve $(ELF) --port $(PORT)

# The demonstration: records a spoken sentence, plays it in the four modes, erases it and
# leaves, writing a screenshot of every screen and the sound of every playback into out/.
demo: setup firmware program
	$(BUILD)/bin/s3cev40 run $(ELF) --scenario scenarios/demo.yaml
	@echo "Screenshots and playbacks of the demo: $(CURDIR)/out/"

test: setup setup-tests build fuzz-build
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

# `s3cev40 test` through a one-node Slurm of its own (every file and socket in a scratch
# directory): the project's scenarios as a job array of three shards, whose JUnit reports must
# match one local run. Needs root; not part of `make test`.
test-slurm: setup firmware program
	@scripts/setup --slurm
	tests/slurm/slurm_suite_test.sh $(BUILD)/bin/s3cev40 $(ELF)

# The fuzz targets of fuzz/, built with clang into build/fuzz/bin (the tests replay their
# seeds); without clang there is nothing to build, and the replay tests say so and skip.
fuzz-build:
	@if command -v clang++ >/dev/null; then \
	  cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DS3CEV40_FUZZ=ON \
	    -DS3CEV40_BIN_DIR=$(CURDIR)/$(FUZZ_DIR)/bin >/dev/null && \
	  cmake --build $(FUZZ_DIR) -j $(JOBS); \
	else echo "fuzz-build: clang++ is not installed (scripts/setup --tests installs it)"; fi

# Fuzzes every target for FUZZ_SECONDS (60 by default) at once, from its seeds in fuzz/corpus;
# what it finds stays in build/fuzz/work.
FUZZ_SECONDS ?= 60
fuzz: setup setup-tests fuzz-build
	fuzz/run $(FUZZ_DIR)/bin fuzz/corpus $(FUZZ_DIR)/work $(FUZZ_SECONDS)

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# directory of its own (programs in build/asan/bin), every test labelled asan.
test-asan: setup setup-tests firmware
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DS3CEV40_SANITIZE=ON \
	  -DS3CEV40_BIN_DIR=$(CURDIR)/$(ASAN_DIR)/bin -DFIRMWARE_ELF=$(CURDIR)/$(ELF) >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) -L asan

# Installs the program, its man page (made from its --help) and the recorder's image
# (share/s3cev40/) under PREFIX, /usr/local by default; DESTDIR=DIR stages the files in DIR.
PREFIX ?= /usr/local
install: setup firmware program
	@DESTDIR="$(DESTDIR)" cmake --install $(HOST_DIR) --prefix "$(PREFIX)"

# The same as a Debian package (CPack), installed under /usr: build/host/package/*.deb.
deb: setup firmware program
	@cd $(HOST_DIR) && cpack -G DEB

# make install into a scratch directory and the package into a scratch root, each run from
# where it was installed (not part of make test: it builds the package).
test-install: setup firmware program
	scripts/test-install $(HOST_DIR)

bench: setup setup-tests build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)

# User-facing entry points. Products: build/bin/s3cev40, build/firmware/recorder.elf (+ .bin).
BUILD    := build
JOBS     ?= $(shell nproc)
HOST_DIR := $(BUILD)/host
FW_DIR   := $(BUILD)/firmware
ELF      := $(FW_DIR)/recorder.elf

# The builds' own make runs say nothing of the directories they enter.
MAKEFLAGS += --no-print-directory

.PHONY: all setup setup-tests build firmware configure host program run demo test bench clean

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

test: setup setup-tests build
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

bench: setup setup-tests build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)

# User-facing entry points. Products: build/bin/s3cev40, build/firmware/recorder.elf (+ .bin).
BUILD    := build
JOBS     ?= $(shell nproc)
HOST_DIR := $(BUILD)/host
FW_DIR   := $(BUILD)/firmware
ELF      := $(FW_DIR)/recorder.elf

.PHONY: all setup build firmware host run demo test bench clean

all: build

setup:
	@scripts/setup

build: firmware host

firmware:
	@cmake -S firmware -B $(FW_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/firmware/arm-none-eabi.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(FW_DIR) -j $(JOBS)

host:
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=Release -DFIRMWARE_ELF=$(CURDIR)/$(ELF) >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

# The recorder on the virtual board, operated from the browser: the front panel's URL is
# printed; Ctrl-C stops it. PORT=N picks another port.
PORT ?= 8040
run: setup build
	$(BUILD)/bin/s3cev40 serve $(ELF) --port $(PORT)

# The demonstration: records a spoken sentence, plays it in the four modes, erases it and
# leaves, writing a screenshot of every screen and the sound of every playback into out/.
demo: setup build
	$(BUILD)/bin/s3cev40 run $(ELF) --scenario scenarios/demo.yaml
	@echo "Screenshots and playbacks of the demo: $(CURDIR)/out/"

test: setup build
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

bench: setup build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)

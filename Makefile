# User-facing entry points. Products: build/bin/s3cev40, build/firmware/recorder.elf (+ .bin).
BUILD    := build
JOBS     ?= $(shell nproc)
HOST_DIR := $(BUILD)/host
FW_DIR   := $(BUILD)/firmware
ELF      := $(FW_DIR)/recorder.elf

.PHONY: all setup build firmware host run test bench clean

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

run: setup build
	$(BUILD)/bin/s3cev40 run $(ELF)

test: setup build
	ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

bench: setup build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)

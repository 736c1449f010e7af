# The two commands a newcomer needs: `make run URLS="..."` and `make test`.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD ?= build
URLS ?=
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test test-sanitize test-tsan accuracy clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) | { grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' || true; }

run: build
ifeq ($(strip $(URLS)),)
	@DLRATE_BIN=$(BUILD)/dlrate scripts/demo.sh
else
	@$(BUILD)/dlrate $(URLS)
endif

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer.
test-sanitize: deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DDLRATE_SANITIZE=ON >/dev/null
	@cmake --build build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-asan --output-on-failure -j2

test-tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DDLRATE_TSAN=ON >/dev/null
	@cmake --build build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan --output-on-failure -j2

# Rates against a paced link in a network namespace of its own (needs root).
accuracy: build
	python3 tests/accuracy/accuracy.py --dlrate $(BUILD)/dlrate

clean:
	rm -rf $(BUILD) build-asan build-tsan

# The two commands a newcomer needs: `make run URLS="..."` and `make test`.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD ?= build
URLS ?=
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# What only the tests use (Node.js and npm's pprof-format, which read profiles back) is installed
# by scripts/install-deps.sh for the goals that run them, not for `make run`.
ifneq ($(filter test test-sanitize test-tsan test-openssl,$(MAKECMDGOALS)),)
export DLRATE_TEST_DEPS := 1
endif

.PHONY: all deps build docs run test lint test-sanitize test-tsan test-openssl accuracy fuzz bench package fresh-check clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) | { grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' || true; }

# The option lists of README.md, man/dlrate.1's SYNOPSIS and the recipes' switch lists, rewritten
# from the programs' own usage texts; scripts/docs.py --check (tests/e2e/test_docs.py) says what
# is stale, and what it cannot write: a man page entry for a new option.
docs: build
	python3 scripts/docs.py --write --dlrate $(BUILD)/dlrate --report $(BUILD)/dlrate-report

# Builds the tool alone, its build lines on standard error: standard output is the tool's. URLS
# reaches the tool as typed ("&", ";", "$", quotes, "*" and all): through the environment, where
# $(value) keeps make from expanding "$", then split at spaces by the shell with globbing off.
run: export DLRATE_RUN_URLS = $(value URLS)
run: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target dlrate | { grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' >&2 || true; }
ifeq ($(strip $(value URLS)),)
	@DLRATE_BIN=$(BUILD)/dlrate scripts/demo.sh
else
	@set -f; exec "$(BUILD)/dlrate" $$DLRATE_RUN_URLS
endif

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# The house layout (.clang-format), a build in which every warning is an error, and the clang-tidy
# checks (.clang-tidy) over every source file and fuzz target.
lint: deps
	@scripts/install-deps.sh clang-format clang-tidy
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@cmake -S . -B build-lint $(CMAKE_FLAGS) -DDLRATE_WERROR=ON >/dev/null
	@cmake --build build-lint | { grep -v -e '^ninja: no work to do' || true; }
	run-clang-tidy -quiet -p build-lint '$(CURDIR)/(src|fuzz)/.*\.cpp$$' >build-lint/clang-tidy.log 2>&1 \
		|| { sed 's/\x1b\[[0-9;]*m//g' build-lint/clang-tidy.log | grep -E 'warning:|error:' -A3 | head -60; exit 1; }

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer.
test-sanitize: deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DDLRATE_SANITIZE=ON >/dev/null
	@cmake --build build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-asan --output-on-failure -j2

test-tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_FLAGS) -DDLRATE_TSAN=ON >/dev/null
	@cmake --build build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
		ctest --test-dir build-tsan --output-on-failure -j2

# The other build, on libcurl's OpenSSL flavour (the default links its GnuTLS one): the unit tests
# and the end-to-end tests where the TLS library shows (TLS, HTTP/2, proxies, phases on the wire,
# failure reasons, events).
OPENSSL_E2E = http3 tls nginx http2_faults proxy phases_wire failures location events transfer options
test-openssl: deps
	@cmake -S . -B build-openssl $(CMAKE_FLAGS) -DDLRATE_TLS=openssl >/dev/null
	@cmake --build build-openssl | { grep -v -e '^ninja: no work to do' || true; }
	ctest --test-dir build-openssl --output-on-failure -j2 -E '^e2e\.'
	ctest --test-dir build-openssl --output-on-failure -j2 \
		-R '^e2e\.test_($(shell echo $(OPENSSL_E2E) | tr ' ' '|'))$$'

# libFuzzer over every parser the tool owns, SECONDS each; new inputs stay in build-fuzz/corpus,
# crashes land in build-fuzz/artifacts.
SECONDS ?= 60
FUZZ_TARGETS = url url_list options notation proxy response_head gzip_body report_line report_output report_events
fuzz:
	@scripts/install-deps.sh clang libclang-rt-14-dev
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DDLRATE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz | { grep -v -e '^ninja: no work to do' || true; }
	@mkdir -p build-fuzz/artifacts
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t; \
		echo "fuzzing $$t for $(SECONDS) s"; \
		dict=; [ -f fuzz/$$t.dict ] && dict=-dict=fuzz/$$t.dict; \
		build-fuzz/fuzz/fuzz_$$t -max_total_time=$(SECONDS) -print_final_stats=1 $$dict \
			-artifact_prefix=build-fuzz/artifacts/$$t- build-fuzz/corpus/$$t fuzz/corpus/$$t \
			2>build-fuzz/fuzz-$$t.log || { tail -40 build-fuzz/fuzz-$$t.log; exit 1; }; \
		grep -E 'stat::number_of_executed_units' build-fuzz/fuzz-$$t.log; \
	done

# A .deb of what ships (both programs, dlrate-fleet, the man pages, bash completion, the recipes
# as examples), from a build of its own that makes no tests and no fuzz targets:
# apt install ./build-package/dlrate_*.deb
PACKAGE_BUILD ?= build-package
package: deps
	@cmake -S . -B $(PACKAGE_BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(PACKAGE_BUILD) | { grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' || true; }
	cd $(PACKAGE_BUILD) && cpack -G DEB

# dlrate against its peers on loopback (the machine's curl 8.14 and bookworm's 7.88, unpacked
# under $(BUILD)/bench-cache), then the memory and profile-cost measurements.
BENCH_CURL = $(BUILD)/bench-cache/curl-7.88
bench: build
	@scripts/install-deps.sh curl wget aria2 iperf3 nghttp2-client time strace caddy
	@bench/bookworm-curl.sh $(BENCH_CURL)
	@cmake -S . -B build-openssl $(CMAKE_FLAGS) -DDLRATE_TLS=openssl >/dev/null
	@cmake --build build-openssl --target dlrate | { grep -v -e '^ninja: no work to do' || true; }
	python3 bench/bench.py --dlrate $(BUILD)/dlrate --other-build build-openssl/dlrate --bookworm-curl $(BENCH_CURL)
	python3 bench/memory.py --dlrate $(BUILD)/dlrate
	python3 bench/memory.py --dlrate $(BUILD)/dlrate --one-name
	python3 bench/profile_overhead.py --dlrate $(BUILD)/dlrate
	python3 bench/piece_share.py --dlrate $(BUILD)/dlrate

# Rates against a paced link in a network namespace of its own (needs root).
accuracy: build
	@scripts/install-deps.sh tcpdump
	python3 tests/accuracy/accuracy.py --dlrate $(BUILD)/dlrate

# The README's two commands in a clean Debian 12 root made with mmdebstrap, on a clone of HEAD
# (needs root): proves that install-deps.sh installs everything a fresh machine lacks.
fresh-check:
	@scripts/install-deps.sh mmdebstrap
	@scripts/fresh-check.sh

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) build-asan build-tsan build-fuzz build-lint

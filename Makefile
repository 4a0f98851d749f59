# Entry points for a fresh Debian 12 machine:
#   make run      installs what is missing, builds the app alone and starts it
#   make install  builds the app and installs it under PREFIX (~/.local)
#   make test     installs what is missing, builds with sanitizers and runs every test
# `make bench` builds the release app with the benchmarks and runs them.
# `make fuzz` builds the fuzz harnesses (clang, libFuzzer) and runs each for
# FUZZ_SECONDS (an hour by default), niced, all at once.
JOBS ?= $(shell nproc)
comma := ,
BUILD_RELEASE := build/release
BUILD_TEST := build/asan
BUILD_FUZZ := build/fuzz
FUZZ_SECONDS ?= 3600
FUZZ_WORKERS ?= 1
PREFIX ?= $(HOME)/.local

.PHONY: run test build build-test bench deps deps-test clean configure-release fuzz-build fuzz install uninstall

# What building and running the app needs; `deps-test` adds what the tests need.
deps:
	@bash scripts/deps.sh run

deps-test:
	@bash scripts/deps.sh test

# A release build without debug information and without the tests.
configure-release: deps
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null

# Only what `make run` runs: neither the tests nor the benchmarks.
build: configure-release
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target velmora

run: build
	$(BUILD_RELEASE)/velmora

# The executable and its desktop module in PREFIX/lib/velmora, the command
# PREFIX/bin/velmora, the menu entry and the icon under PREFIX/share.
install: build
	@cmake --install $(BUILD_RELEASE) --prefix "$(PREFIX)"
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; *) echo "install: $(PREFIX)/bin is not on PATH; add it, or start $(PREFIX)/bin/velmora" ;; esac

uninstall:
	rm -f "$(PREFIX)/bin/velmora" "$(PREFIX)/share/applications/velmora.desktop" \
	  "$(PREFIX)/share/icons/hicolor/scalable/apps/velmora.svg"
	rm -rf "$(PREFIX)/lib/velmora"

build-test: deps-test
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD_TEST) -j $(JOBS)

# The time at the end covers the whole run, builds included.
test:
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory test-steps JOBS=$(JOBS); rc=$$?; \
	echo "make test: $$(( $$(date +%s) - start )) s"; exit $$rc

.PHONY: test-steps
test-steps: build-test fuzz-build
	@bash scripts/peers.sh
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The fuzz harnesses in a build of their own; `make test` replays their
# regression inputs and runs each briefly through CTest (fuzz.<harness>).
fuzz-build: deps-test
	@CXX=clang++-16 cmake -S fuzz -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers

# Every harness for FUZZ_SECONDS at once under nice -n 19, FUZZ_WORKERS
# processes each; the figures per harness at the end. FUZZ=fuzz_theme,fuzz_journal
# (or theme,journal) picks some.
fuzz: fuzz-build
	@bash scripts/fuzz.sh long $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_WORKERS) $(FUZZ)

# BENCH=cost_bench,term_bench (names as in the table) runs some of them.
bench: configure-release
	@bash scripts/bench_tools.sh
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target benches
	@bash scripts/bench.sh $(BUILD_RELEASE) $(subst $(comma), ,$(BENCH))

clean:
	rm -rf build

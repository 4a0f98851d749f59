# Two entry points for a fresh Debian 12 machine:
#   make run   installs what is missing, builds the app alone and starts it
#   make test  installs what is missing, builds with sanitizers and runs every test
# `make bench` builds the release app with the benchmarks and runs them.
# `make fuzz` builds the fuzz harnesses (clang, libFuzzer) and runs each for
# FUZZ_SECONDS (an hour by default), niced, all at once.
JOBS ?= $(shell nproc)
BUILD_RELEASE := build/release
BUILD_TEST := build/asan
BUILD_FUZZ := build/fuzz
FUZZ_SECONDS ?= 3600
FUZZ_WORKERS ?= 1

.PHONY: run test build build-test bench deps clean configure-release fuzz-build fuzz

deps:
	@bash scripts/deps.sh

configure-release: deps
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Only what `make run` runs: neither the tests nor the benchmarks.
build: configure-release
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target velmora

run: build
	$(BUILD_RELEASE)/velmora

build-test: deps
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test fuzz-build
	@bash scripts/peers.sh
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The fuzz harnesses in a build of their own; `make test` replays their
# regression inputs and runs each briefly through CTest (fuzz.<harness>).
fuzz-build: deps
	@CXX=clang++-16 cmake -S fuzz -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzzers

# Every harness for FUZZ_SECONDS at once under nice -n 19, FUZZ_WORKERS
# processes each; the figures per harness at the end. FUZZ=name1,name2 picks some.
fuzz: fuzz-build
	@bash scripts/fuzz.sh long $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_WORKERS) $(FUZZ)

bench: configure-release
	@bash scripts/bench_tools.sh
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target benches
	@for b in $(BUILD_RELEASE)/bench/*; do [ -x "$$b" ] && "$$b"; done
	@node ui/e2e/load.bench.mjs $(BUILD_RELEASE)/velmora $(BUILD_RELEASE)/gen/web_assets.bin
	@node ui/e2e/panel.bench.mjs $(BUILD_RELEASE)/velmora
	@node ui/e2e/scene.bench.mjs $(BUILD_RELEASE)/velmora

clean:
	rm -rf build

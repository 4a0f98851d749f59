# Two entry points for a fresh Debian 12 machine:
#   make run   installs what is missing, builds the app alone and starts it
#   make test  installs what is missing, builds with sanitizers and runs every test
# `make bench` builds the release app with the benchmarks and runs them.
JOBS ?= $(shell nproc)
BUILD_RELEASE := build/release
BUILD_TEST := build/asan

.PHONY: run test build build-test bench deps clean configure-release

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

test: build-test
	@bash scripts/peers.sh
	@cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: configure-release
	@bash scripts/bench_tools.sh
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) --target benches
	@for b in $(BUILD_RELEASE)/bench/*; do [ -x "$$b" ] && "$$b"; done
	@node ui/e2e/load.bench.mjs $(BUILD_RELEASE)/velmora $(BUILD_RELEASE)/gen/web_assets.bin
	@node ui/e2e/panel.bench.mjs $(BUILD_RELEASE)/velmora
	@node ui/e2e/scene.bench.mjs $(BUILD_RELEASE)/velmora

clean:
	rm -rf build

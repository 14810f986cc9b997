# veskverify: build, test and demo entry points. Installs missing Debian packages when run as root.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := g++ cmake make pkg-config libssl-dev openssl libgtest-dev libbenchmark-dev \
            lintian devscripts parallel jq xxd gzip zstd xz-utils bzip2 python3 python3-cryptography \
            python3-prometheus-client python3-yaml
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
FUZZ_CXX ?= clang++
PREFIX ?= /usr/local
STAGE := $(abspath $(BUILD))/stage

.PHONY: all deps configure build test sanitize fuzz fuzz-build demo conformance bench format clean \
        install uninstall package package-check embed

all: build

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing packages:$$missing (run as root, or install them)"; exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory embed
	$(MAKE) --no-print-directory package-check

# Installs into $(BUILD)/stage (no root needed) and builds and runs against it, once through the
# CMake package and once through pkg-config, the embedding example and an application with its
# own util/error.h and verifier/result.h (tests/embed); checks that only the public headers were
# installed and that README.md shows the example as it is.
EMBED_RUN_ARGS := examples/export.jsonl examples/log.pub examples/witness-trust.json
embed: build
	rm -rf $(STAGE) && cmake --install $(BUILD) --prefix $(STAGE) >/dev/null
	cd include && find . -type f | sort >$(STAGE)/public-headers.expected
	cd $(STAGE)/include && find . -type f | sort | diff -u $(STAGE)/public-headers.expected -
	cmake -S examples/embed -B $(BUILD)/embed -DCMAKE_PREFIX_PATH=$(STAGE) >/dev/null
	cmake --build $(BUILD)/embed -j $(JOBS)
	$(BUILD)/embed/embed_example $(EMBED_RUN_ARGS)
	PKG_CONFIG_PATH=$$(dirname $$(find $(STAGE) -name veskverify.pc)) sh -c 'g++ $$(pkg-config --cflags veskverify) \
	  -o $(BUILD)/embed/embed_pc examples/embed/main.cpp $$(pkg-config --libs veskverify)'
	$(BUILD)/embed/embed_pc $(EMBED_RUN_ARGS)
	cmake -S tests/embed -B $(BUILD)/embed-app -DCMAKE_PREFIX_PATH=$(STAGE) >/dev/null
	cmake --build $(BUILD)/embed-app -j $(JOBS)
	$(BUILD)/embed-app/embed_app $(EMBED_RUN_ARGS) >/dev/null
	PKG_CONFIG_PATH=$$(dirname $$(find $(STAGE) -name veskverify.pc)) sh -c 'g++ -Wall -Wextra -Werror -Itests/embed/include \
	  $$(pkg-config --cflags veskverify) -o $(BUILD)/embed-app/embed_app_pc tests/embed/app.cpp \
	  $$(pkg-config --libs veskverify)'
	$(BUILD)/embed-app/embed_app_pc $(EMBED_RUN_ARGS) >/dev/null
	tests/embed/readme_example.sh README.md examples/embed/main.cpp

# Stripped, the library of its debug information too: the build tree keeps it.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes every file the last `make install` wrote (listed in $(BUILD)/install_manifest.txt).
uninstall:
	cmake -DMANIFEST=$(abspath $(BUILD))/install_manifest.txt -P cmake/uninstall.cmake

# The Debian packages $(BUILD)/veskverify_<version>_<arch>.deb (the commands) and
# $(BUILD)/veskverify-dev_<version>_<arch>.deb (the library, its headers, CMake package and
# pkg-config file).
package: build
	cmake --build $(BUILD) --target package

# Builds the packages, then fails on any lintian error or warning, on a binary (packaged, and
# installed by `make install` into a scratch prefix) that hardening-check finds unhardened, on an
# installed library with debug information, and unless the embedding example builds and runs
# against the -dev package unpacked with dpkg-deb -x, through CMake and through pkg-config.
package-check: package
	tests/package/check.sh $(BUILD)

# The library and the unit tests under AddressSanitizer (with its leak checker) and
# UndefinedBehaviorSanitizer; no benchmarks, fuzzers or generators. Unoptimised with line tables
# only: it compiles four times faster than an optimised build with full debug information.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DVESK_SANITIZE=ON -DVESK_BUILD_TOOLS=OFF \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# libFuzzer targets built with clang, ASan and UBSan; each runs FUZZ_SECONDS, FUZZ_JOBS at a time.
fuzz-build: deps
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DVESK_FUZZ=ON \
	  -DVESK_BUILD_TESTS=OFF >/dev/null
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target vesk_fuzzers

fuzz: fuzz-build
	fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Builds only the two commands, not the tests, and runs examples/demo.sh with them.
DEMO_TARGETS := veskverify veskaudit
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	examples/demo.sh $(BUILD)

conformance: configure
	cmake --build $(BUILD) -j $(JOBS) --target veskverify
	../shared/conformance/run --bin $(BUILD)/veskverify

# Micro-benchmarks, then the end-to-end table (BENCH_FULL=1 adds the 1 GiB export; BENCH_RUNS
# sets the runs per file; generated files stay in $(BUILD)-bench/bench-data), then the audit of
# a fleet (BENCH_FLEET_RUNS rounds; BENCH_FLEET=0 leaves it out; it generates about 4.4 GB once).
BENCH_RUNS ?= 5
BENCH_FLEET ?= 1
BENCH_FLEET_RUNS ?= 3
bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCH=ON >/dev/null
	cmake --build $(BUILD)-bench -j $(JOBS) --target vesk_bench veskverify veskaudit vesk_verify_bench \
	  vesk_audit_fleet_bench
	$(BUILD)-bench/vesk_bench
	$(BUILD)-bench/vesk_verify_bench --bin $(BUILD)-bench/veskverify --runs $(BENCH_RUNS) \
	  $(if $(filter 1,$(BENCH_FULL)),--full)
	$(if $(filter 1,$(BENCH_FLEET)),$(BUILD)-bench/vesk_audit_fleet_bench \
	  --verify-bin $(BUILD)-bench/veskverify --audit-bin $(BUILD)-bench/veskaudit \
	  --dir $(BUILD)-bench/bench-data --runs $(BENCH_FLEET_RUNS))

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-fuzz

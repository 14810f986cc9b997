# veskverify: build, test and demo entry points. Installs missing Debian packages when run as root.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := g++ cmake make pkg-config libssl-dev openssl libgtest-dev libbenchmark-dev
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
STAGE := $(abspath $(BUILD))/stage

.PHONY: all deps configure build test demo conformance bench format clean install package embed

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

# Installs into $(BUILD)/stage (no root needed) and builds and runs the embedding example against
# it, once through the CMake package and once through pkg-config.
embed: build
	rm -rf $(STAGE) && cmake --install $(BUILD) --prefix $(STAGE) >/dev/null
	cmake -S examples/embed -B $(BUILD)/embed -DCMAKE_PREFIX_PATH=$(STAGE) >/dev/null
	cmake --build $(BUILD)/embed -j $(JOBS)
	$(BUILD)/embed/embed_example examples/export.jsonl examples/log.pub examples/witness-trust.json
	PKG_CONFIG_PATH=$(STAGE)/lib/pkgconfig sh -c 'g++ $$(pkg-config --cflags veskverify) \
	  -o $(BUILD)/embed/embed_pc examples/embed/main.cpp $$(pkg-config --libs veskverify)'
	$(BUILD)/embed/embed_pc examples/export.jsonl examples/log.pub examples/witness-trust.json

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/veskverify_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

demo: build
	$(BUILD)/veskverify --version
	$(BUILD)/veskverify --export examples/export.jsonl --pubkey examples/log.pub \
	  --witness-trust examples/witness-trust.json

conformance: build
	-../shared/conformance/run --bin $(BUILD)/veskverify

bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCH=ON >/dev/null
	cmake --build $(BUILD)-bench -j $(JOBS) --target vesk_bench veskverify
	$(BUILD)-bench/vesk_bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-bench

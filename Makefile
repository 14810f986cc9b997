# veskverify: build, test and demo entry points. Installs missing Debian packages when run as root.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := g++ cmake make pkg-config libssl-dev openssl libgtest-dev libbenchmark-dev
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo conformance bench format clean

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

demo: build
	$(BUILD)/veskverify --version
	$(BUILD)/veskverify --export examples/export.jsonl --pubkey examples/log.pub \
	  --witness-trust examples/witness-trust.json

conformance: build
	-../shared/conformance/run --bin $(BUILD)/veskverify

# Micro-benchmarks, then the end-to-end table (BENCH_FULL=1 adds the 1 GiB export; BENCH_RUNS
# sets the runs per file; generated files stay in $(BUILD)-bench/bench-data).
BENCH_RUNS ?= 5
bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCH=ON >/dev/null
	cmake --build $(BUILD)-bench -j $(JOBS) --target vesk_bench veskverify vesk_verify_bench
	$(BUILD)-bench/vesk_bench
	$(BUILD)-bench/vesk_verify_bench --bin $(BUILD)-bench/veskverify --runs $(BENCH_RUNS) \
	  $(if $(filter 1,$(BENCH_FULL)),--full)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-bench

# Quick start: `make demo` runs the program on a generated demo board; `make test` builds and runs
# every test, then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer.

BUILD     ?= build
SAN_BUILD ?= build-san
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test test-release test-sanitize demo bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DJOINBUL3_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-sanitize

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DJOINBUL3_WERROR=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DJOINBUL3_SANITIZE=ON -DJOINBUL3_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	@scripts/bench-scan.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)

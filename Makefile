# Quick start: `make demo` builds the program and the board writer alone (no tests, no
# GoogleTest) and runs the program on a generated demo board; `make test` builds and runs every
# test, checks the plain build and the install, then runs the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer.
# Install: `make install PREFIX=/usr/local`; Debian package: `make package` (`make package-check`
# also runs lintian and systemd-analyze on it, installs it on this machine and removes it again).
# Fuzzing (clang 14): `make fuzz FUZZ_SECONDS=N` runs every fuzz target for N seconds at once;
# `make fuzz-coverage` measures the line coverage of their inputs; `make fuzz-corpus` writes the
# seed corpora again. `make test` replays the checked-in corpora and regressions.

BUILD      ?= build
SAN_BUILD  ?= build-san
DIST_BUILD ?= build-dist
DEB_BUILD  ?= build-deb
FUZZ_BUILD ?= build-fuzz
COV_BUILD  ?= build-fuzz-coverage
FUZZ_SECONDS ?= 60
FUZZ_JOBS  ?= 2
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Two more tests run at once than there are jobs: several only wait (a lock held through the 51
# attempts of the retry rule, stations that write during a scan), and they wait beside the rest.
CTEST_JOBS ?= $(shell echo $$(($(JOBS) + 2)))

.PHONY: all deps build test test-words test-release test-release-run test-install test-sanitize \
	sanitize-build test-sanitize-run demo bench install package \
	package-check fuzz fuzz-coverage fuzz-corpus clean

all: build

deps:
	@scripts/install-deps.sh test

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DJOINBUL3_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

# On two cores the builds are the work: each test run waits much of its time on clocks and
# locks, so it runs beside the next build (or the install check) instead of after it.
test: test-words
	$(MAKE) build
	$(MAKE) -j2 --output-sync=target test-release-run sanitize-build
	$(MAKE) -j2 --output-sync=target test-sanitize-run test-install

# The documents and comments describe joinbul3 in its own terms (a few lines of grep).
test-words:
	scripts/check-words.sh

test-release: build
	$(MAKE) test-release-run

test-release-run:
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS)

# A user's build (no GoogleTest, no -Werror), `cmake --install`, `make install`, the manual page,
# --help and --version. The Debian package is checked by package-check.
test-install:
	@scripts/install-deps.sh test
	scripts/check-install.sh $(DIST_BUILD) $(JOBS)

test-sanitize: sanitize-build
	$(MAKE) test-sanitize-run

sanitize-build: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DJOINBUL3_WERROR=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DJOINBUL3_SANITIZE=ON -DJOINBUL3_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)

test-sanitize-run:
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(CTEST_JOBS)

# The user's build of test-install and install, of the two programs the demo runs only.
demo:
	@scripts/install-deps.sh demo
	cmake -S . -B $(DIST_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DJOINBUL3_BENCH=OFF
	cmake --build $(DIST_BUILD) -j $(JOBS) --target joinbul3 boardwriter
	@scripts/demo.sh $(DIST_BUILD)

# Whole scans of 10K to 4M users beside cat and SQLite; the boards stay in $(BUILD)/bench-boards
# (about 8 GB for all sizes) for the next run.
bench: build
	@scripts/install-deps.sh bench
	@scripts/bench-scan.sh $(BUILD)

# The programs, the manual pages, the systemd units, the licence and the changelog under
# $(PREFIX); needs only cmake and a C++20 compiler.
install:
	cmake -S . -B $(DIST_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DJOINBUL3_BENCH=OFF
	cmake --build $(DIST_BUILD) -j $(JOBS)
	cmake --install $(DIST_BUILD) --prefix $(PREFIX)

# The Debian package, built with Debian's hardening flags: $(DEB_BUILD)/joinbul3_*.deb.
package:
	@scripts/install-deps.sh package
	scripts/build-package.sh $(DEB_BUILD) $(JOBS)

# lintian (over a hundred packages on a fresh machine) and systemd-analyze are installed here only.
package-check: package
	@scripts/install-deps.sh package-check
	scripts/check-package.sh $(DEB_BUILD) --install

# Every target at once, each with FUZZ_JOBS workers (the default takes 8 cores).
fuzz:
	@scripts/install-deps.sh fuzz
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

fuzz-coverage:
	@scripts/install-deps.sh fuzz
	scripts/fuzz-coverage.sh $(COV_BUILD) $(FUZZ_BUILD)

fuzz-corpus: build
	rm -f fuzz/corpus/*/seed-*
	$(BUILD)/fuzz/fuzz_make_corpus fuzz/corpus

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(DIST_BUILD) $(DEB_BUILD) $(FUZZ_BUILD) $(COV_BUILD)

# Front door for the README's commands. Build trees: build/ (tests, ASan+UBSan),
# build-tsan/ (thread sanitizer), build-fuzz/ (clang, libFuzzer), build-release/ (the program
# and the benchmarks), build-package/ (the Debian package).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
FUZZ_SECONDS ?= 600
# Installs the Debian packages that are missing (DEPS=true to leave that out).
DEPS ?= scripts/install-deps
PREFIX ?= /usr/local
# Sources left out of clang-tidy (files or folders), none now: e.g. TIDY_SKIP=platform/linux
# while its findings are being mended.
TIDY_SKIP ?=
# More arguments for ctest in make test-unit, e.g. CTEST_ARGS="-E layers".
CTEST_ARGS ?=

.PHONY: all build program test test-unit test-tsan test-fuzz run demo demo-tap bench bench-linux soak \
	bench-journal-soak \
	fuzz fuzz-build clean deps install uninstall package check-format tidy

all: build

deps:
	$(DEPS)

build-release/CMakeCache.txt:
	$(CMAKE) -S . -B build-release $(GEN) -DCMAKE_BUILD_TYPE=Release

build: build-release/CMakeCache.txt
	$(CMAKE) --build build-release -j $(JOBS)

# The program alone, without the tests and benchmarks of the release tree.
program: build-release/CMakeCache.txt
	$(CMAKE) --build build-release -j $(JOBS) --target ke-mir

run:
	$(DEPS) build
	$(MAKE) --no-print-directory program
	./build-release/app/ke-mir $(ARGS)

demo:
	$(DEPS) build
	$(MAKE) --no-print-directory program
	./build-release/app/ke-mir --demo $(ARGS)

# Tap mode without hardware: a pseudo-terminal as the device and a scripted application.
demo-tap:
	$(DEPS) build
	$(MAKE) --no-print-directory build-release/CMakeCache.txt
	$(CMAKE) --build build-release -j $(JOBS) --target ke-mir ke-tap-demo
	./build-release/tests/tap/ke-tap-demo ./build-release/app/ke-mir

# The program, its man page and its documents under $(DESTDIR)$(PREFIX), and a link to it
# in Wireshark's global extcap folder (EXTCAP_DIR, default where tshark says; none: no link).
# make uninstall removes what the last install put there (install_manifest.txt, under the
# same DESTDIR), or else those files under $(DESTDIR)$(PREFIX) and the link, if it is ours.
INSTALL_DESTDIR = $(if $(DESTDIR),$(abspath $(DESTDIR)))
EXTCAP_DIR ?=
install: program
	DESTDIR="$(INSTALL_DESTDIR)" EXTCAP_DIR="$(EXTCAP_DIR)" $(CMAKE) --install build-release --prefix "$(PREFIX)"

uninstall:
	@if [ -f build-release/install_manifest.txt ]; then \
	  files=$$(sed 's|^|$(INSTALL_DESTDIR)|' build-release/install_manifest.txt); \
	else \
	  d="$(INSTALL_DESTDIR)$(PREFIX)"; \
	  files="$$d/bin/ke-mir $$d/share/man/man1/ke-mir.1 $$d/share/doc/ke-mir/README.md \
	         $$d/share/doc/ke-mir/keys.md $$d/lib/systemd/system/ke-mir-record.service"; \
	  x="$(EXTCAP_DIR)"; [ -n "$$x" ] || x=$$(sed -n 's/^KE_EXTCAP_DIR:[A-Z]*=//p' \
	    build-release/CMakeCache.txt 2>/dev/null); \
	  l="$(INSTALL_DESTDIR)$$x/ke-mir"; \
	  [ "$$(readlink "$$l" 2>/dev/null)" = "$(PREFIX)/bin/ke-mir" ] && files="$$files $$l"; \
	fi; \
	for f in $$files; do \
	  if [ -e "$$f" ] || [ -L "$$f" ]; then echo "-- Removing: $$f"; rm -f "$$f" || exit 1; fi; \
	done; \
	for f in $$files; do \
	  case "$$f" in */doc/ke-mir/*) rmdir "$${f%/*}" 2>/dev/null || true ;; esac; \
	done
	rm -f build-release/install_manifest.txt

# A Debian package of the release program (ke-mir_VERSION_ARCH.deb in build-package/),
# installed under /usr.
build-package/CMakeCache.txt:
	$(CMAKE) -S . -B build-package $(GEN) -DCMAKE_BUILD_TYPE=Release -DKE_TESTS=OFF \
	  -DKE_BENCH=OFF -DKE_MAN_GZIP=ON

package:
	$(DEPS) build package
	$(MAKE) --no-print-directory build-package/CMakeCache.txt
	$(CMAKE) --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB
	@ls -1 build-package/*.deb

# One table: the in-process benchmarks (their own output kept in build-release/bench/), then
# the end-to-end feeds of the real binary in tmux beside jpnevulator, installed when missing;
# then tap mode's table beside socat -x, then the journal's. ARGS go to the end-to-end program
# (--only, --seconds, --exchanges, --idle, --keys, --line, --backlog, --no-peer), TAP_ARGS to
# ke-tap-bench, JOURNAL_ARGS to ke-bench-journal (--only cpu|flood|demo|pipe, --seconds,
# --samples, --hogs, --bin PROGRAM: the figures of another build),
# MESSAGES_ARGS to ke-bench-messages (--hours, --flood-hours, --runs, --reference BIN, --keep DIR).
bench: build
	@command -v jpnevulator >/dev/null 2>&1 || [ "$$(id -u)" != 0 ] || \
	  (export DEBIAN_FRONTEND=noninteractive; apt-get install -y --no-install-recommends jpnevulator \
	   || (apt-get update && apt-get install -y --no-install-recommends jpnevulator)) >/dev/null 2>&1 || true
	./build-release/bench/ke-bench --benchmark_out=build-release/bench/inprocess.json \
	  --benchmark_out_format=json > build-release/bench/inprocess.txt 2>&1
	./build-release/bench/e2e/ke-e2e-bench --inprocess build-release/bench/inprocess.json $(ARGS)
	./build-release/bench/ke-bench-stamps
	@command -v socat >/dev/null 2>&1 || [ "$$(id -u)" != 0 ] || \
	  (export DEBIAN_FRONTEND=noninteractive; apt-get install -y --no-install-recommends socat \
	   || (apt-get update && apt-get install -y --no-install-recommends socat)) >/dev/null 2>&1 || true
	./build-release/bench/e2e/ke-tap-bench $(TAP_ARGS)
	./build-release/bench/ke-bench-journal $(JOURNAL_ARGS)
	./build-release/bench/ke-bench-messages $(MESSAGES_ARGS)

# The journal over a long run with a new file every 10 s: memory, open files, drops.
JOURNAL_SOAK_SECONDS ?= 600
bench-journal-soak: build
	./build-release/bench/ke-bench-journal --soak $(JOURNAL_SOAK_SECONDS)

# An hour (SOAK_SECONDS) of paced line-rate traffic on both ports in follow mode.
SOAK_SECONDS ?= 3600
soak: build
	./build-release/bench/e2e/ke-e2e-bench --soak $(SOAK_SECONDS)

# The Linux machine on pseudo-terminals (ARGS: seconds of the sustained feed).
bench-linux: build
	./build-release/bench/ke-bench-linux $(ARGS)

# All tests: the missing packages installed first; the format check; unit and end-to-end
# tests under ASan/UBSan with the man page and layer checks; clang-tidy; the threaded
# platform tests under TSan; and a short run of every fuzz target.
test:
	$(DEPS)
	$(MAKE) --no-print-directory check-format
	$(MAKE) --no-print-directory test-unit
	$(MAKE) --no-print-directory tidy
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-fuzz

check-format:
	scripts/check-format

# clang-tidy (.clang-tidy) over the program's sources, with build/'s compile commands.
tidy: build/CMakeCache.txt
	JOBS=$(JOBS) scripts/tidy build $(TIDY_SKIP)

build/CMakeCache.txt:
	$(CMAKE) -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKE_SANITIZE=ON -DKE_BENCH=OFF -DKE_WERROR=ON

test-unit: build/CMakeCache.txt
	$(CMAKE) --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 300 $(CTEST_ARGS)

build-tsan/CMakeCache.txt:
	$(CMAKE) -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKE_TSAN=ON -DKE_BENCH=OFF -DKE_WERROR=ON

# Tests labelled "threads" (the Linux machine) again under ThreadSanitizer.
test-tsan: build-tsan/CMakeCache.txt
	$(CMAKE) --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads --timeout 300 --no-tests=ignore

build-fuzz/CMakeCache.txt:
	CXX=clang++ $(CMAKE) -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKE_FUZZ=ON -DKE_WERROR=ON

fuzz-build: build-fuzz/CMakeCache.txt
	$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzz_all

# Every fuzz target for FUZZ_SECONDS (default 10 minutes); make test runs 30 s each.
fuzz: fuzz-build
	@set -e; for f in build-fuzz/fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; n=$$(basename $$f); mkdir -p build-fuzz/corpus/$$n; \
	  echo "== $$n for $(FUZZ_SECONDS) s"; \
	  seeds=""; [ -d fuzz/corpus/$$n ] && seeds=fuzz/corpus/$$n; \
	  if ! $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-fuzz/corpus/$$n $$seeds \
	      > build-fuzz/$$n.log 2>&1; then tail -n 40 build-fuzz/$$n.log; exit 1; fi; \
	  grep -E '^stat::number_of_executed_units|^Done' build-fuzz/$$n.log | tr '\n' ' '; echo; \
	done

test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=30

clean:
	rm -rf build build-release build-tsan build-fuzz build-package

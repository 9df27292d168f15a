# Front door for the README's commands. Builds go to build/ (tests, with sanitizers)
# and build-release/ (the program and the benchmarks).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build test run demo bench tsan fuzz clean

all: build

build-release/CMakeCache.txt:
	$(CMAKE) -S . -B build-release $(GEN) -DCMAKE_BUILD_TYPE=Release

build: build-release/CMakeCache.txt
	$(CMAKE) --build build-release -j $(JOBS)

build/CMakeCache.txt:
	$(CMAKE) -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKE_SANITIZE=ON -DKE_BENCH=OFF

test: build/CMakeCache.txt
	$(CMAKE) --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 300

run: build
	./build-release/app/ke-mir $(ARGS)

demo: build
	./build-release/app/ke-mir --demo $(ARGS)

bench: build
	./build-release/bench/ke-bench

build-tsan/CMakeCache.txt:
	$(CMAKE) -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKE_TSAN=ON -DKE_BENCH=OFF

tsan: build-tsan/CMakeCache.txt
	$(CMAKE) --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R 'Linux|Tty|Pty' --timeout 300

clean:
	rm -rf build build-release build-tsan

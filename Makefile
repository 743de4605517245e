# `make demo` and `make test` do all the set-up themselves (scripts/install-deps).
JOBS      ?= $(shell nproc)
FUZZ_SECS ?= 20
CMAKE_GEN  = -G Ninja
SAN_ENV    = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# TSan needs fewer random mmap bits than recent kernels use by default; setarch -R sidesteps it.
TSAN_RUN   = setarch $(shell uname -m) -R env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: deps release test test-release test-asan test-tsan test-fuzz demo bench asan tsan fuzz clean

deps:
	@scripts/install-deps

build/release/build.ninja: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

test-release: release
	cd build/release && ctest -j $(JOBS) --output-on-failure

asan: deps
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDX_SANITIZE=address
	cmake --build build/asan -j $(JOBS)

test-asan: asan
	cd build/asan && $(SAN_ENV) ctest -j $(JOBS) --output-on-failure

tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDX_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS)

test-tsan: tsan
	cd build/tsan && $(TSAN_RUN) ctest -j $(JOBS) -L threads --output-on-failure --no-tests=ignore

fuzz: deps
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDX_SANITIZE=fuzzer \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build/fuzz -j $(JOBS)

test-fuzz: fuzz
	$(SAN_ENV) scripts/run-fuzz build/fuzz $(FUZZ_SECS)

test: test-release test-asan test-tsan test-fuzz
	@echo "make test: release, sanitizer, thread and fuzz runs all passed"

demo: release
	@if [ -x build/release/tools/qdxpb/qdxpb ]; then build/release/tools/qdxpb/qdxpb demo; \
	 else echo "demo: the example host is not built yet"; fi

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQDX_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build

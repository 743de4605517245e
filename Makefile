# `make demo` and `make test` do all the set-up themselves (scripts/install-deps).
JOBS      ?= $(shell nproc)
FUZZ_SECS ?= 20
CMAKE_GEN  = -G Ninja
SAN_ENV    = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# TSan needs fewer random mmap bits than recent kernels use by default; setarch -R sidesteps it.
TSAN_RUN   = setarch $(shell uname -m) -R env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: deps format test-format release test test-release test-asan test-tsan test-fuzz demo bench asan tsan fuzz clean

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

# Every C++ source as .clang-format lays it out; `make format` rewrites them.
test-format: deps
	scripts/check-format

format: deps
	scripts/check-format --fix

test: test-format test-release test-asan test-tsan test-fuzz
	@echo "make test: format, release, sanitizer, thread and fuzz runs all passed"

# Registers the module in a registry file of the demo's own, makes a sample recording, plays it
# through the module and writes a contact sheet of every 25th picture. Then the device simulator
# serves the sample on a free loopback port, a range of it is downloaded and played while it
# arrives, and a second contact sheet of every 15th picture delivered goes beside the first.
DEMO_ENV = QDXPB_REGISTRY=$(CURDIR)/build/demo/registry
demo: release
	mkdir -p build/demo
	$(DEMO_ENV) build/release/tools/qdxpb/qdxpb demo --dir build/demo
	@set -e; d=build/demo; t=build/release/tools; rm -rf $$d/download $$d/devsim.out; \
	printf 'demo-password\n' > $$d/password; \
	$$t/qdxdevsim/qdxdevsim --port 0 --kind gorm --audio drop --recording $$d/sample.264 --user admin \
	  --password-file $$d/password --once --delay-ms 5 --max-seconds 120 --log $$d/devsim.log > $$d/devsim.out & sim=$$!; \
	for i in $$(seq 200); do grep -q '^LISTENING' $$d/devsim.out 2>/dev/null && break; sleep 0.05; done; \
	port=$$(awk '/^LISTENING/ {print $$3}' $$d/devsim.out); \
	if [ -z "$$port" ]; then kill $$sim 2>/dev/null; echo "demo: the device simulator did not start"; exit 1; fi; \
	echo "device simulator on 127.0.0.1:$$port serving $$d/sample.264"; \
	$(DEMO_ENV) $$t/qdxpb/qdxpb download --host 127.0.0.1 --port $$port --user admin --password-file $$d/password \
	  --channel 1 --from "2024/01/01 12:00:02" --to "2024/01/01 12:00:08" --out $$d/download/sample_dl.qdx \
	  --quiet --play --every 15 --sheet $$d/download_contact_sheet.png || { kill $$sim 2>/dev/null; exit 1; }; \
	wait $$sim || true

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQDX_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build

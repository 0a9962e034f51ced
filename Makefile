# Thin wrapper over CMake: `make run` builds and runs the demonstration,
# `make test` builds and runs every test (normal and sanitizer builds).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: deps run test test-normal test-sanitize clean

deps:
	@.ci/install-deps

build/build.ninja: | deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

run: build/build.ninja
	cmake --build build --target zv_demo -j $(JOBS)
	./build/demo/zv_demo

test: test-normal test-sanitize

test-normal: deps
	cmake -S . -B build/check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build/check -j $(JOBS)
	ctest --test-dir build/check --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build/sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/sanitize --output-on-failure -j $(JOBS)

clean:
	rm -rf build

# Benchmarks against peer libraries (see bench/README.md): full run, then the
# table and the plot. `make bench-smoke` is the quick run CI does.
.PHONY: bench bench-smoke
BENCH_DEPS = libpugixml-dev libtinyxml2-dev libcjson-dev gnuplot-nox

build/bench/build.ninja:
	.ci/install-deps $(BENCH_DEPS)
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON -DZV_BUILD_TESTS=OFF

bench: build/bench/build.ninja
	cmake --build build/bench -j $(JOBS)
	./build/bench/bench/zv_bench --csv bench/results.csv --markdown bench/results.md
	gnuplot bench/plot.gp

bench-smoke: build/bench/build.ninja
	cmake --build build/bench -j $(JOBS)
	./build/bench/bench/zv_bench --smoke --csv build/bench/smoke.csv --markdown build/bench/smoke.md

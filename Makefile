# Thin wrapper over CMake.
#   make run    builds and runs the demonstration program
#   make test   builds and runs every test: a -Werror build, an ASan+UBSan
#               build, a ThreadSanitizer build of the thread test, the fuzzers
#               (corpus replay and a bounded run each), the installed package
#               used from C, C++, CMake and pkg-config, static analysis, and a
#               smoke run of the bench
#   make bench  the full benchmark run: bench/results.{csv,md} and the plot
#   make install PREFIX=DIR   builds the release tree and installs it
#   make coverage             clang source-based coverage of the library
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
RELEASE_DIR ?= build/release
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
MINUTES ?= 30
CONFIGURE = cmake -G Ninja $(CMAKE_FLAGS)

# What the demo needs, and what the tests need besides.
RUN_DEPS = build-essential cmake ninja-build libxml2-dev
TEST_DEPS = $(RUN_DEPS) pkg-config git libgtest-dev clang libclang-rt-14-dev clang-tidy \
            clang-format cppcheck libpugixml-dev libtinyxml2-dev libcjson-dev libexpat1-dev \
            libbenchmark-dev zlib1g-dev liblzma-dev libicu-dev nlohmann-json3-dev jq \
            rapidjson-dev libsimdjson-dev
BENCH_DEPS = $(RUN_DEPS) libpugixml-dev libtinyxml2-dev libcjson-dev libexpat1-dev libbenchmark-dev \
             nlohmann-json3-dev rapidjson-dev libsimdjson-dev

.PHONY: run test install coverage deps test-deps test-normal test-sanitize test-tsan test-fuzz test-package \
        lint bench bench-smoke fuzz-build fuzz-long fuzz-merge clean

deps:
	@.ci/install-deps $(RUN_DEPS)

test-deps:
	@.ci/install-deps $(TEST_DEPS)

run: deps
	$(CONFIGURE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF
	cmake --build build/release --target zv_demo -j $(JOBS)
	./build/release/demo/zv_demo

# Everything that is installed is built first, whatever built the tree before.
install: deps
	$(CONFIGURE) -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# build/coverage/report/: the per-file table, the HTML pages and the library
# lines no check reaches.
coverage: test-deps
	@.ci/install-deps llvm
	JOBS=$(JOBS) .ci/coverage

test: test-normal test-sanitize test-tsan test-fuzz test-package lint bench-smoke
	@echo "all test stages passed"

test-normal: test-deps
	$(CONFIGURE) -S . -B build/check -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON
	cmake --build build/check -j $(JOBS)
	ctest --test-dir build/check --no-tests=error --output-on-failure -j $(JOBS)

test-sanitize: test-deps
	$(CONFIGURE) -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZV_WERROR=ON -DZV_SANITIZE=ON
	cmake --build build/sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/sanitize --no-tests=error --output-on-failure -j $(JOBS)

test-tsan: test-deps
	$(CONFIGURE) -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON -DZV_TSAN=ON
	cmake --build build/tsan --target zv_tests -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/zv_tests --gtest_filter='Threads.*' \
	  >build/tsan/threads.log 2>&1; status=$$?; cat build/tsan/threads.log; [ $$status -eq 0 ]
	@grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' build/tsan/threads.log \
	  || { echo "test-tsan: the filter matched no test" >&2; exit 1; }

fuzz-build: test-deps
	CC=clang CXX=clang++ $(CONFIGURE) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZV_WERROR=ON -DZV_SANITIZE=ON -DZV_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_EXAMPLES=OFF \
	  -DZV_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build build/fuzz -j $(JOBS)

test-fuzz: fuzz-build
	ctest --test-dir build/fuzz --no-tests=error --output-on-failure -j $(JOBS)

# A campaign longer than CI's: every target at once for MINUTES (default 30)
# with JOBS workers in all; prints executions, coverage and findings.
fuzz-long: fuzz-build
	.ci/fuzz-long build/fuzz $(MINUTES) $(JOBS)

# Minimises what fuzz-long found into the committed corpora, for review.
fuzz-merge:
	@for entry in call_program_fuzzer:corpus reader_fuzzer:reader_corpus \
	    reader_differential_fuzzer:differential_corpus reader_split_fuzzer:split_corpus \
	    reader_options_fuzzer:options_corpus tree_operations_fuzzer:tree_corpus \
	    file_layout_fuzzer:layout_corpus array_index_fuzzer:index_corpus \
	    json_fuzzer:json_corpus; do \
	  target=$${entry%%:*}; corpus=$${entry#*:}; \
	  ./build/fuzz/tests/fuzz/zv_$$target -merge=1 tests/fuzz/$$corpus build/fuzz-long/$$target/corpus \
	    2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || exit 1; \
	done
	@git status --short tests/fuzz

test-package: test-deps
	JOBS=$(JOBS) .ci/check-package

lint: test-deps
	.ci/lint

build/bench/build.ninja:
	.ci/install-deps $(BENCH_DEPS)
	$(CONFIGURE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON -DZV_BUILD_TESTS=OFF

bench: build/bench/build.ninja
	.ci/install-deps gnuplot-nox
	cmake --build build/bench -j $(JOBS)
	./build/bench/bench/zv_bench --csv bench/results.csv --markdown bench/results.md
	gnuplot bench/plot.gp
	./build/bench/bench/zv_ops_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	  | tee bench/value_operations.txt

bench-smoke: build/bench/build.ninja
	cmake --build build/bench -j $(JOBS)
	./build/bench/bench/zv_bench --smoke --csv build/bench/smoke.csv --markdown build/bench/smoke.md
	./build/bench/bench/zv_ops_bench --benchmark_min_time=0.001
	bench/json_files.sh build/bench --smoke

clean:
	rm -rf build

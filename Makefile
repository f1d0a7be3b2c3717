# The two commands of the README, over CMake.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
UBSAN_BUILD ?= build-ubsan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE ?= samples/sample.m1v

.PHONY: all build run test format-check format test-release test-sanitize test-ubsan test-thread install seeds fuzz fuzz-smoke fuzz-long fuzz-long-demux bench bench-demux bench-batch snapshot clean

all: build

# The programs alone need no test framework: `make run` configures without the tests, and
# `make test` turns them on in the same build directory.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DM1V_WERROR=ON -DM1V_TESTS=OFF

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(if $(filter /%,$(BUILD)),$(BUILD),./$(BUILD))/m1vanalyze $(SAMPLE)

test: format-check test-release test-sanitize test-ubsan test-thread

# Every C++ file as .clang-format lays it out (aligned tables stand between
# "// clang-format off" and "// clang-format on"); `make format` applies it.
CLANG_FORMAT ?= clang-format
format-check:
	@git ls-files '*.cpp' '*.h' | xargs $(CLANG_FORMAT) --dry-run --Werror
	@echo "format-check: every file as .clang-format lays it out"

format:
	git ls-files '*.cpp' '*.h' | xargs $(CLANG_FORMAT) -i

test-release: $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DM1V_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1V_WERROR=ON -DM1V_SANITIZE=ON

test-sanitize: $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# UndefinedBehaviorSanitizer alone: with AddressSanitizer's allocator, which happens to align
# more than malloc must, a misaligned vector access would not show.
$(UBSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(UBSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1V_WERROR=ON -DM1V_UBSAN=ON

test-ubsan: $(UBSAN_BUILD)/CMakeCache.txt
	cmake --build $(UBSAN_BUILD) -j $(JOBS)
	cd $(UBSAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer over the tests that run decoders side by side, and the batch's workers and
# watchdog.
$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM1V_WERROR=ON -DM1V_TSAN=ON

test-thread: $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target api_tests unit_tests
	TSAN_OPTIONS=halt_on_error=1 $(abspath $(TSAN_BUILD))/api_tests --gtest_filter='DecoderConcurrency*:DemuxConcurrency*'
	TSAN_OPTIONS=halt_on_error=1 $(abspath $(TSAN_BUILD))/unit_tests --gtest_filter='Watchdog*'

# Which outputs a change alters: every program in every form (timings masked), on 1, 4 and 7
# threads, over the test streams, the fuzzing seeds and 1,000 cut or mutated copies of them,
# for the commit BASE (built once in /tmp/m1v-snapshot-builds/COMMIT) and for $(BUILD); prints
# the differences and fails if there are any. tools/snapshot.sh also makes and diffs snapshots
# by hand; SNAPSHOT_CPUS=scalar,sse2,avx2 runs every form at each CPU level too.
BASE ?= main
snapshot: build
	JOBS=$(JOBS) tools/snapshot.sh compare $(BASE) $(BUILD)

# make install PREFIX=/usr/local (or DESTDIR=... for a staged install)
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(UBSAN_BUILD) $(TSAN_BUILD) build-fuzz

# Fuzzing: libFuzzer (clang) over the whole decode, under AddressSanitizer and
# UndefinedBehaviorSanitizer (fuzz/decode_fuzzer.cpp). The seeds are fuzz/seeds/ and the
# test streams; the long campaign also starts from the regression inputs, some of which
# are slow by nature under the sanitizers (huge pictures), which the smoke run leaves out.
# The seeds in fuzz/seeds/, rewritten by fuzz/make_seeds.cpp with the tests' stream builder
# (make test checks that they are what it writes).
seeds: build
	rm -f fuzz/seeds/*.m1v fuzz/seeds/*.bin
	$(abspath $(BUILD))/make_seeds fuzz/seeds tests/data/m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps.m1v

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 3600
FUZZ_SMOKE_SECONDS ?= 90
INSPECT_FUZZ_SMOKE_SECONDS ?= 45
FUZZER ?= decode_fuzzer
FUZZ_JOBS ?= 4
FUZZ_OPTIONS = -dict=fuzz/mpeg1.dict -max_len=65536 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1
FUZZ_SEEDS = fuzz/seeds $(FUZZ_BUILD)/test-streams

$(FUZZ_BUILD)/test-streams: $(wildcard tests/data/*.m1v)
	rm -rf $@ && mkdir -p $@ && cp tests/data/*.m1v $@/

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DM1V_FUZZ=ON -DM1V_SANITIZE=ON -DM1V_TESTS=OFF

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target decode_fuzzer demux_fuzzer inspect_fuzzer

# The demultiplexer's target (fuzz/demux_fuzzer.cpp), seeded with fuzz/demux-seeds/ and the
# container test files.
DEMUX_FUZZ_SMOKE_SECONDS ?= 30
DEMUX_FUZZ_OPTIONS = -dict=fuzz/demux.dict -max_len=65536 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1
DEMUX_FUZZ_SEEDS = fuzz/demux-seeds $(FUZZ_BUILD)/container-streams

$(FUZZ_BUILD)/container-streams: $(wildcard tests/data/containers/*.mpg)
	rm -rf $@ && mkdir -p $@ && cp tests/data/containers/*.mpg $@/

# Every seed decoded twice (the two runs must agree), then a short campaign from the
# seeds in a scratch corpus, with a fixed random seed so that a run repeats the last one
# on the same code. Any crash, leak, timeout or memory blow-up fails the target.
fuzz-smoke: fuzz $(FUZZ_BUILD)/test-streams $(FUZZ_BUILD)/container-streams
	rm -rf $(FUZZ_BUILD)/smoke-corpus $(FUZZ_BUILD)/smoke-artifacts $(FUZZ_BUILD)/demux-smoke-corpus
	mkdir -p $(FUZZ_BUILD)/smoke-corpus $(FUZZ_BUILD)/smoke-artifacts $(FUZZ_BUILD)/demux-smoke-corpus
	M1V_FUZZ_REPEAT_ALL=1 $(abspath $(FUZZ_BUILD))/decode_fuzzer $(FUZZ_OPTIONS) -runs=0 \
	  -artifact_prefix=$(FUZZ_BUILD)/smoke-artifacts/ $(FUZZ_SEEDS)
	$(abspath $(FUZZ_BUILD))/decode_fuzzer $(FUZZ_OPTIONS) -seed=1 -max_total_time=$(FUZZ_SMOKE_SECONDS) \
	  -artifact_prefix=$(FUZZ_BUILD)/smoke-artifacts/ $(FUZZ_BUILD)/smoke-corpus $(FUZZ_SEEDS)
	$(abspath $(FUZZ_BUILD))/demux_fuzzer $(DEMUX_FUZZ_OPTIONS) -runs=0 \
	  -artifact_prefix=$(FUZZ_BUILD)/smoke-artifacts/ $(DEMUX_FUZZ_SEEDS)
	$(abspath $(FUZZ_BUILD))/demux_fuzzer $(DEMUX_FUZZ_OPTIONS) -seed=1 -max_total_time=$(DEMUX_FUZZ_SMOKE_SECONDS) \
	  -artifact_prefix=$(FUZZ_BUILD)/smoke-artifacts/ $(FUZZ_BUILD)/demux-smoke-corpus $(DEMUX_FUZZ_SEEDS)
	rm -rf $(FUZZ_BUILD)/inspect-smoke-corpus && mkdir -p $(FUZZ_BUILD)/inspect-smoke-corpus
	$(abspath $(FUZZ_BUILD))/inspect_fuzzer $(FUZZ_OPTIONS) -runs=0 -artifact_prefix=$(FUZZ_BUILD)/smoke-artifacts/ \
	  $(FUZZ_SEEDS)
	$(abspath $(FUZZ_BUILD))/inspect_fuzzer $(FUZZ_OPTIONS) -seed=1 -max_total_time=$(INSPECT_FUZZ_SMOKE_SECONDS) \
	  -artifact_prefix=$(FUZZ_BUILD)/smoke-artifacts/ $(FUZZ_BUILD)/inspect-smoke-corpus $(FUZZ_SEEDS)

# A long campaign on FUZZ_JOBS cores (fork mode: the workers share fuzz/corpus/ and go on
# past a finding; every finding is left in fuzz/artifacts/); FUZZER=inspect_fuzzer runs
# m1vinspect's decode path instead. Minimise one with
#   ./build-fuzz/decode_fuzzer -minimize_crash=1 -runs=100000 fuzz/artifacts/crash-...
fuzz-long: fuzz $(FUZZ_BUILD)/test-streams
	mkdir -p fuzz/corpus fuzz/artifacts
	$(abspath $(FUZZ_BUILD))/$(FUZZER) $(FUZZ_OPTIONS) -max_total_time=$(FUZZ_SECONDS) \
	  -fork=$(FUZZ_JOBS) -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
	  -artifact_prefix=fuzz/artifacts/ fuzz/corpus $(FUZZ_SEEDS) tests/data/regressions

# The same for the demultiplexer (corpus in fuzz/demux-corpus/).
fuzz-long-demux: fuzz $(FUZZ_BUILD)/container-streams
	mkdir -p fuzz/demux-corpus fuzz/artifacts
	$(abspath $(FUZZ_BUILD))/demux_fuzzer $(DEMUX_FUZZ_OPTIONS) -max_total_time=$(FUZZ_SECONDS) \
	  -fork=$(FUZZ_JOBS) -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
	  -artifact_prefix=fuzz/artifacts/ fuzz/demux-corpus $(DEMUX_FUZZ_SEEDS)

# The decoder against mpeg2dec and ffmpeg, the demultiplexer against cat, m1vinspect against
# m1vanalyze and its 4 GiB run, then a whole archive at once.
bench:
	bench/run
	bench/demux
	bench/inspect
	bench/batch

bench-demux:
	bench/demux

bench-batch:
	bench/batch

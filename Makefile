# Top-level entry points. `make test` is what CI runs on a fresh machine.
#
# The package check and the CMake configure run only when needed: the package check when build-deps.txt (or the
# script) changed since the last check, the configure when the build tree is missing or its arguments changed.
# Later changes to CMakeLists.txt files are picked up by the build itself. `make deps` checks the packages now.
BUILD    ?= build
JOBS     ?= $(shell nproc)
GENERATOR = -G Ninja
CMAKE_ARGS ?=

# ccache hits across clones in other folders (CI builds a fresh clone of the same tree on this machine).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Compiles that use a precompiled header are cached only with these (ccache cannot see what the header defines).
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

LAUNCHERS   = -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
CONFIG      = $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON $(LAUNCHERS) $(CMAKE_ARGS)
TSAN_BUILD  = build-tsan
# The ThreadSanitizer build is told which test programs run there (TSAN_TESTS below) and checks each is defined.
TSAN_CONFIG = $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQZ_TSAN=ON "-DQZ_TSAN_TESTS=$(subst $(SPACE),;,$(strip $(TSAN_TESTS)))" \
              $(LAUNCHERS)
BENCH_BUILD  = build-bench
BENCH_CONFIG = $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(LAUNCHERS)
BENCH_ARGS  ?=
RUN_BUILD   = build-release
# With debug information (-g, optimisation unchanged): the package's symbols go into its -dbgsym package.
RUN_CONFIG  = $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQZ_RELEASE_DEBUG_INFO=-g -DQZ_BENCH=OFF -DQZ_FUZZ=OFF $(LAUNCHERS)
DEPS_STAMP  = .deps-checked

.PHONY: all deps configure build test test-main tsan tsan-build clean bench bench-cold run receive package alone FORCE

all: build

# Installs the Debian packages listed in build-deps.txt that are not installed yet (never upgrades any).
deps:
	@sh cmake/install-deps.sh build-deps.txt
	@touch $(DEPS_STAMP)

$(DEPS_STAMP): build-deps.txt cmake/install-deps.sh
	@sh cmake/install-deps.sh build-deps.txt
	@touch $@

# The arguments a build tree was configured with; rewritten (so newer) only when they change.
%/.configure-args: FORCE
	@mkdir -p $*
	@echo '$(if $(filter $(TSAN_BUILD),$*),$(TSAN_CONFIG),$(if $(filter $(BENCH_BUILD),$*),$(BENCH_CONFIG),$(if $(filter $(RUN_BUILD),$*),$(RUN_CONFIG),$(CONFIG))))' > $@.new
	@if cmp -s $@.new $@; then rm $@.new; else mv $@.new $@; fi

$(BUILD)/build.ninja: $(DEPS_STAMP) $(BUILD)/.configure-args
	cmake -S . -B $(BUILD) $(CONFIG)
	@touch $@

$(TSAN_BUILD)/build.ninja: $(DEPS_STAMP) $(TSAN_BUILD)/.configure-args
	cmake -S . -B $(TSAN_BUILD) $(TSAN_CONFIG)
	@touch $@

$(BENCH_BUILD)/build.ninja: $(DEPS_STAMP) $(BENCH_BUILD)/.configure-args
	cmake -S . -B $(BENCH_BUILD) $(BENCH_CONFIG)
	@touch $@

$(RUN_BUILD)/build.ninja: $(DEPS_STAMP) $(RUN_BUILD)/.configure-args
	cmake -S . -B $(RUN_BUILD) $(RUN_CONFIG)
	@touch $@

configure: $(BUILD)/build.ninja

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demo site on air: the deliverables and programs built optimised, without sanitizers, tests or benchmarks
# (build-release), then db/demo/run-demo in the foreground until Ctrl-C. RUN_ARGS go to the script
# (e.g. make run RUN_ARGS="--promo-every 2").
RUN_ARGS ?=
run: $(RUN_BUILD)/build.ninja
	cmake --build $(RUN_BUILD) -j $(JOBS) --target site
	db/demo/run-demo $(RUN_BUILD) $(RUN_ARGS)

# The demo receiving site: the same build and the head end's test sender qzheadend (build-release/bin, not part of
# the site nor installed), then db/demo/run-receive (the receive service in the foreground until Ctrl-C).
# RECEIVE_ARGS go to the script (e.g. make receive RECEIVE_ARGS="--interface eth0 --sender 192.0.2.7").
RECEIVE_ARGS ?=
receive: $(RUN_BUILD)/build.ninja
	cmake --build $(RUN_BUILD) -j $(JOBS) --target site qzheadend
	db/demo/run-receive $(RUN_BUILD) $(RECEIVE_ARGS)

# The site as a Debian package: the `site` target of the optimised build (build-release), packaged by CPack
# (build-release/ventry-site_<version>_<arch>.deb).
package: $(RUN_BUILD)/build.ninja
	cmake --build $(RUN_BUILD) -j $(JOBS) --target site
	cd $(RUN_BUILD) && cpack -G DEB

test: build
	$(MAKE) test-main
	$(MAKE) tsan

# When a case fails, what each failed case said of its failures is printed again at the end (from CTest's log), so
# that it stands beside the summary and is not lost among the thousands of lines of a parallel run.
FAILURE_DIGEST = { echo "What the failed tests reported (from $$PWD/Testing/Temporary/LastTest.log):"; \
  grep -E -A5 '^FAILED: |: Failure$$|^WARNING: ThreadSanitizer|^==[0-9]+==ERROR|^SUMMARY: ' Testing/Temporary/LastTest.log | \
  cut -c1-400 | head -80; exit 1; }

# The tests of the sanitized build alone (after `make build`).
test-main:
	cd $(BUILD) && { OMP_THREAD_LIMIT=1 ctest --output-on-failure -j $(JOBS) --timeout 600 || $(FAILURE_DIGEST); }

# The test programs that run once more under ThreadSanitizer, in a small build of the platform layer and what
# those need (build-tsan): the one list of them, passed to CMake as QZ_TSAN_TESTS. The ThreadSanitizer branch of the
# top CMakeLists.txt adds the directories that define them and what they link, and fails the configure naming
# a listed program no directory there defines; CONTRIBUTING.md refers here.
TSAN_TESTS = qzbase_tests qzkernel_tests qzntheartbeat_tests qzschedule_tests qzgridreport_tests \
             qzstagemanager_tsan_tests qzgreenroom_tsan_tests qzclockrace_tests qzautomation_tsan_tests \
             qzventrygrid_tsan_tests qzgridscene_tsan_tests \
             qzcmdchannel_tests catchbay_tests transvyncommon_tests qzfilebeamcast_tests qzfilebeamcasttcp_tests \
             qzstagemanager_stage_tsan_tests qzventrygrid_stage_tsan_tests \
             qzras_tests qzconnection_tests qzstbkit_tests qzstbcard_tests \
             qzlwmonsink_tests qzserial_tests qzserialport_tests \
             qzinteractivetrigger_tsan_tests qzdioaudioswitch_tests qzirddevice_tests qzird_tests \
             qzscreeningroom_model_tests \
             qzscreeningroom_proxy_tsan_tests
# The same list as one CTest label expression (each test program's cases carry its name as their label).
EMPTY :=
SPACE := $(EMPTY) $(EMPTY)
TSAN_LABELS = $(subst $(SPACE),|,$(strip $(TSAN_TESTS)))
# ThreadSanitizer sleeps a second before every process exits (atexit_sleep_ms), for threads still running to race
# the exit. Each test case runs as a process of its own and many start helper programs, so those seconds came to
# most of the run's time. A race at exit is still reported when it happens, only not waited for.
tsan: tsan-build
	cd $(TSAN_BUILD) && OMP_THREAD_LIMIT=1 TSAN_OPTIONS="$${TSAN_OPTIONS:+$$TSAN_OPTIONS:}atexit_sleep_ms=0" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^($(TSAN_LABELS))$$' || $(FAILURE_DIGEST)

tsan-build: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS) qzkernel_helper irdsim insertersim qzreg

# The benchmarks beside their peers: an optimised build without sanitizers (build-bench) of every benchmark
# program, run by bench/ratios.py, which prints project time / peer time for each pair. Never run by CI.
# Options of the runner through BENCH_ARGS, e.g. make bench BENCH_ARGS="--rounds 6 --programs kernel".
bench: $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	python3 bench/ratios.py --build $(BENCH_BUILD) $(BENCH_ARGS)

# Every source of the tree compiles on its own: without the precompiled header and outside its unity batch, with
# its target's flags from build/'s compile commands (cmake/compile_alone.py, -fsyntax-only). Run it before a
# change lands; it is not part of `make test` (about 1,700 CPU seconds for the whole tree).
alone: build
	python3 cmake/compile_alone.py --build $(BUILD) --jobs $(JOBS) --cpu $(ALONE_PATHS)

# Cost of a cold build: a fresh clone of HEAD built without the compiler cache (see bench/coldbuild.py).
bench-cold:
	python3 bench/coldbuild.py -j $(JOBS)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(RUN_BUILD) $(DEPS_STAMP)

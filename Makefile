# Top-level entry points. `make test` is what CI runs on a fresh machine.
BUILD    ?= build
JOBS     ?= $(shell nproc)
GENERATOR = -G Ninja
CMAKE_ARGS ?=

# ccache hits across clones in other folders (CI builds a fresh clone of the same tree on this machine).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build test tsan clean

all: build

# Installs the Debian packages listed in build-deps.txt that are not installed yet.
deps:
	@sh cmake/install-deps.sh build-deps.txt

configure: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON \
	      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) tsan

# The base and kernel tests of the platform layer, and the scheduler's and heartbeat's tests, once more under
# ThreadSanitizer, in a small build of the platform layer and what those two need (build-tsan).
TSAN_TESTS = qzbase_tests qzkernel_tests qzntheartbeat_tests qzschedule_tests
tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQZ_TSAN=ON \
	      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS) qzkernel_helper
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^(qzbase_tests|qzkernel_tests|qzntheartbeat_tests|qzschedule_tests)$$'

clean:
	rm -rf $(BUILD) build-tsan

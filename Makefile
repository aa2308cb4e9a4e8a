# The two set-up commands of the README, `make demo` and `make test`, installation and packages;
# `make windows` and `make test-windows` for the Windows program (cross-built, tested under wine64).
BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps test-deps configure build test demo install package package-windows clean windows-deps \
	windows-configure windows test-windows fuzz

all: build

deps:
	@./scripts/install-deps.sh

# What only the tests use on top (the syntax checker of the PowerShell completion).
test-deps:
	@./scripts/install-deps.sh tests

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVIX_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only `make test` (and `make build`) compile the test suite; the other targets build just what
# they run or install.
test: test-deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target brelvix brelvix-sandbox
	./scripts/demo.sh $(BUILD)

# The fuzz targets of tests/fuzz, built with clang and libFuzzer in a build directory of their own,
# each run for FUZZ_SECONDS.
fuzz:
	@./scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DBRELVIX_FUZZ=ON -DBUILD_TESTING=OFF -DBRELVIX_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The static libcurl and the full cpp-httplib header come from Debian's source packages, built
# once into a cache outside the checkout (scripts/windows/build-deps.sh prints their prefixes).
windows-deps:
	@./scripts/windows/install-deps.sh

windows-configure: windows-deps
	prefix=$$(./scripts/windows/build-deps.sh) && \
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRELVIX_WERROR=$(WERROR) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBRELVIX_WIN_PREFIX="$$prefix" \
	  -DBRELVIX_HOST_BUILD=$(abspath $(BUILD)) $(CMAKE_FLAGS)

windows: windows-configure
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target brelvix

# The tests run under wine64 against the sandbox portal of the Linux build, which a ctest
# fixture starts (scripts/windows/run-tests.sh prepares wine and calls ctest).
test-windows: windows-configure
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVIX_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS) --target brelvix-sandbox brelvix-sandbox-broker
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	./scripts/windows/run-tests.sh $(WINDOWS_BUILD) $(JOBS)

# DESTDIR, when set, is honoured by cmake --install as a staging root.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target installable
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, brelvix_VERSION_ARCH.deb in $(BUILD).
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target installable
	cd $(BUILD) && cpack -G DEB

# The Windows program zipped with the README and the PowerShell completion (which the native
# build generates): $(BUILD)/brelvix-VERSION-windows-amd64.zip.
package-windows: configure windows
	cmake -S . -B $(BUILD) -DBRELVIX_WINDOWS_EXE=$(abspath $(WINDOWS_BUILD))/brelvix.exe
	cmake --build $(BUILD) --target package_windows

clean:
	rm -rf $(BUILD) build-asan $(WINDOWS_BUILD) $(FUZZ_BUILD)

# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS    ?= $(shell nproc)
ASAN    := build/asan
ASAN32  := build/asan32
RELEASE := build/release
TSAN    := build/tsan
PACKAGE := build/package
CMAKE_GEN := -G Ninja

.PHONY: all deps build run test test64 test32 soak tsan bench package package-check screenshots clean

all: build

deps:
	@bash tools/setup-deps.sh

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	@bash tools/run-demo.sh $(RELEASE)

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON

$(ASAN32)/build.ninja:
	cmake -S . -B $(ASAN32) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_M32=ON -DCORVANE_WERROR=ON

# Sanitized 64-bit build of everything, and the 32-bit build of the parts that run as 32-bit code.
test: deps $(ASAN)/build.ninja $(ASAN32)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cmake --build $(ASAN32) -j $(JOBS)
	bash tools/run-tests.sh $(ASAN) $(ASAN32)

# The whole suite SOAK_RUNS times (default 5) under a CPU hog, tests at twice the core count;
# prints each test that ever failed with its count.
soak: deps $(ASAN)/build.ninja $(ASAN32)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cmake --build $(ASAN32) -j $(JOBS)
	bash tools/soak.sh $(ASAN) $(ASAN32)

$(TSAN)/build.ninja:
	cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON -DCORVANE_WERROR=ON

# The threaded tests built with ThreadSanitizer in their own folder, and run.
tsan: deps $(TSAN)/build.ninja
	bash tools/run-tsan.sh $(TSAN)

bench: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)
	bash tools/run-bench.sh $(RELEASE)

# The Debian package from a Release tree of its own (prefix /usr, no sanitizers, Debian's
# hardening flags), built with only the installed programs; lintian and check-deb.sh check it.
package: deps
	bash packaging/make-package.sh $(PACKAGE) $(JOBS)

# The package built twice from the last commit in two other folders, compared byte for byte
# (two full release builds: not part of make test).
package-check: deps
	bash tools/check-reproducible.sh $(JOBS)

# The user guide's pictures in docs/images/, made by the headless tour of the panel.
screenshots: build
	bash tools/make-screenshots.sh $(RELEASE)

clean:
	rm -rf build

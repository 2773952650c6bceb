# Two set-up commands: `make run` and `make test`. Both build Release into build/.
# `make run` builds the two engines alone, so it needs no test package; `make test` builds and
# runs everything, and stops at the configure step when a package of the tests is missing.
BUILD ?= build
JOBS ?= $(shell nproc)
# Further arguments of the configure step, e.g. CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_ARGS ?=

.PHONY: all build engine run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUENVAR_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

engine:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUENVAR_TESTS=AUTO $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target quenvar quenvar-tavrel

# The engine always ends with status 1 (quit or end of input); only another status is a failure.
run: engine
	$(BUILD)/quenvar || test $$? -eq 1

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

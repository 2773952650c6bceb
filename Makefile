# Two set-up commands: `make run` and `make test`. Both build Release into build/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# The engine always ends with status 1 (quit or end of input); only another status is a failure.
run: build
	./$(BUILD)/quenvar || test $$? -eq 1

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

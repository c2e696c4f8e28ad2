# `make run` and `make test` are ./run and ./test, which also work where make is not installed
# yet and pass their arguments on. Both install what is missing first and build with the build
# target below. `make package` builds the Debian package into $(BUILD)/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test run package clean

all: build

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test:
	@BUILD='$(BUILD)' JOBS='$(JOBS)' ./test

run:
	@BUILD='$(BUILD)' JOBS='$(JOBS)' ./run

package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)

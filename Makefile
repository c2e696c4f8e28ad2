# Two entry points: `make run` and `make test`. Both install what is missing first.
# `make package` builds the Debian package into $(BUILD)/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test run package clean

all: build

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@$(BUILD)/app/quelmaro --simulate

package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)

# `make run` and `make test` are ./run and ./test, which also work where make is not installed
# yet and pass their arguments on. Both install what is missing first and build with the build
# target below. `make package` builds the Debian package into $(BUILD)/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test run package clean asan tsan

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

# Sanitizer builds, each in a folder of its own and apart from $(BUILD): Debug, configured,
# built and the whole suite run with the sanitizer's options, which name the suppressions in
# tests/ (what they hold and why: CONTRIBUTING.md, "Sanitizer builds"). Children the tests
# start (quelmaro-rec, quelmaro-sim, the window) inherit the options.
SANITIZE_FLAGS_asan = -fsanitize=address,undefined -fno-omit-frame-pointer
SANITIZE_FLAGS_tsan = -fsanitize=thread -fno-omit-frame-pointer
# The daily-file tests preload libfaketime into the recorder, ahead of ASan's runtime, which
# ASan would otherwise refuse (verify_asan_link_order).
SANITIZE_ENV_asan = \
	ASAN_OPTIONS='detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:verify_asan_link_order=0' \
	LSAN_OPTIONS='suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0' \
	UBSAN_OPTIONS='halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/tests/ubsan.supp'
SANITIZE_ENV_tsan = \
	TSAN_OPTIONS='suppressions=$(CURDIR)/tests/tsan.supp:second_deadlock_stack=1:print_suppressions=0'
SANITIZE_EXCLUDE_asan =
# Both draw through Qt Gui's pooled threads ('Thread (pooled)', image conversion and raster
# work); every report there is two frames, the allocator and an uninstrumented Qt frame, and a
# suppression wide enough to match them (QArrayData's allocation) would hide our own QByteArray
# races too.
SANITIZE_EXCLUDE_tsan = ^(test_mainwindow|test_plot_window)$$

asan tsan: deps
	@cmake -S . -B build-$@ -DCMAKE_BUILD_TYPE=Debug \
	      -DCMAKE_CXX_FLAGS='$(SANITIZE_FLAGS_$@)' >/dev/null
	@cmake --build build-$@ -j $(JOBS)
	@$(SANITIZE_ENV_$@) ctest --test-dir build-$@ --output-on-failure -j $(JOBS) \
	      $(if $(SANITIZE_EXCLUDE_$@),-E '$(SANITIZE_EXCLUDE_$@)')

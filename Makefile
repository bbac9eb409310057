# The two commands of the README. Each one does all set-up it needs on a fresh machine.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test

setup:
	scripts/setup

configure: setup
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build build/$(PRESET) --parallel $(JOBS)

run: build
	scripts/run-app build/$(PRESET)/corvane

# The Windows half is cross-built with mingw-w64 and its tests run under Wine.
test: build
	ctest --preset $(PRESET) --parallel $(JOBS)
	JOBS=$(JOBS) scripts/test-windows

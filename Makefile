# Everything a fresh machine needs: Debian packages, a project-local virtual
# environment, an incremental build of the module, then the job asked for.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
PIP := $(PY) -m pip --disable-pip-version-check
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml
DEPS_STAMP := $(VENV)/.deps-installed
MODULE_STAMP := $(VENV)/.module-installed
CPP_BUILD := build/cpp-tests
APT_PACKAGES := libcerf-dev libgtest-dev pkg-config

.PHONY: all system-deps venv build test test-python test-cpp demo bench lint clean

all: build

system-deps:
	@if ! pkg-config --exists libcerf 2>/dev/null || [ ! -f /usr/include/gtest/gtest.h ]; then \
	  echo "Installing Debian packages: $(APT_PACKAGES)"; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(APT_PACKAGES); \
	fi

$(DEPS_STAMP): requirements-dev.txt
	$(PYTHON) -m venv $(VENV)
	$(PIP) install -q -r requirements-dev.txt
	touch $@

venv: $(DEPS_STAMP)

$(MODULE_STAMP): $(DEPS_STAMP) $(SOURCES)
	$(MAKE) system-deps
	$(PIP) install -q --no-build-isolation --no-deps .
	touch $@

build: system-deps $(MODULE_STAMP)

test: build test-cpp test-python

test-python: build
	$(PY) -m pytest

test-cpp: system-deps $(DEPS_STAMP)
	$(VENV)/bin/cmake -S . -B $(CPP_BUILD) -G Ninja -DDIVU_BUILD_PYTHON=OFF -DDIVU_BUILD_TESTS=ON \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja > /dev/null
	$(VENV)/bin/cmake --build $(CPP_BUILD)
	cd $(CPP_BUILD) && $(abspath $(VENV))/bin/ctest --output-on-failure

demo: build
	$(PY) examples/demo.py

bench: build
	$(PY) benchmarks/bench.py

lint: $(DEPS_STAMP)
	$(PY) -m ruff check tests examples benchmarks
	$(PY) -m ruff format --check tests examples benchmarks

clean:
	rm -rf build $(VENV)

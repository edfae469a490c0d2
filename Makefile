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
# The module built with AddressSanitizer and UndefinedBehaviorSanitizer, in a
# directory of its own so that it never replaces the installed module.
SAN_BUILD := build/sanitize
SAN_CC := gcc
SAN_CXX := g++
SAN_SUPP := tests/sanitizer
SAN_REPORTS := $(SAN_BUILD)/reports
# Conversions of out-of-range floating-point values to integers are undefined
# behaviour too, but not part of the compiler's "undefined" group.
SAN_EXTRA := -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow
APT_PACKAGES := libcerf-dev libgtest-dev pkg-config

# The self-contained wheel: built in a build directory of its own (the
# incremental build in build/ stays as it is), then given copies of the
# libraries it links (libcerf) by auditwheel.
WHEEL_BUILD := build/wheel
WHEEL_DIST ?= dist

.PHONY: all system-deps venv build test test-python test-cpp sanitize wheel demo docs bench lint clean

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

# Runs the whole Python suite against the module built with AddressSanitizer
# and UndefinedBehaviorSanitizer. The sanitizer runtimes are preloaded into the
# (uninstrumented) interpreter; PYTHONPATH puts the sanitized package (the
# build directory holds divudezid_udi/ with _core and the Python files) before
# the installed one, and child processes started by tests inherit all of it. Every
# AddressSanitizer report is written to $(SAN_REPORTS) and fails the run,
# whatever pytest says; an undefined-behaviour report stops the process at
# once and goes to its standard error, which pytest leaves uncaptured here.
# Leaks are checked in a separate single-threaded process that exercises every
# entry point (tests/sanitizer/leak_check.py): the leak checker stops all
# threads at exit, and with the suite's many threads and child processes its
# own tracer occasionally fails; only that failure of the tool is retried, a
# leak report fails the run at once.
# The installed module is built too: the suite reads the package metadata.
sanitize: build
	$(VENV)/bin/cmake -S . -B $(SAN_BUILD) -G Ninja -DDIVU_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_C_FLAGS="$(SAN_EXTRA)" -DCMAKE_CXX_FLAGS="$(SAN_EXTRA)" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja > /dev/null
	$(VENV)/bin/cmake --build $(SAN_BUILD) --target divudezid_udi
	@rm -rf $(SAN_REPORTS) && mkdir -p $(SAN_REPORTS)
	@export LD_PRELOAD="$$($(SAN_CXX) -print-file-name=libasan.so) $$($(SAN_CXX) -print-file-name=libubsan.so)"; \
	asan="log_path=$(abspath $(SAN_REPORTS))/asan:halt_on_error=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1:allocator_may_return_null=1"; \
	export LSAN_OPTIONS="suppressions=$(abspath $(SAN_SUPP))/lsan.supp:print_suppressions=0"; \
	export UBSAN_OPTIONS="suppressions=$(abspath $(SAN_SUPP))/ubsan.supp:print_stacktrace=1:halt_on_error=1:abort_on_error=1"; \
	export PYTHONPATH="$(abspath $(SAN_BUILD))$${PYTHONPATH:+:$$PYTHONPATH}"; \
	export PYTHONMALLOC=malloc; \
	ASAN_OPTIONS="$$asan" $(PY) -c "import divudezid_udi as m, os; assert os.path.dirname(m._core.__file__) == '$(abspath $(SAN_BUILD))/divudezid_udi', m._core.__file__" || exit 1; \
	ASAN_OPTIONS="$$asan:detect_leaks=0" $(PY) -m pytest -p no:cacheprovider --capture=sys; status=$$?; \
	if [ -n "$$(ls -A $(SAN_REPORTS))" ]; then \
	  cat $(SAN_REPORTS)/*; echo "Sanitizer reports: $(SAN_REPORTS)" >&2; exit 1; \
	fi; \
	[ $$status = 0 ] || exit $$status; \
	for attempt in 1 2 3; do \
	  rm -f $(SAN_REPORTS)/*; \
	  ASAN_OPTIONS="$$asan:detect_leaks=1" $(PY) $(SAN_SUPP)/leak_check.py; status=$$?; \
	  if [ -z "$$(ls -A $(SAN_REPORTS))" ] && [ $$status = 0 ]; then echo "leak check: no leaks"; exit 0; fi; \
	  if ! grep -q "LeakSanitizer has encountered a fatal error" $(SAN_REPORTS)/* 2>/dev/null || \
	     grep -q "detected memory leaks" $(SAN_REPORTS)/*; then break; fi; \
	  echo "leak check: the leak checker itself failed (attempt $$attempt), running it again" >&2; \
	done; \
	cat $(SAN_REPORTS)/* 2>/dev/null; echo "Sanitizer reports: $(SAN_REPORTS)" >&2; exit 1

wheel: system-deps $(DEPS_STAMP)
	rm -rf $(WHEEL_BUILD)/raw $(WHEEL_DIST)/divudezid_udi-*.whl && mkdir -p $(WHEEL_DIST)
	$(PIP) wheel -q --no-build-isolation --no-deps -w $(WHEEL_BUILD)/raw \
	  -Cbuild-dir=$(abspath $(WHEEL_BUILD))/cmake .
	PATH="$(abspath $(VENV))/bin:$$PATH" $(PY) -m auditwheel repair -w $(WHEEL_DIST) \
	  $(WHEEL_BUILD)/raw/divudezid_udi-*.whl
	$(PY) -m auditwheel show $(WHEEL_DIST)/divudezid_udi-*manylinux*.whl

demo: build
	$(PY) examples/demo.py

# The README's pictures, redrawn from the example scripts.
docs: build
	$(PY) examples/plot_docs.py docs

bench: build
	$(PY) benchmarks/bench.py
	$(PY) benchmarks/scaling.py
	$(PY) benchmarks/targets.py

lint: $(DEPS_STAMP)
	$(PY) -m ruff check tests examples benchmarks
	$(PY) -m ruff format --check tests examples benchmarks

clean:
	rm -rf build $(VENV)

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
# The C++ tests once more without the AVX-512 versions of the loops: on a
# machine with AVX-512 they run the AVX2 versions, which nothing else does.
CPP_AVX2_BUILD := build/cpp-tests-avx2
# The module built with AddressSanitizer and UndefinedBehaviorSanitizer, in a
# directory of its own so that it never replaces the installed module.
SAN_BUILD := build/sanitize
SAN_CC := gcc
SAN_CXX := g++
# Conversions of out-of-range floating-point values to integers are undefined
# behaviour too, but not part of the compiler's "undefined" group.
SAN_EXTRA := -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow
# The module built with ThreadSanitizer, for the thread tests.
TSAN_BUILD := build/tsan
TSAN_CPP_BUILD := build/tsan-cpp
APT_PACKAGES := libcerf-dev libgtest-dev pkg-config

# The self-contained wheel: built in a build directory of its own (the
# incremental build in build/ stays as it is), then given copies of the
# libraries it links (libcerf) by auditwheel.
WHEEL_BUILD := build/wheel
WHEEL_DIST ?= dist

.PHONY: all system-deps venv build test test-python cpp-configure test-cpp sanitize sanitize-thread wheel demo docs bench lint clean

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

cpp-configure: system-deps $(DEPS_STAMP)
	$(VENV)/bin/cmake -S . -B $(CPP_BUILD) -G Ninja -DDIVU_BUILD_PYTHON=OFF -DDIVU_BUILD_TESTS=ON \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja > /dev/null

test-cpp: cpp-configure
	$(VENV)/bin/cmake --build $(CPP_BUILD)
	cd $(CPP_BUILD) && $(abspath $(VENV))/bin/ctest --output-on-failure
	$(VENV)/bin/cmake -S . -B $(CPP_AVX2_BUILD) -G Ninja -DDIVU_BUILD_PYTHON=OFF -DDIVU_BUILD_TESTS=ON \
	  -DDIVU_WITHOUT_AVX512=ON -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja > /dev/null
	$(VENV)/bin/cmake --build $(CPP_AVX2_BUILD) --target divu_cpp_tests
	$(CPP_AVX2_BUILD)/divu_cpp_tests --gtest_brief=1

# The whole Python suite against the module built with AddressSanitizer and
# UndefinedBehaviorSanitizer: tests/sanitizer/run.sh says how. PYTEST_ARGS
# narrows the run, e.g. make sanitize PYTEST_ARGS=tests/test_deep_graphs.py
# `make sanitize-thread` (which .ci/run calls after it) runs the thread tests
# (tests/test_threads.py and tests/test_decode_into.py: the rest of the suite
# runs single-threaded) against the module built with ThreadSanitizer
# (tests/sanitizer/tsan.sh), then the C++ tests built with it, whose
# concurrent ones append to sums and share caches from native threads.
# The installed module is built too: the suite reads the package metadata.
sanitize: build
	$(VENV)/bin/cmake -S . -B $(SAN_BUILD) -G Ninja -DDIVU_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_C_FLAGS="$(SAN_EXTRA)" -DCMAKE_CXX_FLAGS="$(SAN_EXTRA)" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja > /dev/null
	$(VENV)/bin/cmake --build $(SAN_BUILD) --target divudezid_udi
	tests/sanitizer/run.sh $(abspath $(PY)) $(SAN_CXX) $(SAN_BUILD) $(PYTEST_ARGS)

sanitize-thread: build
	$(VENV)/bin/cmake -S . -B $(TSAN_BUILD) -G Ninja -DDIVU_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja > /dev/null
	$(VENV)/bin/cmake --build $(TSAN_BUILD) --target divudezid_udi
	tests/sanitizer/tsan.sh $(abspath $(PY)) $(SAN_CXX) $(TSAN_BUILD)
	$(VENV)/bin/cmake -S . -B $(TSAN_CPP_BUILD) -G Ninja -DDIVU_SANITIZE_THREAD=ON -DDIVU_BUILD_PYTHON=OFF \
	  -DDIVU_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja > /dev/null
	$(VENV)/bin/cmake --build $(TSAN_CPP_BUILD) --target divu_cpp_tests
	TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1" $(TSAN_CPP_BUILD)/divu_cpp_tests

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

bench: build cpp-configure
	$(PY) benchmarks/bench.py
	$(PY) benchmarks/scaling.py
	$(PY) benchmarks/targets.py
	$(PY) benchmarks/threads.py
	$(PY) benchmarks/oscillations.py
	$(PY) benchmarks/program.py
	$(VENV)/bin/cmake --build $(CPP_BUILD) --target divu_bench_phasor_tables divu_bench_kernels
	$(CPP_BUILD)/divu_bench_phasor_tables
	$(CPP_BUILD)/divu_bench_kernels

# Python by ruff (pyproject.toml), C++ by Debian's clang-format (.clang-format).
CXX_SOURCES = $(shell find src tests/cpp -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h')

lint: $(DEPS_STAMP)
	@if ! command -v clang-format > /dev/null; then \
	  echo "Installing Debian package: clang-format"; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-format; \
	fi
	$(PY) -m ruff check tests examples benchmarks tools
	$(PY) -m ruff format --check tests examples benchmarks tools
	clang-format --dry-run --Werror $(CXX_SOURCES)

clean:
	rm -rf build $(VENV)

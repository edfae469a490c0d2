#!/bin/sh
# Runs the whole Python suite against the module built with AddressSanitizer
# and UndefinedBehaviorSanitizer (`make sanitize` builds it and calls this).
#
# The sanitizer runtimes are preloaded into the (uninstrumented) interpreter;
# PYTHONPATH puts the sanitized package (the build directory holds
# divudezid_udi/ with _core and the Python files) before the installed one, and child
# processes started by tests inherit all of it. Every AddressSanitizer report
# is written to the reports folder and fails the run, whatever pytest says; an
# undefined-behaviour report stops the process at once and goes to its
# standard error, which pytest leaves uncaptured here.
# Leaks are checked in a separate single-threaded process that exercises every
# entry point (leak_check.py): the leak checker stops all threads at exit, and
# with the suite's many threads and child processes its own tracer
# occasionally fails; only that failure of the tool is retried, a leak report
# fails the run at once.
#
# usage: run.sh PYTHON CXX SANITIZED_MODULE_DIR [PYTEST_ARGS...]
# With pytest arguments, only those tests run (the leak check still does).
set -u
PY=$1
CXX=$2
MODULE_DIR=$(cd "$3" && pwd)
shift 3
HERE=$(cd "$(dirname "$0")" && pwd)
REPORTS=$MODULE_DIR/reports

rm -rf "$REPORTS" && mkdir -p "$REPORTS"
LD_PRELOAD="$($CXX -print-file-name=libasan.so) $($CXX -print-file-name=libubsan.so)"
export LD_PRELOAD
asan="log_path=$REPORTS/asan:halt_on_error=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$HERE/ubsan.supp:print_stacktrace=1:halt_on_error=1:abort_on_error=1"
export PYTHONPATH="$MODULE_DIR${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONMALLOC=malloc

ASAN_OPTIONS="$asan" "$PY" -c "import divudezid_udi as m, os; assert os.path.dirname(m._core.__file__) == '$MODULE_DIR/divudezid_udi', m._core.__file__" || exit 1
ASAN_OPTIONS="$asan:detect_leaks=0" "$PY" -m pytest -p no:cacheprovider --capture=sys "$@"
status=$?
if [ -n "$(ls -A "$REPORTS")" ]; then
  cat "$REPORTS"/*
  echo "Sanitizer reports: $REPORTS" >&2
  exit 1
fi
[ $status = 0 ] || exit $status

for attempt in 1 2 3; do
  rm -f "$REPORTS"/*
  ASAN_OPTIONS="$asan:detect_leaks=1" "$PY" "$HERE/leak_check.py"
  status=$?
  if [ -z "$(ls -A "$REPORTS")" ] && [ $status = 0 ]; then
    echo "leak check: no leaks"
    exit 0
  fi
  if ! grep -q "LeakSanitizer has encountered a fatal error" "$REPORTS"/* 2>/dev/null ||
     grep -q "detected memory leaks" "$REPORTS"/*; then
    break
  fi
  echo "leak check: the leak checker itself failed (attempt $attempt), running it again" >&2
done
cat "$REPORTS"/* 2>/dev/null
echo "Sanitizer reports: $REPORTS" >&2
exit 1

#!/bin/sh
# Runs the thread tests against the module built with ThreadSanitizer
# (`make sanitize` builds it and calls this after the AddressSanitizer run).
#
# The runtime is preloaded into the (uninstrumented) interpreter, and
# PYTHONPATH puts the instrumented module before the installed one. Only the
# module's own code is instrumented, so reports are about its accesses; the
# interpreter lock and the module's locks are seen through the runtime's
# pthread interceptors. tsan.supp lists what is known not to be a fault of the
# module, each entry with its reason. Any report fails the run.
#
# usage: tsan.sh PYTHON CXX TSAN_MODULE_DIR
set -u
PY=$1
CXX=$2
MODULE_DIR=$(cd "$3" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(cd "$HERE/.." && pwd)
REPORTS=$MODULE_DIR/reports

rm -rf "$REPORTS" && mkdir -p "$REPORTS"
LD_PRELOAD="$($CXX -print-file-name=libtsan.so)"
export LD_PRELOAD
export TSAN_OPTIONS="suppressions=$HERE/tsan.supp:log_path=$REPORTS/tsan:exitcode=66:second_deadlock_stack=1"
export PYTHONPATH="$MODULE_DIR${PYTHONPATH:+:$PYTHONPATH}"

"$PY" -c "import divudezid_udi as m, os; assert os.path.dirname(m._core.__file__) == '$MODULE_DIR/divudezid_udi', m._core.__file__" || exit 1
"$PY" -m pytest -p no:cacheprovider -q "$TESTS/test_threads.py" "$TESTS/test_decode_into.py"
status=$?
if [ -n "$(ls -A "$REPORTS")" ]; then
  cat "$REPORTS"/*
  echo "ThreadSanitizer reports: $REPORTS" >&2
  exit 1
fi
exit $status

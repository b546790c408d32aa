#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the fault-injection sweeps of tests/faults/ (the converter and the
# thumbnailer) and says, for each case, how many runs of the program it took
# (one fault each; the last run of a sweep is the one the fault missed) and
# whether every run kept the promise.
#
# Usage: scripts/measure-faults.sh BUILD_DIR
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/measure-faults.sh BUILD_DIR" >&2; exit 2; }
tests="$1/tests/faults/converter_fault_tests"
xml=$(mktemp)
trap 'rm -f "$xml"' EXIT
status=0
"$tests" --gtest_filter='Calls/*' --gtest_output="xml:$xml" >/dev/null || status=$?
python3 - "$xml" <<'PY'
import sys, xml.etree.ElementTree as ET
total_runs = cases = failed = 0
for case in ET.parse(sys.argv[1]).iter('testcase'):
    runs = 1  # the cases of every other call: one run
    for prop in case.iter('property'):
        if prop.get('name') == 'runs':
            runs = int(prop.get('value'))
    bad = case.find('failure') is not None
    cases += 1
    total_runs += runs
    failed += bad
    print('%-32s %5d runs  %s' % (case.get('name'), runs, 'FAILED' if bad else 'kept'))
print('%d cases, %d runs, %d cases failed' % (cases, total_runs, failed))
PY
exit $status

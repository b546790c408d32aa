#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the fault-injection sweeps of tests/faults/ (the converter, also with
# one shared palette, the thumbnailer and the viewer) and says, for each
# case, how many runs of the program it took (one fault each; the last run of
# a sweep is the one the fault missed), in how many the fault fired, and
# whether every run kept the promise.
#
# Usage: scripts/measure-faults.sh BUILD_DIR
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/measure-faults.sh BUILD_DIR" >&2; exit 2; }
faults="$1/tests/faults"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
"$faults/converter_fault_tests" --gtest_filter='Calls/*:SharedCalls/*' \
  --gtest_output="xml:$tmp/converter.xml" >/dev/null || status=$?
"$faults/viewer_fault_tests" --gtest_output="xml:$tmp/viewer.xml" >/dev/null || status=$?
python3 - "$tmp/converter.xml" "$tmp/viewer.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
total_runs = total_fired = cases = failed = 0
for path in sys.argv[1:]:
    for case in ET.parse(path).iter('testcase'):
        props = {p.get('name'): int(p.get('value')) for p in case.iter('property')}
        # A sweep ends with the run its fault missed; the cases of every
        # other call are one run, in which the fault fires.
        runs = props.get('runs', 1)
        fired = props.get('fired', runs - 1 if 'runs' in props else 1)
        bad = case.find('failure') is not None
        cases += 1
        total_runs += runs
        total_fired += fired
        failed += bad
        name = case.get('classname').split('/')[-1] + '/' + case.get('name').split('/')[-1]
        print('%-44s %5d runs %5d fired  %s' % (name, runs, fired, 'FAILED' if bad else 'kept'))
print('%d cases, %d runs, %d faults fired, %d cases failed' % (cases, total_runs, total_fired, failed))
PY
exit $status

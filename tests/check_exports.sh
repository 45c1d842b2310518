#!/bin/sh
# Lists the dynamic symbols the module defines and compares them with the
# operations it must export, and nothing else.
set -eu
module=$1
expected="fltGetDimension fltInfo"
actual=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $actual"

#!/bin/sh
# The module's dynamic symbols must be exactly the operations Jbg2.h
# declares for export, all named flt*.
set -eu
module=$1
header=$2
expected=$(sed -n 's/^JBG2_EXPORT [a-z0-9_]* \(flt[A-Za-z]*\)(.*/\1/p' "$header" | sort | tr '\n' ' ' | sed 's/ $//')
actual=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
echo "exported: $actual"
if [ "$actual" != "$expected" ]; then
  echo "expected: $expected"
  exit 1
fi
case " $actual" in *" "[!f]*|*" "f[!l]*) echo "a symbol outside flt*"; exit 1 ;; esac
# The module takes nothing from the C++ runtime: loading and binding
# libstdc++ would cost every load more than decoding a small page.
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "needed: $needed"
# (Sanitizer builds bring runtimes of their own, which may need it.)
case " $needed" in
  *libasan*|*libubsan*|*libtsan*) ;;
  *libstdc++*) echo "the module needs libstdc++"; exit 1 ;;
esac

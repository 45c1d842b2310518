#!/bin/sh
# Installs the Debian packages a job needs. As root, missing packages are
# installed with apt-get; otherwise the exact command is printed and the
# script fails. Usage: tools/install-deps.sh GROUP...
#   build  compiler, CMake, GoogleTest, the PNG, TIFF and PDF (libqpdf)
#          libraries, and the tools the tests call (PDF readers, jbig2dec,
#          pkg-config and groff for the installed tree, Node.js and npm for
#          the viewer tests: Debian's nodejs and npm unless node and npm are
#          there already, as another build of Node.js that brings its own
#          npm)
#   fuzz   clang with libFuzzer and the sanitizer runtimes
#   bench  Google Benchmark, hyperfine, valgrind and the page renderers
set -eu

packages_for() {
  case "$1" in
    build) echo "cmake make g++ g++-multilib binutils libgtest-dev jbig2dec jbigkit-bin jbigkit-testdata libpng-dev libtiff-dev libqpdf-dev zlib1g-dev poppler-utils mupdf-tools qpdf netpbm pkgconf groff-base" ;;
    fuzz) echo "clang libclang-rt-14-dev" ;;
    bench) echo "libbenchmark-dev hyperfine valgrind ghostscript groff time" ;;
    *) echo "install-deps: unknown group '$1'" >&2; exit 2 ;;
  esac
}

wanted=""
for group in "$@"; do wanted="$wanted $(packages_for "$group")"; done
case " $* " in
  *" build "*)
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
      wanted="$wanted nodejs npm"
    fi ;;
esac

missing=""
for package in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends $missing; then
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi

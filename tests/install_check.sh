#!/bin/sh
# What make install puts in place works where it lands: staged under
# DESTDIR the tree is complete and jbg2.pc names the real prefix; installed
# into a prefix of its own, the program finds its module, and a client
# built with pkg-config links the kernel, loads the module and reads a file.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The installed files are linked again with their install paths first.
cmake --build "$build" --target preinstall > /dev/null
DESTDIR=$tmp/stage cmake --install "$build" --prefix /opt/jbg2 > /dev/null
for file in bin/jbg2 lib/jbg2/libjbg2flt.so lib/jbg2/libjbg2images.so lib/jbg2/libjbg2pdf.so \
            lib/jbg2/libqkernel.so include/jbg2/ToolkitRecords.h \
            include/jbg2/FilterResults.h include/jbg2/DocumentRecords.h include/jbg2/FilterOperations.h \
            include/jbg2/Format.h \
            include/jbg2/Kernel.h include/jbg2/KernelControl.h lib/pkgconfig/jbg2.pc \
            share/man/man1/jbg2.1; do
  [ -f "$tmp/stage/opt/jbg2/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
grep -qx 'prefix=/opt/jbg2' "$tmp/stage/opt/jbg2/lib/pkgconfig/jbg2.pc" ||
  { echo "jbg2.pc does not name the prefix" >&2; exit 1; }
warnings=$(groff -man -Tutf8 -ww -z "$tmp/stage/opt/jbg2/share/man/man1/jbg2.1" 2>&1)
[ -z "$warnings" ] || { echo "the manual page: $warnings" >&2; exit 1; }

root=$tmp/root
cmake --install "$build" --prefix "$root" > /dev/null
"$root/bin/jbg2" encode "$src/samples/page.pbm" "$tmp/page.jb2"
"$root/bin/jbg2" decode "$tmp/page.jb2" "$tmp/page.png"
"$root/bin/jbg2" compare "$src/samples/page.pbm" "$tmp/page.png" > /dev/null

export PKG_CONFIG_PATH="$root/lib/pkgconfig"
cat > "$tmp/client.cpp" <<'CLIENT'
#include <FilterOperations.h>
#include <Format.h>
#include <Kernel.h>

#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    void* module = dlopen(MODULE, RTLD_NOW);
    if (module == nullptr || argc != 2) return 2;
    FltInfoFn info = (FltInfoFn)dlsym(module, "fltInfo");
    int32_t file = KernelFileOpen(argv[1], KERNEL_OPEN_READ, KERNEL_MODE_READ);
    FileInfo record{};
    InfoRequest request{};
    request.fileHandle = file;
    request.fileInfo = &record;
    int32_t result = info(&request);
    KernelFileClose(file);
    if (result != FR_SUCCESS || kFileHeaderSize != 13) return 1;
    printf("%d %ux%u %u dpi\n", result, record.width, record.height, record.xResolution);
    return 0;
}
CLIENT
# shellcheck disable=SC2046 # the flags are separate words
c++ $(pkg-config --cflags jbg2) -DMODULE="\"$(pkg-config --variable=module jbg2)\"" \
  "$tmp/client.cpp" -o "$tmp/client" $(pkg-config --libs jbg2)
said=$("$tmp/client" "$tmp/page.jb2")
[ "$said" = "1 1198x833 300 dpi" ] || { echo "the client read: $said" >&2; exit 1; }

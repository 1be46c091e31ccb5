#!/bin/sh
# Cross-builds the libraries the Windows agent links and Debian has no mingw
# builds of: ICU (its common library, which holds everything the agent calls,
# and a data library cut down to what the agent reads) and libjpeg-turbo (TurboJPEG and libjpeg, without SIMD: no nasm),
# both static, from Debian's own sources. Once: a finished cache is reused.
#   tools/windows-deps.sh DEPS_DIR [JOBS]
# DEPS_DIR ends up holding include/ and lib/; its work/ folder (sources and
# the native ICU build) is removed when done.
set -eu

deps=$(realpath -m "${1:?usage: windows-deps.sh DEPS_DIR [JOBS]}")
jobs=${2:-4}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
triplet=x86_64-w64-mingw32
# What the cache holds; a change here rebuilds it.
recipe=icu72-common-brkitr.jpegturbo2.static.1
stamp="$deps/.built-$recipe"

[ -e "$stamp" ] && exit 0
rm -rf "$deps"
work="$deps/work"
mkdir -p "$work"
start=$(date +%s)

# Debian's sources through a private apt configuration: deb-src entries made
# from the machine's own mirrors, lists and downloads kept under $work, the
# machine's apt state untouched.
fetch_sources() {
    apt="$work/apt"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        sed -n '/^Types:/s/.*/Types: deb-src/p; /^Types:/!p' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    if [ -e /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources.list"
    else
        : >"$apt/sources.list"
    fi
    set -- -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache::Archives="$apt/archives" \
        -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root -qq
    apt-get "$@" update
    (cd "$work" && apt-get "$@" source icu libjpeg-turbo >/dev/null)
}

# Compilers through ccache when there is one (repeated cache builds).
launcher=$(command -v ccache || true)
cc() { echo "${launcher:+$launcher }$1"; }

# ICU's data tools for this machine: Debian's own build of the same release
# (icu-devtools), rather than building ICU twice.
icu_tools=/usr/sbin
dpkg-query -W -f='${Version}' icu-devtools 2>/dev/null | grep -q '^72\.' || {
    echo "windows-deps: ICU 72's icupkg and genccode are missing (Debian package icu-devtools)" >&2; exit 1; }

# The agent reads only the character break rules (grapheme clusters); case
# mapping, NFC and character types are compiled into ICU's code. Everything
# else leaves the data package (30 MB down to a few kB), which becomes a
# static library exporting icudt72_dat.
build_icu_data() {
    dat="$icu_src/data/in/icudt72l.dat"
    keep='^(brkitr/(char\.brk|root\.res|res_index\.res|pool\.res)|uemoji\.icu|root\.res|res_index\.res|pool\.res)$'
    "$icu_tools/icupkg" -l "$dat" | grep -Ev "$keep" >"$work/icu-removed.txt"
    "$icu_tools/icupkg" --ignore-deps -r "$work/icu-removed.txt" "$dat" "$work/icudt72l.dat"
    "$icu_tools/genccode" -q -a gcc-mingw64 -e icudt72 --skip-dll-export -d "$work" "$work/icudt72l.dat"
    $triplet-gcc-posix -c -o "$work/icudt72l_dat.o" "$work/icudt72l_dat.S"
    $triplet-gcc-ar-posix rcs "$deps/lib/libsicudt.a" "$work/icudt72l_dat.o"
}

# ICU's configure wants a build for this machine when cross-building; only
# its generated makefile fragments are read, as only common is built.
build_icu_windows() {
    native="$work/icu-native"
    cross="$work/icu-windows"
    mkdir -p "$native" "$cross/lib" "$cross/bin"
    (cd "$native" && "$icu_src/configure" --disable-tests --disable-samples --disable-extras >/dev/null)
    make -s -C "$native" config/icucross.mk config/icucross.inc >/dev/null
    (cd "$cross" && CC=$(cc $triplet-gcc-posix) CXX=$(cc $triplet-g++-posix) \
        CPPFLAGS=-DU_STATIC_IMPLEMENTATION CFLAGS=-O2 CXXFLAGS=-O2 \
        "$icu_src/configure" --host=$triplet --with-cross-build="$native" --prefix="$deps" \
        --enable-static --disable-shared --with-data-packaging=static --disable-dyload \
        --disable-tools --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex \
        >/dev/null)
    make -s -C "$cross/common" -j"$jobs" >/dev/null
    mkdir -p "$deps/lib" "$deps/include/unicode"
    cp "$cross/lib/libsicuuc.a" "$deps/lib/"
    cp "$icu_src"/common/unicode/*.h "$deps/include/unicode/"
}

# libjpeg-turbo's two static libraries (TurboJPEG for the agent's encoder,
# libjpeg for the strip encoder); none of its programs.
build_jpeg() {
    jpeg_src=$(echo "$work"/libjpeg-turbo-2.*)
    out="$work/jpeg-windows"
    cmake -S "$jpeg_src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" \
        ${launcher:+-DCMAKE_C_COMPILER_LAUNCHER=$launcher} -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$deps" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_JAVA=OFF -DWITH_TURBOJPEG=ON \
        -DCMAKE_EXE_LINKER_FLAGS= >/dev/null
    cmake --build "$out" -j"$jobs" --target turbojpeg-static jpeg-static >/dev/null
    cp "$out/libturbojpeg.a" "$out/libjpeg.a" "$deps/lib/"
    cp "$jpeg_src/turbojpeg.h" "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" \
        "$out/jconfig.h" "$deps/include/"
}

fetch_sources
echo "windows-deps: sources in $(( $(date +%s) - start )) s"
icu_src=$(echo "$work"/icu-72.*/source)
[ -d "$icu_src" ] || { echo "windows-deps: Debian's ICU source is not ICU 72" >&2; exit 1; }
build_icu_windows
build_icu_data
echo "windows-deps: ICU in $(( $(date +%s) - start )) s"
build_jpeg
echo "windows-deps: libjpeg-turbo in $(( $(date +%s) - start )) s"
# nlohmann/json is header-only: the system's headers, in a folder of their
# own (adding /usr/include would put glibc's headers before mingw's).
ln -s /usr/include/nlohmann "$deps/include/nlohmann"
rm -rf "$work"
touch "$stamp"

#!/usr/bin/env bash
# Builds the cross toolchain for x86_64 Windows from Debian's registry alone: a static qtbase
# for win32-g++ and static curl (on OpenSSL), expat, libzip, PCRE2 and GoogleTest from Debian's source
# packages with Debian's patches, plus the header-only nlohmann-json, dtl and cpp-httplib.
#
# The result goes into $ZELVO_WIN_CACHE (default /var/cache/zelvowiki/windows), folder "toolchain",
# with a key file: a hash of this script and of the source versions. When the key matches, nothing
# is done. A build runs in a scratch folder and is moved into place only when complete, so a
# broken or interrupted run never leaves a half toolchain behind.
# Usage: tools/windows/toolchain.sh [--force]      (needs root for its packages, like install_deps.sh)
# Environment: ZELVO_WIN_CACHE, ZELVO_WIN_JOBS (make/ninja jobs, default 8)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${ZELVO_WIN_CACHE:-/var/cache/zelvowiki/windows}
jobs=${ZELVO_WIN_JOBS:-8}
force=0
[ "${1:-}" = "--force" ] && force=1
final=$cache/toolchain

t_all=$SECONDS
t_step=$SECONDS
step() { # name of the next step, "" at the end
  local took=$((SECONDS - t_step))
  [ -n "${step_name:-}" ] && echo "toolchain: [$step_name] took $((took / 60)) min $((took % 60)) s"
  t_step=$SECONDS
  step_name=$1
  [ -n "$1" ] && echo "toolchain: $1"
  return 0
}
die() { echo "toolchain: $*" >&2; exit 1; }

step "packages"
bash "$root/tools/install_deps.sh" "$root/tools/windows/packages.txt"

# A private apt folder that knows Debian's source packages, so the machine's own apt state is untouched.
step "source package lists"
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
sed -e 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/parts/debian.sources"
APT=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
apt-get "${APT[@]}" -qq update || die "apt-get update of the source lists failed"

src_pkgs=(qtbase-opensource-src openssl curl expat libzip pcre2 googletest cpp-httplib)
bin_pkgs=(nlohmann-json3-dev libdtl-dev)
versions() { # every version of a source package the lists know, newest first
  apt-cache "${APT[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru
}
key_text=$(sha256sum "$0" | cut -d' ' -f1)
for p in "${src_pkgs[@]}"; do
  v=$(versions "$p" | head -n1)
  [ -n "$v" ] || die "no source package $p in Debian's lists"
  key_text+=" $p=$v"
done
for p in "${bin_pkgs[@]}"; do
  v=$(apt-cache "${APT[@]}" policy "$p" | sed -n 's/^  Candidate: //p')
  [ -n "$v" ] && [ "$v" != "(none)" ] || die "no package $p in Debian's lists"
  key_text+=" $p=$v"
done
key=$(printf '%s\n' "$key_text" | sha256sum | cut -d' ' -f1)
if [ $force -eq 0 ] && [ -f "$final/KEY" ] && [ "$(cat "$final/KEY")" = "$key" ]; then
  step ""
  echo "toolchain: $final is up to date (key $key)"
  exit 0
fi
echo "toolchain: building into $final (key $key)"

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage          # DESTDIR: files land in $stage$final
prefix=$final/prefix
qt=$final/qt5-static
mkdir -p "$work/src" "$stage$prefix/include" "$stage$prefix/lib"

step "sources"
cd "$work/src"
built="built from Debian's source packages:"
for p in "${src_pkgs[@]}"; do
  got=0
  # The newest revision of a security update may be missing on the mirror: take the one before.
  for v in $(versions "$p" | head -n3); do
    if apt-get "${APT[@]}" -qq source --download-only "$p=$v" >"$work/src/$p.log" 2>&1; then
      got=1
      built+=" $p=$v"
      [ "$v" = "$(versions "$p" | head -n1)" ] || echo "toolchain: $p: newest revision not on the mirror, using $v"
      break
    fi
    rm -f "${p}"_*.dsc
  done
  [ $got -eq 1 ] || { cat "$work/src/$p.log" >&2; die "download of the source package $p failed"; }
done
for p in "${bin_pkgs[@]}"; do
  apt-get "${APT[@]}" -qq download "$p" >"$work/src/$p.log" 2>&1 || { cat "$work/src/$p.log" >&2; die "download of $p failed"; }
done
for dsc in *.dsc; do
  dpkg-source --no-check -x "$dsc" >/dev/null || die "unpacking $dsc failed"
done
srcdir() { find "$work/src" -maxdepth 1 -type d -name "$1-*" | head -n1; }
for deb in *.deb; do dpkg-deb -x "$deb" "$work/src/debs"; done
cp -r "$work/src/debs/usr/include/." "$stage$prefix/include/"
cp -r "$work/src/debs/usr/share/cmake" "$stage$prefix/lib/" 2>/dev/null || true
mkdir -p "$stage$prefix/lib/cmake" "$stage$prefix/share"
[ -d "$work/src/debs/usr/share/pkgconfig" ] && cp -r "$work/src/debs/usr/share/pkgconfig" "$stage$prefix/share/"
# cpp-httplib as its single header (Debian's binary package ships it compiled)
httplib=$(srcdir cpp-httplib)
cp "$httplib/httplib.h" "$stage$prefix/include/"
httplib_version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$httplib/httplib.h")
mkdir -p "$stage$prefix/lib/pkgconfig"
cat >"$stage$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
Name: cpp-httplib
Description: header-only HTTP library
Version: $httplib_version
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT
Libs: -L\${prefix}/lib -lssl -lcrypto -lws2_32 -lcrypt32
PC

# The CMake toolchain file and the mingw prefix search: only the mingw runtime, our prefix and Qt.
cat >"$stage$final/toolchain-mingw64.cmake" <<'TC'
# CMake toolchain: Debian's mingw-w64 (posix threads) -> Windows x86_64, fully static executables.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_tc x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tc}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tc}-g++-posix)
set(CMAKE_RC_COMPILER ${_tc}-windres)
set(CMAKE_AR /usr/bin/${_tc}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_tc}-gcc-ranlib-posix CACHE FILEPATH "")
get_filename_component(ZELVO_WIN_TOOLCHAIN "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(ZELVO_WIN_PREFIX ${ZELVO_WIN_TOOLCHAIN}/prefix)
set(ZELVO_WIN_QT ${ZELVO_WIN_TOOLCHAIN}/qt5-static)
set(CMAKE_FIND_ROOT_PATH /usr/${_tc} ${ZELVO_WIN_PREFIX} ${ZELVO_WIN_QT})
set(CMAKE_PREFIX_PATH ${ZELVO_WIN_PREFIX} ${ZELVO_WIN_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ZELVO_WIN_PREFIX}/lib/pkgconfig:${ZELVO_WIN_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_ROOT_DIR ${ZELVO_WIN_PREFIX})
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
set(CURL_STATICLIB ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
TC
tcfile=$stage$final/toolchain-mingw64.cmake
# While building, the toolchain file must find the libraries in the stage.
cat >"$work/toolchain-stage.cmake" <<TC
include($tcfile)
set(ZELVO_WIN_PREFIX $stage$prefix)
set(ZELVO_WIN_QT $stage$qt)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 \${ZELVO_WIN_PREFIX})
set(CMAKE_PREFIX_PATH \${ZELVO_WIN_PREFIX})
set(OPENSSL_ROOT_DIR \${ZELVO_WIN_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} "\${ZELVO_WIN_PREFIX}/lib/pkgconfig")
TC
cp /usr/x86_64-w64-mingw32/lib/libz.a "$stage$prefix/lib/"
cp /usr/x86_64-w64-mingw32/include/zlib.h /usr/x86_64-w64-mingw32/include/zconf.h "$stage$prefix/include/"

cmake_lib() { # name, source dir, extra args...
  local name=$1 dir=$2; shift 2
  cmake -S "$dir" -B "$work/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain-stage.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage$prefix" "$@" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/build/$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/build/$name" >>"$work/$name.log" 2>&1 ||
    { tail -n 60 "$work/$name.log" >&2; die "building $name failed"; }
}

step "openssl"
ossl=$(srcdir openssl)
(cd "$ossl" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests no-module \
  --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >"$work/openssl.log" 2>&1 &&
  make -j "$jobs" build_sw >>"$work/openssl.log" 2>&1 &&
  make DESTDIR="$stage" install_dev >>"$work/openssl.log" 2>&1) ||
  { tail -n 60 "$work/openssl.log" >&2; die "building openssl failed"; }
# pkg-config and CMake look in the stage while building
sed -i "s|^prefix=.*|prefix=$stage$prefix|" "$stage$prefix"/lib/pkgconfig/{libssl,libcrypto,openssl}.pc

step "curl"
curl_src=$(srcdir curl)
# Debian's last two patches rename the library for its NSS and GnuTLS flavours: take them back.
for p in $(tail -n 2 "$curl_src/debian/patches/series" | tac); do
  patch -d "$curl_src" -p1 -R -s <"$curl_src/debian/patches/$p" || die "reverting curl's $p failed"
done
cmake_lib curl "$curl_src" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
  -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON \
  -DOPENSSL_ROOT_DIR="$stage$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DZLIB_LIBRARY="$stage$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage$prefix/include" \
  -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=ON -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF

step "expat"
expat_src=$(srcdir expat)/expat
# One of Debian's patches tests XML_DTD == 1, which the CMake template defines without a value.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat_config.h.cmake"
cmake_lib expat "$expat_src" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF

step "libzip"
cmake_lib libzip "$(srcdir libzip)" -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DZLIB_LIBRARY="$stage$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage$prefix/include"
# a static libzip needs its private libraries on the link line
sed -i 's|^Libs: .*|Libs: -L${libdir} -lzip -ladvapi32 -lbcrypt -lz|' "$stage$prefix/lib/pkgconfig/libzip.pc"

step "pcre2"
# The replace rules' regular expressions (static: the library's .pc adds -DPCRE2_STATIC).
cmake_lib pcre2 "$(srcdir pcre2)" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON \
  -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=ON \
  -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF

step "googletest"
cmake_lib googletest "$(srcdir googletest)" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
  -Dgtest_disable_pthreads=OFF

step "qtbase configure"
qt_src=$(srcdir qtbase-opensource-src)
mkdir -p "$work/build/qt"
(cd "$work/build/qt" && "$qt_src/configure" -prefix "$qt" \
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
  -static -static-runtime -release -opensource -confirm-license \
  -nomake examples -nomake tests \
  -no-opengl -no-direct2d -no-dbus -no-icu -no-openssl \
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz \
  -no-feature-tabletevent -no-feature-sql -silent >"$work/qt-configure.log" 2>&1) ||
  { tail -n 60 "$work/qt-configure.log" >&2; die "configuring qtbase failed"; }
step "qtbase make -j $jobs"
make -C "$work/build/qt" -j "$jobs" >"$work/qt-make.log" 2>&1 || { tail -n 60 "$work/qt-make.log" >&2; die "building qtbase failed"; }
step "qtbase install"
make -C "$work/build/qt" INSTALL_ROOT="$stage" install >"$work/qt-install.log" 2>&1 ||
  { tail -n 60 "$work/qt-install.log" >&2; die "installing qtbase failed"; }

step "finish"
# Back to the final prefix in every file that names the stage.
grep -rlI --null "$stage" "$stage$final" | xargs -0r sed -i "s|$stage||g"
# Chinese Windows under wine: LC_ALL=zh_CN.UTF-8 gives code page 936 once the locale exists.
mkdir -p "$stage$final/locale"
localedef -i zh_CN -f UTF-8 "$stage$final/locale/zh_CN.UTF-8" || die "localedef zh_CN.UTF-8 failed"
printf '%s\nkey: %s\n' "$built" "$key_text" >"$stage$final/VERSIONS"
printf '%s\n' "$key" >"$stage$final/KEY"
rm -rf "$final.old"
[ -d "$final" ] && mv "$final" "$final.old"
mv "$stage$final" "$final"
rm -rf "$final.old"
step ""
echo "toolchain: done in $(((SECONDS - t_all) / 60)) min $(((SECONDS - t_all) % 60)) s, $(du -sh "$final" | cut -f1) in $final"

#!/usr/bin/env bash
# Builds the packages into build/packages/:
#   blockupload_VERSION_amd64.deb         the program, its desktop entry, icons, metainfo, man page
#   blockupload-server_VERSION_amd64.deb  the server, its man page and systemd unit
#   blockupload-VERSION-windows-x86_64.zip  the Windows program, once CMakePresets.json has the
#                                         windows preset
# The .deb files come from CPack in the package preset's tree (cmake/Packaging.cmake); VERSION is
# the one of project(VERSION ...) in CMakeLists.txt.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build packages
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ "$jobs" -gt 8 ]; then jobs=8; fi

# Every member of the three archives carries the time of the changelog's top entry, and so do
# the compilers' __DATE__ and CPack's archive headers (both read SOURCE_DATE_EPOCH): two builds of
# one checkout give the same bytes. The Windows exe is linked without a link time
# (CMakeLists.txt).
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog --file packaging/debian/changelog --show-field Timestamp)
export SOURCE_DATE_EPOCH

# Debian's hardening flags, as a package built by Debian gets them; -ffile-prefix-map (run from
# the checkout) writes its paths as ".", so no path of the build machine stays in the binaries.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

echo "=== packages: build the package tree"
cmake --preset package -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build --preset package -j "$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
rm -rf build/packages
mkdir -p build/packages
(cd build/package && cpack -G DEB)

if cmake --list-presets=configure | grep -q '^ *"windows"'; then
  echo "=== packages: build the Windows program"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  staging=$(mktemp -d)
  trap 'rm -rf "$staging"' EXIT
  folder=blockupload-$version-windows-x86_64
  mkdir "$staging/$folder"
  # build/windows/blockupload.exe, or wherever in the tree the Windows build puts it.
  exe=build/windows/blockupload.exe
  [ -f "$exe" ] || exe=$(find build/windows -name blockupload.exe -type f -print -quit)
  if [ -z "$exe" ]; then
    echo "package.sh: the windows preset built no blockupload.exe" >&2
    exit 1
  fi
  # A Windows user's README (Chinese and English, CRLF, UTF-8 with a byte order mark for Notepad),
  # not the developers' one.
  cp "$exe" packaging/windows/README.txt LICENSE "$staging/$folder/"
  # The same zip from the same files: fixed modes and times (zip keeps local times, so in UTC),
  # no extra attributes, the members in a fixed order.
  chmod 0755 "$staging/$folder" "$staging/$folder/blockupload.exe"
  chmod 0644 "$staging/$folder/README.txt" "$staging/$folder/LICENSE"
  touch -d "@$SOURCE_DATE_EPOCH" "$staging/$folder" "$staging/$folder"/*
  (cd "$staging" && TZ=UTC zip -q -X "$OLDPWD/build/packages/$folder.zip" "$folder/" \
    "$folder/blockupload.exe" "$folder/README.txt" "$folder/LICENSE")
else
  echo "package.sh: CMakePresets.json has no windows preset yet: no Windows zip"
fi
ls -l build/packages

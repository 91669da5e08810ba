#!/usr/bin/env bash
# Builds the Debian package in a Release tree of its own: Debian's hardening flags, one date for
# every timestamp (the last commit's), build paths mapped away, the debug symbols split into a
# -dbgsym package; then check-deb.sh (lintian among its checks).
#   make-package.sh BUILD_DIR [JOBS]
set -euo pipefail
# As dpkg-buildpackage does: folders and files made on the way are 0755 and 0644 whatever the
# caller's umask.
umask 022
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
jobs=${2:-$(nproc)}
cd "$src"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null ||
                      dpkg-parsechangelog -l packaging/debian/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH

# What dpkg-buildflags gives a package of the archive: fortify, stack protector, format checks,
# relro and now (gcc builds PIE by default); -ffile-prefix-map takes the working folder, the
# source tree, out of the binaries and their debug information. The build tree's RPATH is
# relative ($ORIGIN/...): the install rewrites it in place, and an absolute one would leave the
# binaries' string table as long as the path of the folder they were built in.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCORVANE_BENCH=OFF -DCMAKE_BUILD_RPATH_USE_ORIGIN=ON \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target installed_programs
rm -f "$build"/corvane_*.deb "$build"/corvane-dbgsym_*.ddeb
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log"; exit 1; }

# CPack's archives carry the times the files were built or checked out at. Both packages are
# packed again by dpkg-deb (sorted members, SOURCE_DATE_EPOCH on the ar members) with every
# file dated SOURCE_DATE_EPOCH, and made what the archive's tools make:
# - CPack's strip keeps the compiler's .comment section, which dh_strip drops (the build ids,
#   and so the debug package, stay);
# - the debug package's md5sums name CPack's build folder: written anew for both packages;
# - the debug package's files are data (0644) and its documentation is the main package's (a
#   link, as dh_strip makes it; the debug package depends on that exact version).
for f in "$build"/corvane_*.deb "$build"/corvane-dbgsym_*.ddeb; do
  tree=$build/repack
  rm -rf "$tree"
  dpkg-deb -R "$f" "$tree"
  if [[ $f == *.deb ]]; then
    find "$tree" -path "$tree/DEBIAN" -prune -o -type f -print | while read -r file; do
      if head -c 4 "$file" | cmp -s - <(printf '\177ELF'); then objcopy --remove-section=.comment "$file"; fi
    done
  else
    find "$tree/usr/lib/debug" -type f -exec chmod 0644 {} +
    mkdir -p "$tree/usr/share/doc"
    ln -s corvane "$tree/usr/share/doc/corvane-dbgsym"
  fi
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
                 xargs -0 md5sum >DEBIAN/md5sums)
  find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$f" >/dev/null
  rm -rf "$tree"
done

bash packaging/check-deb.sh "$build"/corvane_*.deb

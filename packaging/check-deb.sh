#!/usr/bin/env bash
# Checks a built corvane .deb: lintian (no error, no warning), its control fields (dpkg-deb
# --info), its files (--contents), and, unpacked, that its programs are stripped release builds
# with hardening whose debug symbols are in the corvane-dbgsym package beside it, find their
# libraries inside the package and report the package's version; then asks apt whether it
# would install.
#   check-deb.sh FILE.deb
set -uo pipefail
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "check-deb: give exactly one .deb (found: $*)" >&2
  exit 2
fi
deb=$(realpath "$1")
work=$(mktemp -d /tmp/corvane-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# lintian as the archive runs it, every tag shown (informational ones too). An error or a
# warning fails; each informational tag that stays is explained in packaging/README.md.
# The debug package beside it too.
version=$(dpkg-deb --field "$deb" Version)
arch=$(dpkg --print-architecture)
ddeb=$(dirname "$deb")/corvane-dbgsym_${version}_$arch.ddeb
for package in "$deb" "$ddeb"; do
  [ -f "$package" ] || { fail "no $(basename "$package")"; continue; }
  echo "lintian $(basename "$package"):"
  lintian --display-info --pedantic "$package" >"$work/lintian" 2>&1
  grep -v "running with root privileges" "$work/lintian" | sed 's/^/  /'
  grep -q "^[EW]: " "$work/lintian" && fail "lintian reports errors or warnings on $(basename "$package")"
done

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = corvane ] || fail "Package is '$(field Package)'"
[ "$(basename "$deb")" = "corvane_${version}_$arch.deb" ] || fail "file name $(basename "$deb") for version $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
field Maintainer | grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+>$' || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description without a long text: $description"
synopsis=$(head -1 <<<"$description")
[ "$(sed -n '2s/^ //p' <<<"$description" | tr A-Z a-z)" != "$(tr A-Z a-z <<<"$synopsis")" ] ||
  fail "the long description repeats the synopsis"
depends=$(field Depends)
depends_names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
for d in libc6 libstdc++6 libjpeg62-turbo libpng16-16 libfreetype6 libfontconfig1 libx11-6 \
         libxtst6 libxi6 fonts-dejavu-core; do
  grep -qxF "$d" <<<"$depends_names" || fail "Depends lacks $d: $depends"
done
grep -Eq "asan|ubsan|tsan" <<<"$depends" && fail "Depends names a sanitizer runtime: $depends"

# The files: programs, the private libraries, menu and autostart entries, icons.
dpkg-deb --contents "$deb" >"$work/contents"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo "$arch-linux-gnu")
wanted=(./usr/bin/corvane ./usr/bin/projectorctl ./usr/bin/picture-tool ./usr/bin/usbvcom-host
        ./usr/bin/corvane-projector-sim
        "./usr/lib/$multiarch/corvane/libquillhaven.so" "./usr/lib/$multiarch/corvane/libjpeg2bmp.so"
        "./usr/lib/$multiarch/corvane/libcorvane-win32.so" "./usr/lib/$multiarch/corvane/libcorvane-ui.so"
        "./usr/lib/$multiarch/corvane/libcorvane-ui-png.so" "./usr/lib/$multiarch/corvane/libcorvane-ui-x11.so"
        ./usr/share/applications/corvane.desktop ./usr/share/corvane/autostart/corvane.desktop)
for s in 16 22 24 32 48 64 128 256; do wanted+=("./usr/share/icons/hicolor/${s}x$s/apps/corvane.png"); done
# Manual pages, completion, the software centre's entry, changelog and copyright.
for p in corvane projectorctl picture-tool usbvcom-host corvane-projector-sim; do
  wanted+=("./usr/share/man/man1/$p.1.gz")
done
wanted+=(./usr/share/bash-completion/completions/projectorctl
         ./usr/share/bash-completion/completions/picture-tool
         ./usr/share/metainfo/example.c_seed_b37dab35.corvane.metainfo.xml
         ./usr/share/doc/corvane/changelog.gz ./usr/share/doc/corvane/copyright)
for f in "${wanted[@]}"; do
  line=$(awk -v f="$f" '$6 == f' "$work/contents")
  if [ -z "$line" ]; then fail "missing $f"; continue; fi
  owner=$(awk '{print $2}' <<<"$line")
  [ "$owner" = root/root ] || fail "$f owned by $owner"
  case $f in ./usr/bin/*) [[ $line == -rwxr-xr-x* ]] || fail "$f is not 0755: $line" ;; esac
done
extra=$(awk '$1 !~ /^d/ {print $6}' "$work/contents" | grep -vxF -f <(printf '%s\n' "${wanted[@]}"))
[ -z "$extra" ] || fail "files nobody asked for: $extra"

# Unpacked: release builds (no sanitizer runtime), the libraries found in the package's own
# tree, and every program reporting the package's version.
dpkg-deb -x "$deb" "$work/root"
for p in corvane projectorctl picture-tool usbvcom-host corvane-projector-sim; do
  exe=$work/root/usr/bin/$p
  readelf -d "$exe" | grep -Eq "NEEDED.*lib(a|ub|t)san" && fail "$p is a sanitizer build"
  resolved=$(env -u LD_LIBRARY_PATH ldd "$exe" 2>&1)
  grep -q "not found" <<<"$resolved" && fail "$p: $(grep "not found" <<<"$resolved")"
  while read -r lib where; do
    case $(realpath "$where") in "$work/root/"*) ;; *) fail "$p takes $lib from $where" ;; esac
  done < <(sed -n 's/^[[:space:]]*\(lib\(quillhaven\|jpeg2bmp\|corvane-[a-z0-9-]*\)\.so\) => \([^ ]*\) .*/\1 \3/p' <<<"$resolved")
  out=$(env -u LD_LIBRARY_PATH "$exe" --version 2>&1)
  [ "$out" = "$p (Corvane) $version" ] || fail "$p --version says '$out'"
done

# Stripped, hardened, and their debug symbols in the -dbgsym package (found by build id).
[ -f "$ddeb" ] && dpkg-deb -x "$ddeb" "$work/dbgsym"
# grep reads all of it: with pipefail, readelf cut short by a pipe closed early would count as
# a failure.
while read -r elf; do
  name=${elf#"$work/root"}
  grep -Eq " \.(debug_info|symtab|comment) " <<<"$(readelf -SW "$elf")" && fail "$name is not stripped"
  grep -q "BIND_NOW\|FLAGS.*NOW" <<<"$(readelf -d "$elf")" || fail "$name is not linked with -z now"
  grep -q "GNU_RELRO" <<<"$(readelf -lW "$elf")" || fail "$name has no RELRO segment"
  id=$(readelf -n "$elf" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -s "$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "$name: no debug symbols for build id '$id' in $(basename "$ddeb")"
done < <(find "$work/root" -type f \( -path "*/bin/*" -o -name "*.so*" \))
for p in corvane projectorctl picture-tool usbvcom-host corvane-projector-sim; do
  exe=$work/root/usr/bin/$p
  grep -q "DYN (Position-Independent Executable" <<<"$(readelf -h "$exe")" ||
    fail "$p is not a position-independent executable"
  grep -q "__stack_chk_fail" <<<"$(readelf -W --dyn-syms "$exe")" || fail "$p has no stack protector"
done
grep -q "__[a-z]*_chk@" <<<"$(readelf -W --dyn-syms "$work/root/usr/bin/projectorctl")" ||
  fail "projectorctl calls no fortified function"

# apt resolves its dependencies (a dry run; the install itself needs root).
if command -v apt-get >/dev/null; then
  if ! apt-get install -s "$deb" >"$work/apt" 2>&1; then fail "apt-get install -s: $(tail -5 "$work/apt")"; fi
fi

if [ "$failures" -ne 0 ]; then
  echo "check-deb: $failures problems in $deb"
  exit 1
fi
echo
echo "Package: $deb"
dpkg-deb --field "$deb"
echo "Install it with:  sudo apt install $deb"

#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and runs the installed programs from there:
# every file in its place, --version and --help, the shared libraries found through the
# programs' own RPATH in the staging tree (never the build tree), the menu and autostart
# entries valid, the icons at their sizes, the manual pages, the bash completion and the
# AppStream entry, projectorctl and corvane against the installed simulated projector on a
# pseudo-terminal.
#   staging_install_test.sh BUILD VERSION BINDIR LIBDIR DATADIR WRITE_JPEG
set -uo pipefail
build=$1 version=$2 bindir=$3 libdir=$4 datadir=$5 write_jpeg=$6

work=$(mktemp -d /tmp/corvane-staging-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

stage=$work/stage
if ! DESTDIR=$stage cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL cmake --install"
  exit 1
fi
root=$stage/usr/local
# Nothing may come from the build folder's libraries or a caller's search path.
unset LD_LIBRARY_PATH DISPLAY WAYLAND_DISPLAY

programs=(corvane projectorctl picture-tool usbvcom-host corvane-projector-sim)
libraries=(libquillhaven.so libjpeg2bmp.so libcorvane-win32.so libcorvane-ui-png.so libcorvane-ui.so
           libcorvane-ui-x11.so)
sizes=(16 22 24 32 48 64 128 256)

# Every file in its place, and nothing else (tests, benchmarks, headers stay out).
expected=()
for p in "${programs[@]}"; do expected+=("$bindir/$p"); done
for l in "${libraries[@]}"; do expected+=("$libdir/$l"); done
expected+=("$datadir/applications/corvane.desktop" "$datadir/corvane/autostart/corvane.desktop")
for s in "${sizes[@]}"; do expected+=("$datadir/icons/hicolor/${s}x$s/apps/corvane.png"); done
for p in "${programs[@]}"; do expected+=("$datadir/man/man1/$p.1.gz"); done
completions=$datadir/bash-completion/completions
metainfo=$datadir/metainfo/example.c_seed_b37dab35.corvane.metainfo.xml
expected+=("$completions/projectorctl" "$completions/picture-tool" "$metainfo"
           "$datadir/doc/corvane/changelog.gz" "$datadir/doc/corvane/copyright")
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" = "$wanted" ]; then ok "installed files"; else
  fail "installed files differ (< wanted, > installed):"
  diff <(echo "$wanted") <(echo "$actual")
fi

# --version and --help on every program.
for p in "${programs[@]}"; do
  exe=$root/$bindir/$p
  out=$("$exe" --version 2>"$work/err"); status=$?
  if [ $status -eq 0 ] && [ "$out" = "$p (Corvane) $version" ]; then ok "$p --version"; else
    fail "$p --version: status $status, output '$out', stderr: $(head -c 400 "$work/err")"
  fi
  out=$("$exe" --help 2>"$work/err"); status=$?
  if [ $status -eq 0 ] && grep -q "^usage: $p" <<<"$out"; then ok "$p --help"; else
    fail "$p --help: status $status, output '$(head -c 200 <<<"$out")', stderr: $(head -c 400 "$work/err")"
  fi
done
out=$("$root/$bindir/corvane" --bogus 2>&1); status=$?
if [ $status -eq 2 ] && grep -q "unexpected argument --bogus" <<<"$out"; then ok "corvane refuses an unknown argument"
else fail "corvane --bogus: status $status, output '$out'"; fi

# The libraries: found through the programs' RPATH $ORIGIN/... inside the staging tree, never
# through a path into the build tree.
rel_lib=$(realpath -m --relative-to="/$bindir" "/$libdir")
for p in "${programs[@]}"; do
  exe=$root/$bindir/$p
  paths=$(readelf -d "$exe" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  if [ -n "$paths" ] && [ "$paths" != "\$ORIGIN/$rel_lib" ]; then fail "$p search path '$paths'"; fi
  resolved=$(ldd "$exe" 2>&1)
  if grep -q "not found" <<<"$resolved"; then fail "$p: a library is not found: $resolved"; continue; fi
  for l in "${libraries[@]}"; do
    where=$(sed -n "s/^[[:space:]]*$l => \(.*\) (0x.*/\1/p" <<<"$resolved")
    [ -n "$where" ] || continue
    if [ "$(realpath "$where")" = "$(realpath "$root/$libdir/$l")" ]; then ok "$p finds $l in the staging tree"
    else fail "$p takes $l from $where"; fi
  done
done
# The picture tools load the JPEG converter; corvane is checked above for whatever it loads.
for p in projectorctl picture-tool; do
  # grep reads all of it: with pipefail, ldd cut short by a pipe closed early would count as a failure
  grep -q "libjpeg2bmp.so => " <<<"$(ldd "$root/$bindir/$p")" || fail "$p does not load libjpeg2bmp.so"
done
# The libraries look for ours only beside themselves.
for l in "${libraries[@]}"; do
  paths=$(readelf -d "$root/$libdir/$l" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  [ -z "$paths" ] || [ "$paths" = "\$ORIGIN" ] || fail "$l carries a search path: $paths"
  grep -q "not found" <<<"$(ldd "$root/$libdir/$l" 2>&1)" && fail "$l: a library is not found"
done

# Any program loads the installed hook library: Python's ctypes, with nothing of ours on its
# search path, converts a key text and starts a playback. A sanitized build's library wants
# the sanitizer runtime loaded first.
if command -v python3 >/dev/null; then
  preload=
  if readelf -d "$root/$libdir/libquillhaven.so" | grep -q "NEEDED.*libasan"; then
    preload=$(${CC:-cc} -print-file-name=libasan.so)
  fi
  out=$(LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 CORVANE_BACKEND=headless XDG_RUNTIME_DIR= \
        python3 - "$root/$libdir/libquillhaven.so" 2>"$work/err" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
codes, count = (ctypes.c_int * 8)(), ctypes.c_int(8)
converted = lib.ConvertKeyCode(b"^c", codes, ctypes.byref(count))
played = lib.PostKeyMessages((ctypes.c_int * 3)(0x10, 0x41, 0x10), 3)
print(converted, list(codes)[:count.value], played)
PY
)
  if [ "$out" = "0 [17, 67, 17] 0" ]; then ok "ctypes loads libquillhaven.so and calls it"
  else fail "ctypes: '$out', stderr: $(head -c 600 "$work/err")"; fi
else
  echo "skip ctypes (no python3)"
fi

# The menu and autostart entries, and the icon theme.
for f in applications/corvane.desktop corvane/autostart/corvane.desktop; do
  if out=$(desktop-file-validate "$root/$datadir/$f" 2>&1) && [ -z "$out" ]; then ok "$f is valid"
  else fail "$f: $out"; fi
done
grep -q "^Exec=corvane$" "$root/$datadir/applications/corvane.desktop" || fail "menu entry does not start corvane"
grep -q "^Icon=corvane$" "$root/$datadir/applications/corvane.desktop" || fail "menu entry without the icon"
for s in "${sizes[@]}"; do
  f=$root/$datadir/icons/hicolor/${s}x$s/apps/corvane.png
  grep -q "^PNG image data, $s x $s," <<<"$(file -b "$f")" || fail "icon ${s}x$s: $(file -b "$f")"
done

# The manual pages: one per program, rendered by man without a single groff warning, and
# naming the program and its options.
for p in "${programs[@]}"; do
  page=$root/$datadir/man/man1/$p.1.gz
  [ -f "$page" ] || continue
  warnings=$(zcat "$page" | groff -ww -man -Tutf8 2>&1 >/dev/null)
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>"$work/err")
  warnings+=$(cat "$work/err")
  if [ -n "$warnings" ]; then fail "man page of $p: $warnings"
  elif ! grep -q "^NAME" <<<"$text" || ! grep -q "^ *$p - " <<<"$text" || ! grep -q -- "--version" <<<"$text"; then
    fail "man page of $p lacks its name or options: $(head -c 300 <<<"$text")"
  else ok "man page of $p"; fi
done
# The exit statuses the projectorctl page promises are the ones the program names.
page_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/$datadir/man/man1/projectorctl.1.gz" 2>/dev/null)
help_text=$("$root/$bindir/projectorctl" --help)
for status in 0 1 2 3 4 64; do
  grep -q "\b$status\b" <<<"$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$page_text")" &&
    grep -q "\b$status\b" <<<"$(sed -n '/^Exit:/,$p' <<<"$help_text")" ||
    fail "exit status $status is not in both projectorctl's manual page and its --help"
done

# Shell completion, as bash-completion loads it from the installed folder.
if out=$(bash "$(dirname "$0")/completion_test.sh" "$root/$completions" 2>&1); then ok "bash completion"
else fail "bash completion: $out"; fi

# The software centre's entry: valid, launching the installed menu entry, this release.
if out=$(appstreamcli validate --pedantic --no-net "$root/$metainfo" 2>&1); then ok "AppStream entry is valid"
else fail "AppStream entry: $out"; fi
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$root/$metainfo")
[ -f "$root/$datadir/applications/$launchable" ] || fail "AppStream launchable '$launchable' is not installed"
grep -q "<release version=\"$version\"" "$root/$metainfo" || fail "AppStream entry has no release $version"
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$root/$datadir/doc/corvane/copyright" || fail "copyright file is not machine-readable"
zcat "$root/$datadir/doc/corvane/changelog.gz" | head -1 | grep -q "^corvane ($version) " ||
  fail "changelog does not start with release $version"

# The installed tools against the installed simulated projector on a pseudo-terminal (COM1 of a
# dosdevices folder of the test's own), and a JPEG through the installed libjpeg2bmp.
export CORVANE_DOSDEVICES=$work/dosdevices XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp
mkdir -p "$CORVANE_DOSDEVICES" "$XDG_CONFIG_HOME" "$TMPDIR"
chmod 700 "$TMPDIR"
"$write_jpeg" "$work/picture.jpg" || fail "writing the test picture"
out=$("$root/$bindir/picture-tool" info "$work/picture.jpg" 2>&1); status=$?
if [ $status -eq 0 ] && grep -q "40" <<<"$out"; then ok "picture-tool reads a JPEG"; else
  fail "picture-tool info: status $status: $out"; fi

transcript=$work/transcript.jsonl
"$root/$bindir/corvane-projector-sim" --link "$CORVANE_DOSDEVICES/com1" --no-window \
  --transcript "$transcript" --time-limit 120 >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q serving "$work/sim.log" && break; sleep 0.05; done
grep -q "^corvane-projector-sim: serving" "$work/sim.log" || fail "simulator: $(cat "$work/sim.log")"

ctl=$root/$bindir/projectorctl
check() {  # check "what" expected_status expected_output -- command...
  local what=$1 want_status=$2 want_out=$3
  shift 4
  local out status
  out=$("$@" 2>"$work/err"); status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    fail "$what: status $status (want $want_status), output '$out' (want '$want_out'), stderr: $(cat "$work/err")"
  else ok "$what"; fi
}
check "projectorctl: power query" 0 "0" -- "$ctl" --port 1 PWR?
check "projectorctl: power on"    0 ""  -- "$ctl" --port 1 PWR " ON"
check "projectorctl: send a JPEG" 0 ""  -- "$ctl" --port 1 send "$work/picture.jpg"

# Corvane itself, headless: it starts, searches the projector (COM1 answers PWR?), and ends
# with the session, saving its settings.
queries() { grep -c '"PWR?"' "$transcript"; }
before=$(queries)
CORVANE_BACKEND=headless "$root/$bindir/corvane" >"$work/corvane.log" 2>&1 &
corvane=$!
pids+=("$corvane")
for _ in $(seq 600); do [ "$(queries)" -gt "$before" ] && break; sleep 0.05; done
if [ "$(queries)" -gt "$before" ]; then ok "corvane asks the projector at start"; else
  fail "corvane sent no PWR? at start: $(cat "$work/corvane.log")"; fi
sleep 0.3  # the start-up search closes the port
kill -TERM "$corvane"
wait "$corvane"; status=$?
ini=$XDG_CONFIG_HOME/corvane/corvane.ini
if [ $status -eq 0 ] && grep -q "^WindowPosX=" "$ini" 2>/dev/null; then ok "corvane ends with the session and saves"
else fail "corvane ended with $status, settings: $(cat "$ini" 2>&1), log: $(cat "$work/corvane.log")"; fi

echo "$failures failed"
[ "$failures" -eq 0 ]

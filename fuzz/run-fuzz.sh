#!/usr/bin/env bash
# Builds and runs the libFuzzer targets with clang (ASan + UBSan).
#
#   fuzz/run-fuzz.sh build DIR                 configure and build the targets and seeds in DIR
#   fuzz/run-fuzz.sh run DIR TARGET SECONDS    run TARGET (dib_fit_fuzz, jpeg2bmp_fuzz,
#                                              convert_key_code_fuzz) for
#                                              SECONDS from its seeds; findings go to DIR/artifacts
#
# Exits 77 (skipped) when clang or its libFuzzer runtime is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || { echo "usage: $0 build|run DIR [TARGET SECONDS]" >&2; exit 2; }

have_clang() {
  command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}

case "$command" in
  build)
    if ! have_clang; then echo "clang with libFuzzer not found: fuzz targets skipped"; exit 77; fi
    generator=()
    command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      cmake -S "$here/project" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    fi
    cmake --build "$dir" --target dib_fit_fuzz jpeg2bmp_fuzz convert_key_code_fuzz make_seeds -j "${FUZZ_JOBS:-2}"
    "$dir/make_seeds" "$dir/seeds"
    ;;
  run)
    target=${3:?target}
    seconds=${4:?seconds}
    if ! have_clang; then echo "clang with libFuzzer not found: $target skipped"; exit 77; fi
    [ -x "$dir/$target" ] || { echo "$dir/$target is not built (run: $0 build $dir)" >&2; exit 1; }
    case "$target" in
      dib_fit_fuzz) seeds=$dir/seeds/bmp ;;
      jpeg2bmp_fuzz) seeds=$dir/seeds/jpeg ;;
      convert_key_code_fuzz) seeds=$dir/seeds/keys ;;
      *) echo "unknown target $target" >&2; exit 2 ;;
    esac
    corpus=$dir/corpus/$target
    mkdir -p "$corpus" "$dir/artifacts"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    "$dir/$target" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-"
    ;;
  *)
    echo "usage: $0 build|run DIR [TARGET SECONDS]" >&2
    exit 2
    ;;
esac

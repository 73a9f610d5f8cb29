#!/usr/bin/env bash
# Bounded libFuzzer runs. Builds build-fuzz with clang (the "fuzz" preset),
# replays every committed regression input, then fuzzes each target for
# FUZZ_SECONDS (default 30) on a scratch copy of its seed corpus, up to
# nproc targets at a time. Any crash, sanitizer report, broken property or
# hang fails the run; the reproducer is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)
build="build-fuzz"
# Input size limits beyond libFuzzer's 4 KiB default, per target, tried at
# once rather than grown into:
# - a configuration reaches the host's error limit and its long texts only
#   past it (in one 90 s run fuzz_config found 4060 features this way
#   against 3976 with the defaults, at half the rate);
# - the input-line target also feeds its whole input to the line chunker,
#   whose read blocks are 128 KiB and whose line bound is 4096 bytes: inputs
#   past both reach what 4 KiB inputs cannot (lines cut short, lines carried
#   across reads).
declare -A target_options=(
    [fuzz_config]="-max_len=65536 -len_control=0"
    [fuzz_cloakctl_input]="-max_len=300000 -len_control=0"
)

cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs"
# the targets as fuzz/CMakeLists.txt lists them
mapfile -t targets <"$build/fuzz/targets"
((${#targets[@]} > 0)) || { echo "fuzz: $build/fuzz/targets names no target"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
# clang's own symbolizer names the frames of a crash even when none is on PATH
symbolizer=$(clang -print-prog-name=llvm-symbolizer)
[[ -x $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

failed=()

# Every regular file under fuzz/regressions/TARGET/ (dot files and
# subfolders too) is run once, on its own, so that every failing input is
# named; libFuzzer given a folder would fuzz it instead. A folder that names
# no target here, or a file outside any folder, would be skipped without a
# word: it fails the run instead.
echo "== regression inputs"
replayed=0
replay_failed=0
if [[ -d fuzz/regressions ]]; then
    while IFS= read -r -d '' entry; do
        name=${entry#fuzz/regressions/}
        if [[ ! -d $entry || " ${targets[*]} " != *" $name "* ]]; then
            echo "fuzz: fuzz/regressions/$name is not the folder of a target (${targets[*]})"
            failed+=("fuzz/regressions/$name")
        fi
    done < <(find fuzz/regressions -mindepth 1 -maxdepth 1 -print0)
fi
for t in "${targets[@]}"; do
    [[ -d fuzz/regressions/$t ]] || continue
    log="$build/$t.regressions.log"
    : >"$log"
    while IFS= read -r -d '' input; do
        replayed=$((replayed + 1))
        # a slow input must stay within the fuzzing runs' -timeout
        if ! "$build/fuzz/$t" -timeout=10 "$input" >>"$log" 2>&1; then
            tail -n 40 "$log"
            echo "fuzz: $t fails on the committed regression input $input (log: $log)"
            failed+=("$t ($input)")
            replay_failed=$((replay_failed + 1))
        fi
    done < <(find "fuzz/regressions/$t" -type f -print0 | sort -z)
done
echo "  $replayed inputs replayed, $replay_failed failed"

# One fuzzing run; its exit status goes to a file because it runs in the
# background beside the others.
fuzz_one() {
    local t=$1 run="$build/corpus-run/$1" artifacts="$build/artifacts/$1"
    rm -rf "$run"
    mkdir -p "$run" "$artifacts"
    cp fuzz/corpus/"$t"/* "$run"/
    local dict=() options=()
    [[ -f fuzz/$t.dict ]] && dict=(-dict="fuzz/$t.dict")
    read -r -a options <<<"${target_options[$t]:-}"
    local status=0
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${dict[@]}" "${options[@]}" "$run" >"$build/$t.log" 2>&1 ||
        status=$?
    echo "$status" >"$build/$t.status"
}

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time"
for t in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    rm -f "$build/$t.status"
    fuzz_one "$t" &
done
wait

for t in "${targets[@]}"; do
    status=$(cat "$build/$t.status" 2>/dev/null || echo missing)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$t.log")
    if [[ $status == 0 ]]; then
        echo "  $t: ${runs:-?} inputs, ${rate:-?}/s, no crash"
    else
        tail -n 60 "$build/$t.log"
        echo "  $t: FAILED (exit $status); reproducer in $build/artifacts/$t/, log $build/$t.log"
        failed+=("$t")
    fi
done

if ((${#failed[@]} > 0)); then
    echo "fuzz: FAILED: ${failed[*]}; keep each reproducer as fuzz/regressions/<target>/<name>"
    exit 1
fi
echo "fuzz: ${#targets[@]} passed, 0 failed (${seconds} s each, no crash)"

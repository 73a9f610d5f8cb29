#!/usr/bin/env bash
# The whole test suite under AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer, in build-asan (the "asan" preset). Any report fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

build="build-asan"
jobs=$(nproc)

cmake --preset asan
cmake --build --preset asan -j"$jobs"

# Leaks are reported at exit, after the tests have closed the module, and
# the sanitizer can no longer name the module's frames: they print as
# "(<unknown module>)". The dynamic loader's log of each process says which
# object was mapped at such an address, so those frames are named from it.
ld_log="$PWD/$build/ld-debug"
rm -rf "$ld_log"
mkdir -p "$ld_log"

# prints "FILE OFFSET" for the object mapped over ADDR in process PID
object_at() {
    local pid=$1 addr=$2 file='' line base size
    [[ -f "$ld_log/ld.$pid" ]] || return 0
    while IFS= read -r line; do
        if [[ $line =~ file=([^ ]+)\ \[[0-9]+\]\;\ +generating\ link\ map ]]; then
            file=${BASH_REMATCH[1]}
        elif [[ -n $file && $line =~ base:\ (0x[0-9a-f]+)\ +size:\ (0x[0-9a-f]+) ]]; then
            base=${BASH_REMATCH[1]}
            size=${BASH_REMATCH[2]}
            if ((addr >= base && addr < base + size)); then
                printf '%s 0x%x\n' "$file" $((addr - base))
                return 0
            fi
            file=''
        fi
    done <"$ld_log/ld.$pid"
}

name_unloaded_frames() {
    local pid='' line frame addr where
    declare -A seen=()
    while IFS= read -r line; do
        [[ $line =~ ==([0-9]+)== ]] && pid=${BASH_REMATCH[1]}
        [[ $line =~ \#([0-9]+)\ (0x[0-9a-f]+)\ +\(\<unknown\ module\> ]] || continue
        frame=${BASH_REMATCH[1]}
        addr=${BASH_REMATCH[2]}
        # a return address: the call is the byte before it
        ((frame > 0)) && addr=$((addr - 1))
        where=$(object_at "$pid" "$addr")
        [[ -n $where && -z ${seen[$where]:-} ]] || continue
        seen[$where]=1
        echo "  ${where% *} +${where##* }:"
        if [[ -f ${where% *} ]]; then
            addr2line -f -i -C -p -e "${where% *}" "${where##* }" | sed 's/^/      /'
        else
            echo "      (the file is gone)"
        fi
    done <"$1"
}

# ASAN_OPTIONS (detect_leaks=1 and stricter checks) and UBSAN_OPTIONS
# (halt_on_error=1:print_stacktrace=1) come from the asan test preset.
status=0
LD_DEBUG=files LD_DEBUG_OUTPUT="$ld_log/ld" \
    ctest --preset asan -j"$jobs" 2>&1 | tee "$build/sanitize.log" || status=$?

if [[ $status -ne 0 ]]; then
    if grep -q '<unknown module>' "$build/sanitize.log"; then
        echo "== frames in modules closed before the report, named from the loader's log:"
        name_unloaded_frames "$build/sanitize.log"
    fi
    echo "sanitize: FAILED: a test failed or a sanitizer reported (see above; log: $build/sanitize.log)"
    exit 1
fi
echo "sanitize: whole suite passed under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer"

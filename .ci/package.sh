#!/usr/bin/env bash
# The packages as an operator gets them: builds the .deb and the tarball
# in a build folder of their own, build-package/, where cloakctl reads the
# daemon's configuration by default, checks each one unpacked into a fresh
# folder (ctest cli.package: the README's first command run from it against
# the known answers, the module info names, the host operations the tool
# exports, nothing in the public library folders), then runs lintian on the
# .deb: no error, and no warning but the accepted ones listed below.
# Needs dpkg-dev (dpkg-shlibdeps) and lintian besides what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Accepted lintian warnings, one a line: the tag, then why it is accepted.
# Every tag here must still appear, so that none outlives its reason.
accepted=(
)

# The daemon's configuration, as the README's "Using the server's own
# configuration" lays it out: what the packaged cloakctl reads without -c.
daemon_config=/etc/ircd/ircd.conf
pkg=build-package

# The package's own build folder, so that the tests' build keeps the
# default they expect; only what the package holds is built in it.
cmake -S . -B "$pkg" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCLOAKCTL_DEFAULT_CONFIG="$daemon_config" >/dev/null
# a package of an older version would stay beside the new one
rm -f "$pkg"/cloak-md5_*.deb "$pkg"/cloak-md5-*.tar.gz
cmake --build "$pkg" -j"$(nproc)" --target cloakctl cloak_md5 cloakctl_man cloak_changelog
(cd "$pkg" && cpack)

CLOAK_PACKAGES_REQUIRED=1 ctest --test-dir "$pkg" -R '^cli\.package$' --no-tests=error \
    --output-on-failure

debs=("$pkg"/cloak-md5_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "package: expected one .deb in $pkg/, found: ${debs[*]}"
    exit 1
fi
log=$pkg/lintian.log
# The tags decide; lintian's status 2 only says that it found an error,
# any other but 0 that it could not check the package.
ran=0
lintian --display-info "${debs[0]}" >"$log" 2>&1 || ran=$?
cat "$log"
if [[ $ran -ne 0 && $ran -ne 2 ]]; then
    echo "package: lintian could not check ${debs[0]} (status $ran)"
    exit 1
fi

declare -A reason=()
for entry in "${accepted[@]}"; do
    reason[${entry%% *}]=${entry#* }
done
status=0
declare -A seen=()
while read -r level _ tag _; do
    case $level in
    E:)
        echo "package: lintian error: $tag"
        status=1
        ;;
    W:)
        seen[$tag]=1
        if [[ -z ${reason[$tag]+set} ]]; then
            echo "package: lintian warning not accepted: $tag"
            status=1
        fi
        ;;
    esac
done <"$log"
for tag in "${!reason[@]}"; do
    if [[ -z ${seen[$tag]+set} ]]; then
        echo "package: accepted lintian warning $tag no longer appears; remove it"
        status=1
    fi
done
if [[ $status -ne 0 ]]; then
    exit 1
fi
echo "package: ${debs[0]}: no lintian error or unaccepted warning"

#!/usr/bin/env bash
# Installs the LV2 bundle into a temporary prefix, as `cmake --install` would for a user, and
# checks the installed copy as a host sees it:
#   check_installed_bundle.sh CMAKE BUILD_DIR validate   lv2_validate finds no error or warning
#   check_installed_bundle.sh CMAKE BUILD_DIR lv2info    lv2info lists the plug-in and every port
set -euo pipefail
cmake="$1"
build="$2"
mode="$3"
uri="urn:oblanto:miravelle"

prefix="$(mktemp -d "${TMPDIR:-/tmp}/oblanto-lv2-install-XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" --component lv2 >/dev/null
bundle="$prefix/lib/lv2/oblanto-miravelle.lv2"
for f in manifest.ttl oblanto-miravelle.ttl presets.ttl oblanto-miravelle.so; do
  [ -f "$bundle/$f" ] || { echo "FAIL: the installed bundle has no $f"; exit 1; }
done

case "$mode" in
  validate)
    command -v lv2_validate >/dev/null || { echo "FAIL: no lv2_validate (install lv2-dev and sordi)"; exit 1; }
    set +e
    out="$(lv2_validate "$bundle"/*.ttl 2>&1)"
    rc=$?
    set -e
    echo "$out"
    if [ "$rc" -ne 0 ] || grep -qiE '^(error|warning)' <<<"$out" || ! grep -q 'Found 0 errors' <<<"$out"; then
      echo "FAIL: lv2_validate reports problems in $bundle"
      exit 1
    fi
    ;;
  lv2info)
    out="$(LV2_PATH="$prefix/lib/lv2" lv2info "$uri" 2>&1)"
    echo "$out"
    grep -q 'Name: *Oblanto Miravelle$' <<<"$out" || { echo "FAIL: lv2info does not name the plug-in"; exit 1; }
    symbols=(midi_in out_l out_r Volume ReverbWet FilterCutoff Attack Release Brightness DamperNoise PedalNoise
             Mode Inharmonicity StringLength StrikePoint UnisonWidth latency freewheel)
    for i in "${!symbols[@]}"; do
      grep -q "^[[:space:]]*Port $i:\$" <<<"$out" || { echo "FAIL: lv2info lists no port $i"; exit 1; }
      grep -q "^[[:space:]]*Symbol: *${symbols[$i]}\$" <<<"$out" || { echo "FAIL: lv2info lists no port ${symbols[$i]}"; exit 1; }
    done
    if grep -q "^[[:space:]]*Port ${#symbols[@]}:" <<<"$out"; then echo "FAIL: more ports than expected"; exit 1; fi
    ;;
  *)
    echo "usage: $0 CMAKE BUILD_DIR validate|lv2info" >&2
    exit 2
    ;;
esac
echo "OK: $mode"

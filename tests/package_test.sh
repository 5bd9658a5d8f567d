#!/usr/bin/env bash
# The Debian package as a user gets it: made with CPack from the build folder, unpacked into a scratch
# root (dpkg -x), the command line run from there; the files the package promises; the man page made
# from this --help; the completion offering exactly the long options --help names.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
root=$scratch/root
dpkg -x "$deb" "$root"

for file in usr/bin/quillbridge usr/bin/quillbridge-cli usr/share/man/man1/quillbridge-cli.1.gz \
  usr/share/bash-completion/completions/quillbridge-cli usr/share/applications/quillbridge.desktop \
  usr/share/icons/hicolor/scalable/apps/quillbridge.svg; do
  [ -f "$root/$file" ] || fail "the package holds no $file"
done
dpkg-deb -f "$deb" Depends | grep -q 'libpq5' || fail "Depends names no libpq5: $(dpkg-deb -f "$deb" Depends)"

cli=$root/usr/bin/quillbridge-cli
version=$("$cli" -V) || fail "quillbridge-cli -V failed"
[[ $version == "quillbridge-cli "[0-9]* ]] || fail "quillbridge-cli -V said: $version"
echo "$version, from the unpacked package"

zcat "$root/usr/share/man/man1/quillbridge-cli.1.gz" >"$scratch/man"
grep -q -- "${version#quillbridge-cli }" "$scratch/man" || fail "the man page is not of $version"
grep -q -- '\\-\\-verify\\-only' "$scratch/man" || fail "the man page lacks --verify-only"
grep -q '^Exec=quillbridge$' "$root/usr/share/applications/quillbridge.desktop" || fail "the desktop entry runs something else"

# Every long option --help names (in its descriptions too), against what the completion offers.
"$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u >"$scratch/help-options"
(
  # shellcheck disable=SC1091
  source "$root/usr/share/bash-completion/completions/quillbridge-cli"
  COMP_WORDS=(quillbridge-cli --)
  COMP_CWORD=1
  _quillbridge_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
) >"$scratch/completed"
diff -u "$scratch/help-options" "$scratch/completed" >&2 || fail "the completion and --help name different options"
(
  # shellcheck disable=SC1091
  source "$root/usr/share/bash-completion/completions/quillbridge-cli"
  COMP_WORDS=(quillbridge-cli --mode d)
  COMP_CWORD=2
  _quillbridge_cli
  [ "${COMPREPLY[*]}" = "drop" ] || fail "--mode d completes to: ${COMPREPLY[*]}"
)
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# The Debian packages as a user gets them: made with CPack from the build folder, unpacked into a
# scratch root (dpkg -x), the command line run from there; the files each package promises; the
# command line without Qt; the written manual page naming every option --help names and rendering
# without a warning; the completion offering exactly the long options --help names.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
cli_deb=("$scratch"/out/quillbridge-cli_*.deb)
window_deb=("$scratch"/out/quillbridge_*.deb)
[ -f "${cli_deb[0]}" ] && [ -f "${window_deb[0]}" ] || fail "cpack made no quillbridge-cli and quillbridge packages: $(ls "$scratch/out")"
cli_root=$scratch/cli
window_root=$scratch/window
dpkg -x "${cli_deb[0]}" "$cli_root"
dpkg -x "${window_deb[0]}" "$window_root"

has() { [ -f "$1/$2" ] || fail "the package holds no $2"; }
for file in usr/bin/quillbridge-cli usr/share/man/man1/quillbridge-cli.1.gz \
  usr/share/bash-completion/completions/quillbridge-cli usr/share/doc/quillbridge-cli/README.md \
  usr/share/doc/quillbridge-cli/copyright; do
  has "$cli_root" "$file"
done
for file in usr/bin/quillbridge usr/share/applications/quillbridge.desktop \
  usr/share/icons/hicolor/scalable/apps/quillbridge.svg usr/share/doc/quillbridge/README.md \
  usr/share/doc/quillbridge/copyright; do
  has "$window_root" "$file"
done
[ ! -e "$cli_root/usr/bin/quillbridge" ] || fail "the command line's package holds the window"
[ ! -e "$window_root/usr/bin/quillbridge-cli" ] || fail "the window's package holds the command line"

field() { dpkg-deb -f "$1" "$2"; }
cli_depends=$(field "${cli_deb[0]}" Depends)
[[ $cli_depends == *libpq5* ]] || fail "quillbridge-cli's Depends names no libpq5: $cli_depends"
[[ $cli_depends != *libqt6* ]] || fail "quillbridge-cli depends on Qt: $cli_depends"
[[ $(field "${cli_deb[0]}" Recommends) == *bash-completion* ]] || fail "quillbridge-cli does not recommend bash-completion"
window_depends=$(field "${window_deb[0]}" Depends)
[[ $window_depends == *libqt6widgets6* ]] || fail "quillbridge's Depends names no Qt widgets: $window_depends"
[[ $window_depends != *quillbridge-cli* ]] || fail "the window depends on the command line: $window_depends"

cli=$cli_root/usr/bin/quillbridge-cli
if ldd "$cli" | grep -i 'qt'; then fail "quillbridge-cli links Qt"; fi
version=$("$cli" -V) || fail "quillbridge-cli -V failed"
[[ $version == "quillbridge-cli "[0-9]* ]] || fail "quillbridge-cli -V said: $version"
echo "$version, from the unpacked package"

zcat "$cli_root/usr/share/man/man1/quillbridge-cli.1.gz" >"$scratch/man"
grep -q -- "${version}" "$scratch/man" || fail "the man page is not of $version"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
  grep -q "^\.SH \"\?$section\"\?\$" "$scratch/man" || fail "the man page has no $section"
done
# Every long option --help names (in its descriptions too), written as man(7) writes a dash.
"$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u >"$scratch/help-options"
while read -r option; do
  grep -qF -- "${option//-/\\-}" "$scratch/man" || fail "the man page does not name $option"
done <"$scratch/help-options"
MANWIDTH=80 man --warnings -l "$scratch/man" >"$scratch/man.txt" 2>"$scratch/man.err" || fail "man cannot render the page"
[ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "the man page renders with warnings"; }
grep -q 'EXIT STATUS' "$scratch/man.txt" || fail "the rendered page lacks EXIT STATUS"
grep -q '^Exec=quillbridge$' "$window_root/usr/share/applications/quillbridge.desktop" || fail "the desktop entry runs something else"

# The completion offers what --help names.
(
  # shellcheck disable=SC1091
  source "$cli_root/usr/share/bash-completion/completions/quillbridge-cli"
  COMP_WORDS=(quillbridge-cli --)
  COMP_CWORD=1
  _quillbridge_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
) >"$scratch/completed"
diff -u "$scratch/help-options" "$scratch/completed" >&2 || fail "the completion and --help name different options"
(
  # shellcheck disable=SC1091
  source "$cli_root/usr/share/bash-completion/completions/quillbridge-cli"
  COMP_WORDS=(quillbridge-cli --mode d)
  COMP_CWORD=2
  _quillbridge_cli
  [ "${COMPREPLY[*]}" = "drop" ] || fail "--mode d completes to: ${COMPREPLY[*]}"
)
echo "1 passed, 0 failed"

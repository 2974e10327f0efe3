#!/usr/bin/env bash
# Checks what a user installs, on a build directory that holds the built programs (default build/test):
# the launcher and the metadata pass their validators, a staged install holds exactly the files of
# packaging/installed-files.txt, the Debian package passes lintian without errors, installs with apt
# and is removed without a trace (as root only), and a screen reader finds a name for every control.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
checks=0
pass() { echo "ok: $*"; checks=$((checks + 1)); }
fail() { echo "FAILED: $*" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

echo "== staged install"
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
(cd "$stage/root" && find . -type f -o -type l | sed 's/^\.//' | LC_ALL=C sort) >"$stage/files.txt"
LC_ALL=C sort packaging/installed-files.txt >"$stage/expected.txt"
diff -u "$stage/expected.txt" "$stage/files.txt" || fail "the staged install differs from packaging/installed-files.txt"
pass "staged install holds the expected $(wc -l <"$stage/files.txt") files"

echo "== validators"
desktop-file-validate "$stage"/root/usr/share/applications/*.desktop || fail "desktop-file-validate"
pass "desktop-file-validate"
appstreamcli validate --no-net --explain "$stage"/root/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
pass "appstreamcli validate"
for page in "$stage"/root/usr/share/man/man1/*.1.gz; do
  # man reports a page it cannot format as warnings on stderr.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [[ -z $warnings ]] || fail "manual page $(basename "$page"): $warnings"
done
pass "manual pages format without warnings"
# Every command the tool lists in its help has its entry in the tool's manual page.
cli_page=packaging/man/direzavuzedidoz-cli.1
entries=$(sed -n 's/\\-/-/g; s/^\.B \([a-z][a-z0-9-]*\).*/\1/p' "$cli_page")
missing=()
while read -r command; do
  grep -qx -- "$command" <<<"$entries" || missing+=("$command")
done < <("$build/tools/cli/direzavuzedidoz-cli" --help | sed -n '/^commands:/,$p' | sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p')
((${#missing[@]} == 0)) || fail "$cli_page has no entry for: ${missing[*]}"
pass "the manual page names every command of the tool"

echo "== Debian package"
rm -f "$build"/direzavuzedidoz_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/direzavuzedidoz_*.deb)
dpkg-deb --field "$deb" Package Version Depends Recommends
# Errors fail the check; warnings and notes are shown for the record.
lintian --fail-on error --display-level ">=warning" "$deb" \
  || fail "lintian found errors in $deb"
pass "lintian: no errors"

if [[ $(id -u) -eq 0 ]] || sudo -n true 2>/dev/null; then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo -n)
  apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q)
  "${apt_get[@]}" install --no-install-recommends "./$deb" >/dev/null
  [[ $(/usr/bin/direzavuzedidoz-cli --version) == "direzavuzedidoz-cli $(dpkg-deb --field "$deb" Version)" ]] \
    || fail "the installed command-line tool does not show the package's version"
  while read -r file; do [[ -e $file ]] || fail "installed package lacks $file"; done <packaging/installed-files.txt
  "${apt_get[@]}" purge direzavuzedidoz >/dev/null
  ! dpkg-query -W -f='${Status}' direzavuzedidoz 2>/dev/null | grep -q installed || fail "package still installed"
  while read -r file; do [[ ! -e $file ]] || fail "removing the package left $file"; done <packaging/installed-files.txt
  [[ ! -e /usr/share/doc/direzavuzedidoz ]] || fail "removing the package left /usr/share/doc/direzavuzedidoz"
  pass "package installed with apt and removed without a trace"
else
  echo "note: not root and no sudo without password: the package was not installed and removed"
fi

echo "== accessibility"
/usr/bin/python3 scripts/check-accessibility.py "$build/src/app/direzavuzedidoz" || fail "accessibility check"
pass "accessibility: every focusable node, list, table and image has a name"

echo "package: $checks checks ran clean"

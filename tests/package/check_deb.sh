#!/usr/bin/env bash
# Checks a built Debian package of Tessaro as a user's machine would meet it: lintian, the
# desktop entry and the AppStream data validated, the runtime dependencies computed from
# the binaries, one version everywhere, and both programs run from the unpacked files.
#
#   tests/package/check_deb.sh build/tessaro_VERSION_ARCH.deb
set -uo pipefail
deb=${1:?usage: check_deb.sh PACKAGE.deb}
fail=0
failed() { echo "FAIL $*"; fail=1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-deb.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT

echo "--- lintian"
lintian --fail-on error --display-info "$deb" || failed "lintian reports errors"

dpkg-deb -x "$deb" "$root" || { echo "FAIL the package does not unpack"; exit 1; }
usr=$root/usr

echo "--- desktop entry and AppStream data"
desktop=$usr/share/applications/tessaro.desktop
desktop-file-validate "$desktop" || failed "desktop-file-validate"
metainfo=("$usr"/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}" || failed "appstreamcli validate"
# The tree as a software centre reads it: the entry the data names is there.
appstreamcli validate-tree --no-net "$usr" || failed "appstreamcli validate-tree"
# A file manager offers the program for text files, and a software centre says so.
grep -qx 'MimeType=text/plain;' "$desktop" || failed "the desktop entry names no text/plain"
grep -q '<mediatype>text/plain</mediatype>' "${metainfo[@]}" ||
  failed "the AppStream data names no text/plain"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x $usr/bin/$exec_program ]] || failed "the desktop entry starts '$exec_program', which is not in usr/bin"

echo "--- dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
# Found by dpkg-shlibdeps in the binaries, not written by hand.
for library in libsoup-3.0-0 libwebkit2gtk-4.1-0 libgtk-3-0 libc6; do
  [[ ", $depends" == *", $library "* ]] || failed "Depends lacks $library"
done

echo "--- versions"
version=$(dpkg-deb -f "$deb" Version)
changelog=$(zcat "$usr/share/doc/tessaro/changelog.gz" | dpkg-parsechangelog -l - -S Version)
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "${metainfo[@]}" | head -n 1)
[[ $changelog == "$version" ]] || failed "the changelog's version $changelog is not the package's $version"
[[ $release == "$version" ]] || failed "the AppStream data's newest release $release is not $version"
for page in "$usr"/share/man/man1/*.1.gz; do
  th=$(zcat "$page" | sed -n 's/^\.TH .*"tessaro \([^"]*\)".*/\1/p')
  [[ $th == "$version" ]] || failed "$(basename "$page") is for version '$th', not $version"
done

echo "--- every program has its manual page, in English and in Simplified Chinese"
for program in "$usr"/bin/*; do
  for dir in man1 zh_CN/man1; do
    [[ -f $usr/share/man/$dir/$(basename "$program").1.gz ]] ||
      failed "no manual page $dir for $(basename "$program")"
  done
done

echo "--- the completion where bash-completion loads it"
completions=$(pkg-config --variable=completionsdir bash-completion) ||
  failed "pkg-config knows no bash-completion"
[[ -f $root$completions/tessaro-http ]] || failed "no tessaro-http in $completions"

echo "--- the unpacked programs run"
out=$("$usr/bin/tessaro-http" --help) || failed "tessaro-http --help exits non-zero"
grep -q '^Commands:$' <<<"$out" || failed "tessaro-http --help lists no commands"
out=$("$usr/bin/tessaro-http" url 'http://srv.example:8080/dir/page.htm') ||
  failed "tessaro-http url exits non-zero"
[[ $out == $'http://srv.example:8080\nhttp://srv.example:8080/dir/\npage.htm\nsrv.example\n8080\n/dir/page.htm' ]] ||
  failed "tessaro-http url printed: $out"
out=$("$usr/bin/tessaro" --help) || failed "tessaro --help exits non-zero"
grep -q '^Usage: tessaro ' <<<"$out" || failed "tessaro --help prints no usage"
out=$(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=zh_CN.UTF-8 "$usr/bin/tessaro-http" --help) || failed "tessaro-http --help exits non-zero"
grep -q '^命令：$' <<<"$out" || failed "tessaro-http --help under LANG=zh_CN.UTF-8 is not Chinese"
out=$(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=zh_CN.UTF-8 "$usr/bin/tessaro" --help) || failed "tessaro --help exits non-zero"
grep -q '^用法：tessaro ' <<<"$out" || failed "tessaro --help under LANG=zh_CN.UTF-8 is not Chinese"

[[ $fail == 0 ]] && echo "package: all passed"
exit $fail

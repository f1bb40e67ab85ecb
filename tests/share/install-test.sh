#!/usr/bin/env bash
# Installing: `make install` and `make uninstall` with PREFIX and DESTDIR into a staging folder,
# then `make package`: the Debian package's fields and files, and a real install of it with dpkg
# that runs `morvane --version` from PATH and is purged again. The real install happens only as
# root and where no morvane is installed in /usr already; elsewhere it is skipped (a failure where
# CI is set).
#
# Usage: tests/share/install-test.sh [BUILD_DIR]   (run by `make test`)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
version=$(sed -n 's/^project(morvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
passed=0
failed=0
stage=$(mktemp -d)
installed_by_test=no
cleanup() {
  if [ "$installed_by_test" = yes ]; then dpkg --purge morvane > /dev/null 2>&1; fi
  rm -rf "$stage" "$build"/_CPack_Packages "$build"/morvane_*.deb
}
trap cleanup EXIT

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
  fi
}
links_no_shared_libraries() {  # other than the C library's
  ! ldd "$1" | grep -E 'libstdc\+\+|libgcc_s|pugixml|libre2|libdeflate'
}
runs_alone() {  # with an empty environment, from another folder
  [ "$(cd / && env -i "$1" --version)" = "morvane $version" ]
}

# make install / uninstall
make --no-print-directory install BUILD="$build" PREFIX=/opt/morvane DESTDIR="$stage/root" \
  > "$stage/install.log" 2>&1 || { cat "$stage/install.log"; exit 1; }
prefix=$stage/root/opt/morvane
files=(bin/morvane share/man/man1/morvane.1.gz share/bash-completion/completions/morvane
       share/morvane/data-file.schema.json)
for file in "${files[@]}"; do check "make install puts $file" test -f "$prefix/$file"; done
check "make install puts nothing else" \
  test "$(cd "$stage/root" && find . -type f | sort)" = \
       "$(printf './opt/morvane/%s\n' "${files[@]}" | sort)"
check "the installed program is executable" test -x "$prefix/bin/morvane"
check "the installed program runs alone" runs_alone "$prefix/bin/morvane"
check "the installed program links no shared library but the C library's" \
  links_no_shared_libraries "$prefix/bin/morvane"
check "the installed manual page reads" \
  bash -c "MANWIDTH=100 man -l '$prefix/share/man/man1/morvane.1.gz' 2> /dev/null | grep -q -- '--pdf'"
check "the installed schema is JSON" \
  python3 -m json.tool "$prefix/share/morvane/data-file.schema.json" /dev/null
make --no-print-directory uninstall PREFIX=/opt/morvane DESTDIR="$stage/root" > /dev/null 2>&1
check "make uninstall removes every file" test -z "$(find "$stage/root" -type f)"
check "make uninstall removes the program's own folder" test ! -e "$prefix/share/morvane"

# make package
make --no-print-directory package BUILD="$build" > "$stage/package.log" 2>&1 ||
  { cat "$stage/package.log"; exit 1; }
deb=$(ls "$build"/morvane_"$version"_*.deb 2> /dev/null | head -n 1)
check "make package builds $build/morvane_${version}_<arch>.deb" test -n "$deb"
if [ -n "$deb" ]; then
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort)
  docs=(share/doc/morvane/changelog.gz share/doc/morvane/copyright)
  check "the package holds the installed files, its copyright file and its changelog" \
    test "$contents" = "$(printf './usr/%s\n' "${files[@]}" "${docs[@]}" | sort)"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$stage" ./usr/share/doc/morvane
  check "the copyright file is machine-readable and names the linked-in libraries" \
    bash -c "head -n 1 '$stage/usr/share/doc/morvane/copyright' | grep -q copyright-format &&
             grep -q 'pugixml.*RE2.*libdeflate' <(tr -d '\n' < '$stage/usr/share/doc/morvane/copyright')"
  zcat "$stage/usr/share/doc/morvane/changelog.gz" > "$stage/changelog"
  check "the changelog is a Debian changelog of this version" \
    test "$(dpkg-parsechangelog -l "$stage/changelog" -S Version 2> /dev/null)" = "$version"
  check "the package is named morvane" test "$(dpkg-deb --field "$deb" Package)" = morvane
  depends=$(dpkg-deb --field "$deb" Depends)
  check "the package depends on the C library alone (Depends: $depends)" \
    bash -c "[[ '$depends' == libc6* && '$depends' != *,* ]]"
  check "the package recommends LibreOffice" \
    test "$(dpkg-deb --field "$deb" Recommends)" = libreoffice-writer-nogui
fi

# A real install of the package, where that is safe.
if [ -n "$deb" ] && [ "$(id -u)" = 0 ] && ! dpkg -s morvane > /dev/null 2>&1 &&
   [ ! -e /usr/bin/morvane ]; then
  installed_by_test=yes
  check "the package installs" bash -c "dpkg -i '$deb' > '$stage/dpkg.log' 2>&1"
  check "morvane --version runs from PATH" \
    test "$(cd / && env -i PATH=/usr/bin:/bin morvane --version)" = "morvane $version"
  check "the installed package's program links no shared library but the C library's" \
    links_no_shared_libraries /usr/bin/morvane
  check "man finds the manual page" test "$(man -w morvane 2> /dev/null)" = \
    /usr/share/man/man1/morvane.1.gz
  check "the package is purged" bash -c "dpkg --purge morvane > /dev/null 2>&1"
  installed_by_test=no
  check "nothing of the package is left" test ! -e /usr/bin/morvane -a ! -e /usr/share/morvane
elif [ -n "${CI:-}" ]; then
  echo "FAILED: the package could not be installed here (not root, or morvane already installed)"
  failed=$((failed + 1))
else
  echo "skipped: installing the package (needs root and no morvane installed in /usr)"
fi

echo "install-test: $passed passed, $failed failed"
[ "$failed" = 0 ]

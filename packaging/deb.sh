#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package of KORVEN, built from the packaging files in packaging/debian: the
# working tree (without its builds) is copied to build/deb/korven-VERSION, given those
# files as its debian/ and a changelog entry for the version in project(), and built as
# a source and a binary package (the suite runs in dh_auto_test). Lintian must then find
# no error and no warning; the package's contents and each program's --version are
# checked from the .deb itself. Everything is left in build/deb.
# Usage: packaging/deb.sh   (DEB_BUILD_OPTIONS is passed on, e.g. nocheck; it defaults to one
# job per core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/deb"
fail() { echo "deb: $*" >&2; exit 1; }

# What the build and the checks need from Debian, as packaging/debian/control lists it.
needed=(build-essential debhelper dpkg-dev fakeroot lintian cmake ninja-build libgtest-dev)
install_prefix="deb: "
# shellcheck source=../packaging/install-missing.sh
. "$root/packaging/install-missing.sh"
install_missing "${needed[@]}"

version=$(sed -n 's/^project(korven VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in the project() line of CMakeLists.txt"
source="$out/korven-$version"
rm -rf "$out"
mkdir -p "$source"

# The files of the tree as they are now, tracked or new, without what git ignores (the
# builds); a tree without git is copied whole but for build/ and scratch/.
if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -C "$source" -xf -
  when=$(git -C "$root" log -1 --format=%aD 2>/dev/null || date -R)
else
  tar -C "$root" --exclude=./build --exclude=./scratch -cf - . | tar -C "$source" -xf -
  when=$(date -R)
fi
cp -r "$root/packaging/debian" "$source/debian"
# One entry, for the version project() names; its date is the last commit's, so that the
# same tree gives the same package.
cat > "$source/debian/changelog" <<EOF
korven ($version) unstable; urgency=medium

  * KORVEN $version, packaged from its own tree.

 -- The KORVEN authors <korven@example.org>  $when
EOF

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
echo "deb: building korven $version in $source (DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS)"
(cd "$source" && dpkg-buildpackage -us -uc) > "$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log" >&2; fail "dpkg-buildpackage failed; the whole log is $out/build.log"; }
if [[ " $DEB_BUILD_OPTIONS " != *" nocheck "* ]]; then
  grep -E '^[0-9]+% tests passed' "$out/build.log" || fail "the suite did not run in dh_auto_test"
fi

arch=$(dpkg --print-architecture)
deb="$out/korven_${version}_$arch.deb"
changes="$out/korven_${version}_$arch.changes"
[ -f "$deb" ] || fail "no $deb"

echo "deb: lintian"
lintian --fail-on error,warning --info "$changes" | tee "$out/lintian.log" ||
  fail "lintian found errors or warnings (see above, and $out/lintian.log)"

# The package as it lands on a system, unpacked into a folder.
contents="$out/contents"
dpkg-deb -x "$deb" "$contents"
for name in korven korven-dos korven-view korven-mkboard; do
  program="$contents/usr/bin/$name"
  [ -x "$program" ] || fail "the package has no /usr/bin/$name"
  [ -e "$contents/usr/share/man/man1/$name.1.gz" ] || fail "the package has no manual page for $name"
  shown=$("$program" --version)
  [ "$(sed -n 1p <<< "$shown")" = "$name $version" ] || fail "$name --version does not say $name $version"
  [ "$(sed -n 2p <<< "$shown")" = "$(sed -n 3p "$root/LICENSE")" ] || fail "$name --version has not LICENSE's copyright line"
done
title=$(zcat "$contents/usr/share/man/man1/korven.1.gz" | sed -n '/^\.TH /p')
[[ "$title" == *"\"KORVEN $version\""* ]] || fail "korven.1 does not carry version $version: $title"
[[ "$(dpkg-deb -f "$deb" Depends)" == *libstdc++6* ]] || fail "the package does not use the shared C++ runtime"
echo "deb: $deb (install with: dpkg -i $deb)"

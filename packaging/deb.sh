#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package of KORVEN, built from the packaging files in packaging/debian: the
# working tree (without its builds) is copied to build/deb/korven-VERSION, given those
# files as its debian/ and a changelog entry for the version in project(), and built as
# a source and a binary package (the suite runs in dh_auto_test). Lintian must then find
# no error and no warning (its informational tags are shown too); the package's contents,
# each program's --version and its hardening (hardening-check) are checked from the .deb
# itself. Everything is left in build/deb.
# Usage: packaging/deb.sh   (DEB_BUILD_OPTIONS is passed on, e.g. nocheck; it defaults to one
# job per core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/deb"
fail() { echo "deb: $*" >&2; exit 1; }

# What the build and the checks need from Debian, as packaging/debian/control lists it.
needed=(build-essential debhelper dpkg-dev fakeroot lintian cmake ninja-build libgtest-dev devscripts)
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
lintian --fail-on error,warning -I "$changes" | tee "$out/lintian.log" ||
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
  [[ "$(sed -n 3p <<< "$shown")" == "$(sed -n 1p "$root/LICENSE"):"* ]] || fail "$name --version has no licence line"
done
doc="$contents/usr/share/doc/korven"
[ -f "$doc/README.md.gz" ] || [ -f "$doc/README.md" ] || fail "the package has no README.md in /usr/share/doc/korven"
# Every file of examples/, its folders' too (debhelper may have compressed one).
while IFS= read -r example; do
  [ -f "$doc/examples/$example" ] || [ -f "$doc/examples/$example.gz" ] || fail "the package has no example $example"
done < <(cd "$root/examples" && find . -type f | sed 's|^\./||')

# Hardening, as hardening-check finds it in each program. Two findings depend on more
# than KORVEN's flags, and are looked at where they come from:
# - control-flow protection is marked in a program only when every object linked into it
#   is; where the C library's own start files lack the mark (Debian 12), the program
#   cannot carry it, and every object KORVEN compiled must carry it instead;
# - fortify: korven-view and korven-mkboard make no call that fortify could check (every
#   buffer goes with its own size; see korven.lintian-overrides), so for them the finding
#   is shown, not counted.
probe="$out/cet-probe"
printf 'int main() { return 0; }\n' > "$probe.c"
cet=yes
if ! { cc -fcf-protection -o "$probe" "$probe.c" 2>/dev/null && readelf -n "$probe" | grep -q 'x86 feature: IBT, SHSTK'; }; then
  cet=no
  build_dir=$(find "$source" -maxdepth 1 -type d -name 'obj-*' | head -n 1)
  objects=$(find "$build_dir/CMakeFiles" -name '*.o' -path '*korven*' | wc -l)
  marked=$(find "$build_dir/CMakeFiles" -name '*.o' -path '*korven*' -exec sh -c 'readelf -n "$1" | grep -q "x86 feature: IBT, SHSTK"' _ {} \; -print | wc -l)
  [ "$objects" -gt 0 ] && [ "$objects" -eq "$marked" ] || fail "$marked of $objects objects carry control-flow protection"
  echo "deb: control-flow protection: every one of KORVEN's $objects objects has it; this system's start files do not, so no program can"
fi
for name in korven korven-dos korven-view korven-mkboard; do
  skip=()
  [ "$cet" = yes ] || skip+=(--nocfprotection)
  case $name in korven-view | korven-mkboard) skip+=(--nofortify) ;; esac
  hardening-check "${skip[@]}" "$contents/usr/bin/$name" | tee -a "$out/hardening.log" ||
    fail "hardening-check finds $name unprotected (see above)"
done
title=$(zcat "$contents/usr/share/man/man1/korven.1.gz" | sed -n '/^\.TH /p')
[[ "$title" == *"\"KORVEN $version\""* ]] || fail "korven.1 does not carry version $version: $title"
[[ "$(dpkg-deb -f "$deb" Depends)" == *libstdc++6* ]] || fail "the package does not use the shared C++ runtime"
echo "deb: $deb (install with: dpkg -i $deb)"

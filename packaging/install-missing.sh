# SPDX-License-Identifier: MIT
# Sourced by the scripts that need Debian packages (make deb, make ports):
# install_missing PACKAGE... installs those that are not installed yet, quietly, with
# sudo unless root, waiting up to 5 min for another apt to let go of its lock. The line
# it prints starts with $install_prefix.
install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "${install_prefix:-}installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q >/dev/null &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
      -o DPkg::Lock::Timeout=300 "${missing[@]}" >/dev/null
}

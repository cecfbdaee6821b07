# Sourced by scripts/setup and the test scripts, from the repository root:
# what depends on the machine's Debian release (12 or 13) and processor
# (x86-64 or 64-bit Arm). Every answer comes from apt, its configuration and
# its package lists, so with APT_CONFIG naming a private configuration for
# another release or architecture these functions answer for that machine.

# debian_arch: the architecture apt installs packages for (amd64, arm64).
debian_arch() {
  local arch=""
  eval "$(apt-config shell arch APT::Architecture)"
  echo "${arch:-$(dpkg --print-architecture)}"
}

# wine_runs_windows_build: whether Debian's Wine on this machine runs the
# Windows build, whose programs are x86-64 ones. Only on amd64: the arm64
# Wine runs Windows programs for Arm and brings no x86-64 emulation.
wine_runs_windows_build() {
  [ "$(debian_arch)" = amd64 ]
}

# apt_states PACKAGE...: one line "<package> <installed> <candidate>" for each
# package apt knows, "(none)" where there is no such version.
apt_states() {
  apt-cache policy "$@" 2>/dev/null | awk '
    /^[^ ].*:$/ { if (name != "") print name, installed, candidate
                  name = substr($0, 1, length($0) - 1); installed = candidate = "(none)" }
    /^  Installed:/ { installed = $2 }
    /^  Candidate:/ { candidate = $2 }
    END { if (name != "") print name, installed, candidate }'
}

# first_available STATES "PACKAGES" ...: of the groups of packages (each
# argument one group, names apart by spaces), prints the first that is
# installed in full, or else the first whose every package the distribution
# packages; fails when there is none. STATES is what apt_states printed for
# them (asked once: each question to apt takes it a while).
first_available() {
  local states=$1 want group p column ok
  shift
  for want in installed packaged; do
    column=2
    [ "$want" = packaged ] && column=3
    for group in "$@"; do
      ok=yes
      for p in $group; do
        awk -v p="$p" -v c="$column" '$1 == p && $c != "(none)" { found = 1 } END { exit !found }' <<<"$states" ||
          ok=no
      done
      if [ "$ok" = yes ]; then
        echo "$group"
        return 0
      fi
    done
  done
  return 1
}

# fuzz_clang_versions: the clang versions the fuzz preset takes, in its order
# of preference (cmake/toolchains/fuzz-clang.cmake names them).
fuzz_clang_versions() {
  sed -n 's/^set(MORVANE_FUZZ_CLANG_VERSIONS \(.*\))$/\1/p' cmake/toolchains/fuzz-clang.cmake
}

# platform_packages: the Debian packages of scripts/setup that differ between
# releases and processors, one group a line; fails, saying why, when a
# package the build cannot do without is not packaged.
platform_packages() {
  local groups=() v clang states
  for v in $(fuzz_clang_versions); do groups+=("clang-$v libclang-rt-$v-dev"); done
  # Word splitting turns the groups into the names they hold.
  states=$(apt_states $(printf '%s ' "${groups[@]}") clang-format-14 fusefat)
  if ! clang=$(first_available "$states" "${groups[@]}"); then
    echo "setup: none of clang $(fuzz_clang_versions | sed 's/ /, /g') with its runtime is packaged here (the fuzz preset needs one)" >&2
    return 1
  fi
  echo "$clang"
  # The format check pins this version (scripts/format) and says in one line
  # that it is skipped where the distribution has none (Debian 13).
  first_available "$states" clang-format-14 || true
  # A FAT file system through FUSE, for the test of copying where a file
  # system has no hard links; it is skipped where Debian 12 on Arm has none.
  first_available "$states" fusefat || true
  # Wine only where it runs the Windows build; the cross-compiler exists
  # everywhere, so the Windows build itself is made on every machine.
  if wine_runs_windows_build; then echo "wine wine64"; fi
}

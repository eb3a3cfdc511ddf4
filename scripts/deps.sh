#!/usr/bin/env bash
# Installs the Debian packages Magnora needs to build, test and run, and nothing
# when everything is already present. Sourced by run.sh and test.sh.
magnora_packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libjpeg-dev libpng-dev libtiff-dev libexiv2-dev liblcms2-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev libgs-common
  xvfb xauth xdotool python3 fonts-ipafont-gothic
  desktop-file-utils appstream man-db groff-base locales parallel clang-format
)

# Tools of the packaging and artwork scripts (scripts/package.sh, scripts/make_icon.py,
# scripts/make_readme_screenshot.sh), not needed to build or test.
magnora_tool_packages=(
  dpkg-dev fakeroot file lintian librsvg2-bin imagemagick libgtk-3-bin dex
)

magnora_install_deps() {
  magnora_install_packages "${magnora_packages[@]}"
}

magnora_install_tools() {
  magnora_install_packages "${magnora_tool_packages[@]}"
}

magnora_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq &&
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (once) and builds incrementally into build/ (or $MAGNORA_BUILD_DIR).
magnora_build() {
  local root build
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${MAGNORA_BUILD_DIR:-$root/build}
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${MAGNORA_BUILD_TYPE:-Release} >/dev/null || return 1
  fi
  cmake --build "$build" -j "$(nproc)" -- --no-print-directory "$@"
}

#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Tavelo need, and only those that are missing.
# With --hyprland-vm, also those of the opt-in run on the real compositor (scripts/hyprland-vm-test.sh).
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  qt6-base-dev qt6-qpa-plugins libssl-dev libsecret-1-dev nlohmann-json3-dev libcurl4-openssl-dev
  libarchive-dev minisign libspdlog-dev libfmt-dev libicu-dev libxcb1-dev libxcb-ewmh-dev libxcb-randr0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-xserver-utils x11-utils xdotool openbox chromium fonts-dejavu-core
  dbus dbus-bin gnome-keyring libsecret-tools libglib2.0-bin lua5.4
  python3 python3-cryptography openssl procps curl
  mutter xwayland qt6-wayland
  g++-mingw-w64-x86-64-posix
  # the Windows test program (tests/windows): GoogleTest's sources, built with MinGW-w64, and Wine 8
  # (64-bit only) to run it
  googletest wine64
  # the format check (scripts/check-format.sh)
  clang-format-14
  # fuzz targets (tests/fuzz): clang with libFuzzer and the sanitizer runtimes, Lua to read strings back
  clang-14 libclang-rt-14-dev liblua5.4-dev
)

# scripts/hyprland-vm-test.sh: a Debian root, booted by software emulation
if [ "${1:-}" == "--hyprland-vm" ]; then
  PACKAGES+=(debootstrap qemu-system-x86 qemu-utils e2fsprogs)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

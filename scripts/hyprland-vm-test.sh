#!/usr/bin/env bash
# Opt-in, not part of ./test.sh: runs the Hyprland launch cases on the real compositor. For each of
# Hyprland from trixie-backports (0.55.x, classic configuration) and from unstable (the newest, Lua
# only from 0.57) it builds a small Debian root with Hyprland, chromium, seatd and grim, boots it
# in QEMU by software emulation (no KVM) with two virtual outputs, starts Hyprland there and runs
# the packaged launcher for each case (tests/hyprland-vm/run-cases.sh), judging the end state from
# `hyprctl -j clients` and taking a screenshot of each output.
#
#   scripts/hyprland-vm-test.sh [work folder]      (default build/hyprland-vm; run as root)
#
# TAVELO_VM_CHROMIUM_FLAGS adds switches to every start of the guest's chromium (for comparisons
# on a busy machine; a station adds none).
#
# Needs the packages of `scripts/install-deps.sh --hyprland-vm` and network access to the Debian
# archive (TAVELO_VM_MIRROR). The roots are kept in the work folder and reused by later runs;
# results (logs, client lists, screenshots) go to <work>/<flavour>/results.
set -euo pipefail

project=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$project/build/hyprland-vm}
build=${TAVELO_VM_BUILD_DIR:-$project/build}
mirror=${TAVELO_VM_MIRROR:-http://deb.debian.org/debian}
flavours=${TAVELO_VM_FLAVOURS:-"backports unstable"}
[ "$(id -u)" -eq 0 ] || { echo "hyprland-vm-test: run as root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap qemu-system-x86_64 mkfs.ext4; do
  command -v "$tool" >/dev/null || { echo "hyprland-vm-test: $tool is missing: scripts/install-deps.sh --hyprland-vm" >&2; exit 1; }
done

echo "== building the packaged launcher in $build"
nice -n 19 cmake --build "$build" --target tavelo_packaged
launcher=$build/packaged/tavelo

GUEST_PACKAGES=linux-image-amd64,initramfs-tools,udev,kmod,dbus,dbus-x11,seatd,grim,chromium,xwayland,python3,procps,fonts-dejavu-core,libgl1-mesa-dri,libegl-mesa0,mesa-vulkan-drivers,ca-certificates,libqt6widgets6,qt6-wayland,libsecret-1-0

# Unmounts whatever is mounted inside the root (debootstrap mounts /proc and /sys there), deepest
# first; fails when something stays mounted, so that nothing below ever reaches the host's files.
unmount_in() { # root
  local mounts
  case $(realpath -m "${1:-/}") in /) echo "hyprland-vm-test: no root to unmount in" >&2; return 1 ;; esac
  mounts=$(awk -v r="$(realpath -m "$1")/" 'index($2, r) == 1 {print $2}' /proc/mounts | sort -r)
  for m in $mounts; do umount -l "$m" || true; done
  ! awk -v r="$(realpath -m "$1")/" 'index($2, r) == 1 {found = 1} END {exit !found}' /proc/mounts
}

# A Debian root with Hyprland of the flavour's suite, kept once complete.
make_root() { # flavour, root
  local flavour=$1 root=$2 suite
  unmount_in "$root" || { echo "hyprland-vm-test: something stays mounted in $root" >&2; exit 1; }
  [ -e "$root/.complete" ] && return 0
  rm -rf --one-file-system "$root"
  mkdir -p "$root"
  echo "== $flavour: debootstrap trixie into $root"
  mkdir -p "$work/cache"
  nice -n 19 debootstrap --variant=minbase --cache-dir="$work/cache" trixie "$root" "$mirror"
  unmount_in "$root" || { echo "hyprland-vm-test: something stays mounted in $root" >&2; exit 1; }
  case $flavour in
    backports) suite=trixie-backports ;;
    unstable) suite=unstable ;;
  esac
  echo "deb $mirror $suite main" >"$root/etc/apt/sources.list.d/$suite.list"
  # A mirror that is a snapshot of the archive serves Release files past their validity.
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99snapshot"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" # no services start in the chroot
  chmod +x "$root/usr/sbin/policy-rc.d"
  mount -t proc proc "$root/proc"
  trap "unmount_in '$root'" EXIT
  cp "$work"/cache/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
  chroot "$root" apt-get update -qq
  echo "== $flavour: the guest's packages, and Hyprland from $suite"
  DEBIAN_FRONTEND=noninteractive nice -n 19 chroot "$root" apt-get install -y -qq --no-install-recommends \
    ${GUEST_PACKAGES//,/ }
  DEBIAN_FRONTEND=noninteractive nice -n 19 chroot "$root" apt-get install -y -qq --no-install-recommends -t "$suite" hyprland
  chroot "$root" apt-get clean
  rm -f "$root/usr/sbin/policy-rc.d"
  chroot "$root" useradd -m -G video,render,input -s /bin/bash station
  unmount_in "$root" || { echo "hyprland-vm-test: something stays mounted in $root" >&2; exit 1; }
  touch "$root/.complete"
}

# The launcher, the libraries of this machine that the root lacks (it is built on Debian 12), and
# the guest's scripts.
install_tavelo() { # root
  local root=$1 lib missing
  mkdir -p "$root/opt/tavelo/lib" "$root/opt/tavelo-vm"
  cp "$launcher" "$root/opt/tavelo/tavelo"
  # A library copied in may need more that the root lacks (this machine's libcurl needs librtmp):
  # again until nothing is missing.
  for _ in 1 2 3 4 5 6 7 8; do
    missing=$(chroot "$root" env LD_LIBRARY_PATH=/opt/tavelo/lib ldd /opt/tavelo/tavelo | awk '/not found/ {print $1}' | sort -u)
    [ -n "$missing" ] || break
    for lib in $missing; do
      cp -L "$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')" "$root/opt/tavelo/lib/"
    done
  done
  [ -z "$missing" ] || { echo "hyprland-vm-test: the root lacks libraries of the launcher: $missing" >&2; exit 1; }
  cp "$project"/tests/hyprland-vm/* "$root/opt/tavelo-vm/"
  # Switches for the guest's browser (none by default: a station adds none).
  printf '%s\n' "${TAVELO_VM_CHROMIUM_FLAGS:-}" >"$root/opt/tavelo-vm/chromium-flags"
  chown -R 1000:1000 "$root/opt/tavelo"
}

# Without a display of its own QEMU reports only the first output as connected; the guest's kernel
# is told that the second one is connected too.
OUTPUTS="video=Virtual-2:e"

# The emulated processor without AVX: code that llvmpipe (Hyprland's renderer there) compiles for
# AVX crashed under this emulation (Hyprland 0.55.2 with LLVM 19 at its first shader).
CPU=max,-avx,-avx2,-fma,-f16c

boot() { # flavour, root, results
  local flavour=$1 root=$2 results=$3 image=$work/$1/root.img kernel initrd
  kernel=$(ls "$root"/boot/vmlinuz-* | tail -1)
  initrd=$(ls "$root"/boot/initrd.img-* | tail -1)
  rm -f "$image"
  mkfs.ext4 -q -F -L tavelo-vm -d "$root" "$image" 8G
  rm -rf "$results"
  mkdir -p "$results"
  chmod 777 "$results"
  echo "== $flavour: booting ($(du -sh "$root" | cut -f1) root) under QEMU without KVM"
  timeout 2400 nice -n 10 qemu-system-x86_64 -accel tcg -cpu "$CPU" -smp 2 -m 4096 -no-reboot \
    -kernel "$kernel" -initrd "$initrd" \
    -append "root=/dev/vda rw console=ttyS0 init=/opt/tavelo-vm/guest-init.sh $OUTPUTS" \
    -drive "file=$image,if=virtio,format=raw" \
    -device virtio-gpu-pci,max_outputs=2 -display none -vga none \
    -virtfs "local,path=$results,mount_tag=results,security_model=none" \
    -serial "file:$results/serial.log" -monitor none || echo "hyprland-vm-test: QEMU ended with $?"
  rm -f "$image"
}

failed=0
for flavour in $flavours; do
  start=$(date +%s)
  root=$work/$flavour/root
  results=$work/$flavour/results
  make_root "$flavour" "$root"
  install_tavelo "$root"
  boot "$flavour" "$root" "$results"
  echo "== $flavour: $(( $(date +%s) - start )) s"
  if ! grep -E '^(PASS|FAIL)' "$results/cases.log" 2>/dev/null; then
    echo "FAIL $flavour: no case ran (see $results/serial.log)"
    failed=1
  fi
  grep -q '^FAIL' "$results/cases.log" 2>/dev/null && failed=1
done
exit $failed

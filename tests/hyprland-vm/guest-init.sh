#!/bin/bash
# The virtual machine's first process: mounts what Hyprland needs, runs the launch cases as the user
# "station" and powers the machine off. Its output goes to the serial console; the results go to
# the shared folder "results".
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm /run /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mkdir -p /results
modprobe 9pnet_virtio 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /results || echo "guest: no results folder"
hostname tavelo-vm
udevadm_ok=0
if [ -x /lib/systemd/systemd-udevd ]; then
  /lib/systemd/systemd-udevd --daemon && udevadm trigger --action=add && udevadm settle --timeout=60 && udevadm_ok=1
fi
echo "guest: udev=$udevadm_ok, DRM: $(ls /dev/dri 2>/dev/null | tr '\n' ' ')"
mkdir -p /run/user/1000 && chown station:station /run/user/1000 && chmod 700 /run/user/1000
mkdir -p /run/dbus && dbus-daemon --system --fork 2>/dev/null || true
seatd -g video >/results/seatd.log 2>&1 &
sleep 1
su - station -c "/opt/tavelo-vm/run-cases.sh" 2>&1 | tee /results/cases.log
sync
echo "guest: done"
echo o >/proc/sysrq-trigger
sleep 30

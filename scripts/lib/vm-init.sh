#!/bin/busybox sh
# The virtual PC's first program (its initramfs holds this, a static busybox and the kernel's
# modules for a shared folder). It mounts the host's file tree read-only as the root of the
# tests, with writable scratch places of the virtual PC's own, runs the job the host left in
# the shared exchange folder, and powers the virtual PC off whatever the job came to.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

off() { echo "vm: $*"; poweroff -f; }

for m in $(cat /modules/order); do
  insmod "/modules/$m.ko" || off "cannot load the module $m"
done

# The exchange folder (writable, the host's build-vm/io): the job and the results.
mkdir -p /io /root
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none io /io || off "no exchange folder"
. /io/job.env || off "no job in the exchange folder"
# The host's tree: read-only, so nothing in the virtual PC can change the host's files.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /root ||
  off "no host file tree"
# A tree under /tmp or /run (a clone there) would be hidden by the scratch places mounted over
# them below: it is held aside here and put back at its own path on top of them.
mkdir -p /tree
mount -o bind "/root$VM_TREE" /tree || off "no tree at $VM_TREE"
mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
mount --move /dev /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /root/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /root/dev/shm
# tmpfs keeps file capabilities (security.capability), which a read-only shared folder cannot.
mount -t tmpfs -o mode=1777 tmpfs /root/tmp
mount -t tmpfs -o mode=0755 tmpfs /root/run
case $VM_TREE in
  /tmp | /tmp/* | /run | /run/*)
    mkdir -p "/root$VM_TREE"
    mount -o bind /tree "/root$VM_TREE" || off "cannot put the tree back at $VM_TREE"
    ;;
esac
mount --move /io "/root$VM_IO"

chroot /root /bin/bash "$VM_TREE/scripts/lib/vm-guest.sh"
echo "vm: the job ended with status $?"
poweroff -f

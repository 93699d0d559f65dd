#!/usr/bin/env bash
# Runs, in a virtual PC, the release tests that need a real kernel which this machine's may not
# offer: the i386 port trap and the i386 card executable through the 64-bit trap (a kernel that
# runs 32-bit programs), the i386 empty-root reflash, and both architectures' card executables on
# the machine's own I/O ports with no card behind them (ports read FF), as root and as a member
# of the card's group with and without the capability grant (scripts/lib/vm-guest.sh says which).
#
# The virtual PC: qemu-system-x86_64 without hardware acceleration (TCG), Debian's own kernel
# (the package linux-image-amd64 names, fetched once from the package mirror into build-vm/cache),
# an initramfs of busybox-static and the kernel's own modules for a shared folder
# (scripts/lib/vm-init.sh), and the host's file tree shared read-only (9p), so the test binary of
# the normal build runs there with its libraries, ctest and tmux. Scratch places (/tmp, /run) are
# the virtual PC's own memory file systems, which also keep file capabilities. The console goes
# to standard output; the result comes back through build-vm/io.
#
# Needs what scripts/release-test.sh needs (scripts/test.sh, scripts/release.sh) and root.
# Environment: QELBAS_VM_TIMEOUT, the bound in seconds on the virtual PC's whole run (default
# 900: qemu is killed and the stage fails past it); QELBAS_VM_TIMEOUT_FACTOR, the suites' wait
# factor inside (default 3: every port access of a trapped program is a round trip through the
# emulated processor); QELBAS_VM_COMMAND, a shell command run inside in place of the suites (in
# the source tree, with the suites' environment), for looking into a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/check.sh
fail_prefix="vm-test.sh: "
[ "$(id -u)" -eq 0 ] || fail "needs root (the host's whole file tree is shared with the virtual PC)"
for f in build/qelbas_tests release/x86_64/QelBas_SPI release/i386/QelBas_SPI; do
  [ -e "$f" ] || fail "$f is missing (scripts/test.sh, scripts/release.sh)"
done
scripts/deps.sh qemu-system-x86 busybox-static libcap2-bin tmux xz-utils binutils
started=$SECONDS
vm=$PWD/build-vm
mkdir -p "$vm/cache"

# The kernel: the one Debian's linux-image-amd64 depends on, as a package file in the cache.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1
}
# The package lists may be locked by another apt for a while: tried again after a pause.
retry() {
  local try
  for try in 1 2 3 4 5; do
    "$@" && return 0
    [ "$try" -lt 5 ] && sleep 30
  done
  return 1
}
pkg=$(kernel_package)
if [ -z "$pkg" ]; then
  retry apt-get update -qq || true
  pkg=$(kernel_package)
fi
[ -n "$pkg" ] || fail "the package mirror names no kernel for linux-image-amd64"
deb=$(ls "$vm/cache/${pkg}"_*.deb 2>/dev/null | head -1 || true)
fetch() { (cd "$vm/cache" && apt-get download -q -o APT::Sandbox::User=root "$pkg"); }
if [ -z "$deb" ]; then
  echo "== the virtual PC's kernel: fetching $pkg"
  # Lists older than the mirror may name a kernel it no longer holds: then once more, updated.
  if ! fetch; then
    retry apt-get update -qq || true
    pkg=$(kernel_package)
    [ -n "$pkg" ] && retry fetch || fail "cannot fetch the kernel package ${pkg:-of linux-image-amd64}"
  fi
  deb=$(ls "$vm/cache/${pkg}"_*.deb | head -1)
fi

# The kernel and the modules for the shared folders, unpacked once per package file.
kdir=$vm/kernel/$(basename "$deb" .deb)
if [ ! -e "$kdir/done" ]; then
  rm -rf "$kdir"
  mkdir -p "$kdir"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kdir" --wildcards './boot/vmlinuz-*' \
    './lib/modules/*/kernel/fs/*' './lib/modules/*/kernel/net/9p/*' \
    './lib/modules/*/kernel/drivers/virtio/*'
  # The compressed kernel unpacks itself, which costs an emulated processor most of a minute;
  # qemu starts the unpacked one directly (its PVH entry). Where that fails, the packed one.
  vmlinuz=$(ls "$kdir"/boot/vmlinuz-*)
  offset=$(LC_ALL=C grep -abo $'\xfd7zXZ\x00' "$vmlinuz" | head -1 | cut -d: -f1 || true)
  if [ -n "$offset" ]; then
    tail -c +$((offset + 1)) "$vmlinuz" | xz -dc >"$kdir/vmlinux" 2>/dev/null || true
  fi
  # 0x12: the note of the 32-bit entry point that qemu starts an unpacked kernel at.
  readelf -n "$kdir/vmlinux" 2>/dev/null | grep -Eq '\(0x00000012\)|PHYS32_ENTRY' ||
    rm -f "$kdir/vmlinux"
  touch "$kdir/done"
fi
kernel=$kdir/vmlinux
[ -e "$kernel" ] || kernel=$(ls "$kdir"/boot/vmlinuz-*)

# The initramfs: busybox, the init program, and the modules for 9p over virtio in the order
# their dependencies ask (a module built into the kernel has no file and is passed over).
declare -A modfile=() seen=()
while IFS= read -r ko; do
  name=$(basename "$ko" .ko)
  modfile[${name//-/_}]=$ko
done < <(find "$kdir/lib/modules" -name '*.ko')
order=()
add_module() {
  local m=${1//-/_} d
  [ -n "${seen[$m]:-}" ] && return
  seen[$m]=1
  [ -n "${modfile[$m]:-}" ] || return 0
  for d in $(tr '\0' '\n' <"${modfile[$m]}" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$d"
  done
  order+=("$m")
}
for m in virtio_pci 9pnet_virtio 9p; do add_module "$m"; done
initrd=$vm/initrd
rm -rf "$initrd"
mkdir -p "$initrd"/{bin,dev,proc,sys,modules}
cp /bin/busybox "$initrd/bin/busybox"
cp scripts/lib/vm-init.sh "$initrd/init"
chmod 0755 "$initrd/init"
for m in "${order[@]}"; do
  cp "${modfile[$m]}" "$initrd/modules/$m.ko"
  echo "$m" >>"$initrd/modules/order"
done
(cd "$initrd" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$vm/initrd.gz"
prepared=$((SECONDS - started))

# The exchange folder: the job in, the result out.
io=$vm/io
rm -rf "$io"
mkdir -p "$io" build/Testing
cat >"$io/job.env" <<EOF
export VM_TREE='$PWD'
export VM_IO='$io'
export VM_TIMEOUT_FACTOR='${QELBAS_VM_TIMEOUT_FACTOR:-3}'
EOF
printf 'export VM_COMMAND=%q\n' "${QELBAS_VM_COMMAND:-}" >>"$io/job.env"
console=$vm/console.log
: >"$console"
bound=${QELBAS_VM_TIMEOUT:-900}
echo "== the virtual PC: $(basename "$deb"), $(basename "$kernel"), up to $bound s"
qemu-system-x86_64 -nodefaults -no-user-config -display none -accel tcg -smp 2 -m 1536 \
  -kernel "$kernel" -initrd "$vm/initrd.gz" -no-reboot \
  -append "console=ttyS0 panic=-1 mitigations=off quiet" \
  -serial "file:$console" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$io,mount_tag=io,security_model=none,multidevs=remap" \
  </dev/null >"$vm/qemu.log" 2>&1 &
qemu=$!
echo "$qemu" >"$vm/qemu.pid"
# However this script ends, the virtual PC it started ends with it.
trap 'kill "$qemu" 2>/dev/null || true' EXIT
tail -n +1 -f --pid="$qemu" "$console" &
tailer=$!
booted=$SECONDS
while kill -0 "$qemu" 2>/dev/null; do
  if [ $((SECONDS - booted)) -ge "$bound" ]; then
    kill "$qemu"
    wait "$qemu" || true
    wait "$tailer" || true
    fail "the virtual PC did not finish within $bound s; stopped"
  fi
  sleep 1
done
qemu_status=0
wait "$qemu" || qemu_status=$?
wait "$tailer" || true
echo "== the virtual PC's stage: $((SECONDS - started)) s ($prepared s to prepare the kernel" \
  "and the initramfs, $((SECONDS - booted)) s running)"
[ "$qemu_status" -eq 0 ] || { cat "$vm/qemu.log" >&2; fail "qemu ended with status $qemu_status"; }
[ -s "$io/status" ] || fail "the virtual PC ended without a result"
[ "$(cat "$io/status")" = 0 ] || fail "suites failed in the virtual PC"
echo "== the virtual PC's suites passed"

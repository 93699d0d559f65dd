#!/bin/bash
# Inside the virtual PC (see scripts/vm-test.sh), as root on the host's tree (read-only): the
# suites that need a kernel that runs 32-bit programs and I/O ports with no card behind them.
# The results go to the console; the overall status to the exchange folder ($VM_IO/status).
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8
cd "$VM_TREE" || exit 1
mkdir -p /run/lock && chmod 1777 /run/lock

# A member of the card's group, as technicians are on a service PC: the host's account files
# with the group and the user added, in the virtual PC only.
member=qelbasvm
mkdir -p /run/vm-etc
cp /etc/passwd /run/vm-etc/
free_id() { awk -F: 'BEGIN { n = 60000 } $3 >= n && $3 < 65000 { n = $3 + 1 } END { print n }' "$1"; }
gid=$(awk -F: '$1 == "qelbas" { print $3 }' /etc/group)
[ -n "$gid" ] || gid=$(free_id /etc/group)
awk -F: -v OFS=: -v m="$member" -v gid="$gid" \
  '$1 == "qelbas" { $4 = $4 == "" ? m : $4 "," m; found = 1 } { print }
   END { if (!found) print "qelbas", "x", gid, m }' /etc/group >/run/vm-etc/group
echo "$member:x:$(free_id /etc/passwd):$gid::/tmp:/bin/sh" >>/run/vm-etc/passwd
mount --bind /run/vm-etc/passwd /etc/passwd
mount --bind /run/vm-etc/group /etc/group
# ctest writes its own logs in the build folder.
mount -t tmpfs tmpfs build/Testing

export QELBAS_TEST_REAL_PORTS=1 QELBAS_TEST_USER=$member
export QELBAS_TEST_TIMEOUT_FACTOR=${VM_TIMEOUT_FACTOR:-3}
source scripts/lib/release-suites.sh
echo "vm: $(uname -sr) on $(nproc) processors, 32-bit programs: $(release/i386/mkjic >/dev/null 2>&1; [ $? -ne 126 ] && echo yes || echo no)"
if [ -n "${VM_COMMAND:-}" ]; then
  bash -c "$VM_COMMAND" </dev/null
  status=$?
  echo "$status" >"$VM_IO/status"
  exit "$status"
fi
status=0
suite() {  # TITLE ARCH TRAP_ARCH REGEX [JOBS]
  echo "== vm: $1"
  local start=$SECONDS
  run_suites "${@:2}" </dev/null || status=1
  echo "== vm: $1: $((SECONDS - start)) s"
}
# The machine's own ports: one program at a time holds the card, so one test at a time.
suite "release/x86_64 on the real ports, and refused them" x86_64 x86_64 "RealPorts|CardExecutable" 1
suite "release/i386 on the real ports" i386 i386 RealPorts 1
suite "release/i386: the port trap, the refusal without port access and the empty root" \
  i386 i386 'PortTrapEndToEnd|CardExecutable|StaticRelease'
suite "the i386 card executable through the 64-bit port trap" i386 x86_64 PortTrapEndToEnd
echo "$status" >"$VM_IO/status"
exit "$status"

#!/usr/bin/env bash
# Installs the tool as a service PC gets it and runs it there:
#   1. `cmake --install` into a scratch prefix: the executables, the example configuration, the
#      manual page and the links in bin; a second install keeps the operator's configuration and
#      logs;
#   2. the Debian package (cpack), unpacked into a scratch root with `dpkg -x`: its dependencies,
#      its files, its maintainer script (configuration written only when absent, the port grant
#      made or refused with a message, never a failed installation), and the installed emulator
#      executable run through its link in /usr/bin in a real 80 x 25 terminal.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
TMUX_TMP=$(mktemp -d /tmp/qelbas-install-XXXXXX)
. "$src/scripts/lib/tmux.sh"
trap 'tmux_stop; rm -rf "$TMUX_TMP"' EXIT
tmp=$TMUX_TMP

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

for tool in cpack dpkg-deb dpkg-shlibdeps file groff tmux; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (scripts/test.sh installs it: dpkg-dev file groff-base tmux)"
done

programs=(QelBas_SPI_sim mkjic)
for p in QelBas_SPI qelbas_porttrap; do [ -x "$build/$p" ] && programs+=("$p"); done

# --- 1. cmake --install -----------------------------------------------------------------------
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.out"
for p in "${programs[@]}"; do
  [ -x "$prefix/$p" ] || fail "$p not installed in the prefix"
  [ "$(readlink -f "$prefix/bin/$p")" = "$prefix/$p" ] || fail "bin/$p does not lead to $prefix/$p"
done
cmp -s "$prefix/QelBas_SPI.cfg" "$src/dist/QelBas_SPI.cfg.example" ||
  fail "the first install did not write the example configuration"
[ -f "$prefix/QelBas_SPI.cfg.example" ] || fail "no QelBas_SPI.cfg.example"
[ -f "$prefix/share/man/man1/QelBas_SPI.1" ] || fail "no manual page"
warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/QelBas_SPI.1" 2>&1)
[ -z "$warnings" ] || fail "the manual page has faults: $warnings"
printf '; the operator'"'"'s own\r\n""\r\n"Base_7C.jic"\r\n' >"$prefix/QelBas_SPI.cfg"
printf 'a log\r\n' >"$prefix/QelBas_SPI.log"
cp "$prefix/QelBas_SPI.cfg" "$tmp/cfg.saved"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.out"
cmp -s "$prefix/QelBas_SPI.cfg" "$tmp/cfg.saved" || fail "a second install changed the configuration"
[ "$(cat "$prefix/QelBas_SPI.log")" = $'a log\r' ] || fail "a second install changed a log"
# Another spelling of the name is the configuration too (names are matched ignoring case).
prefix2=$tmp/prefix2
mkdir -p "$prefix2" && echo '""' >"$prefix2/qelbas_spi.CFG"
cmake --install "$build" --prefix "$prefix2" >"$tmp/install.out"
[ ! -e "$prefix2/QelBas_SPI.cfg" ] || fail "an install added QelBas_SPI.cfg beside qelbas_spi.CFG"
ok "cmake --install: ${programs[*]}, links in bin, configuration kept"

# --- 2. The Debian package --------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.out" 2>&1 ||
  { cat "$tmp/cpack.out"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/qelbas-spi_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = libcap2-bin ] || fail "Recommends is not libcap2-bin"
dpkg-deb -c "$deb" >"$tmp/contents"
grep -q ' \./opt/qelbas-spi/QelBas_SPI\.cfg\.example$' "$tmp/contents" || fail "no example configuration"
grep -qi 'qelbas_spi\.cfg$\|\.log$\|\.flash$' "$tmp/contents" &&
  fail "the package owns an operator's file: $(grep -i 'qelbas_spi\.cfg$\|\.log$\|\.flash$' "$tmp/contents")"
root=$tmp/root
dpkg -x "$deb" "$root"
dpkg-deb -e "$deb" "$tmp/control"
dir=$root/opt/qelbas-spi
for p in "${programs[@]}"; do
  [ "$(readlink -f "$root/usr/bin/$p")" = "$dir/$p" ] || fail "/usr/bin/$p does not lead to $dir/$p"
done
[ "$(readlink -f "$root/usr/share/man/man1/QelBas_SPI.1")" = "$dir/share/man/man1/QelBas_SPI.1" ] ||
  fail "no manual page in /usr/share/man/man1"

# The maintainer script, as dpkg runs it for an installation under another root.
DPKG_ROOT=$root "$tmp/control/postinst" configure >"$tmp/postinst.out" 2>&1 ||
  { cat "$tmp/postinst.out"; fail "postinst failed"; }
cmp -s "$dir/QelBas_SPI.cfg" "$dir/QelBas_SPI.cfg.example" || fail "postinst wrote no configuration"
if [ -x "$dir/QelBas_SPI" ]; then
  if grep -q "granted cap_sys_rawio to $dir/QelBas_SPI" "$tmp/postinst.out"; then
    getcap "$dir/QelBas_SPI" | grep -q 'cap_sys_rawio[=+]ep\|cap_sys_rawio=ep' ||
      fail "postinst says granted, but: $(getcap "$dir/QelBas_SPI")"
    ok "postinst granted cap_sys_rawio"
  else
    grep -q "NOT granted cap_sys_rawio" "$tmp/postinst.out" ||
      fail "postinst neither granted the capability nor said why: $(cat "$tmp/postinst.out")"
    ok "postinst could not grant cap_sys_rawio and said so: $(cat "$tmp/postinst.out")"
  fi
  # Without setcap the installation still succeeds and says what to do.
  mkdir "$tmp/nosetcap"
  for t in find cp; do ln -s "$(command -v $t)" "$tmp/nosetcap/$t"; done
  PATH=$tmp/nosetcap DPKG_ROOT=$root /bin/sh "$tmp/control/postinst" configure >"$tmp/postinst.out" 2>&1 ||
    fail "postinst failed without setcap: $(cat "$tmp/postinst.out")"
  grep -q "setcap (package libcap2-bin) is not installed" "$tmp/postinst.out" ||
    fail "postinst without setcap said: $(cat "$tmp/postinst.out")"
fi
printf '; the operator'"'"'s own\r\n""\r\n"Base_3A.jic"\r\n' >"$dir/QelBas_SPI.cfg"
cp "$dir/QelBas_SPI.cfg" "$tmp/cfg.saved"
DPKG_ROOT=$root "$tmp/control/postinst" configure >"$tmp/postinst.out" 2>&1 || fail "postinst failed again"
cmp -s "$dir/QelBas_SPI.cfg" "$tmp/cfg.saved" || fail "postinst changed the operator's configuration"
ok "package: dependencies, files, maintainer script"

# The installed emulator executable, started through its link from another folder: it finds its
# configuration and image in its own folder and writes its flash file and log there.
"$root/usr/bin/mkjic" "$dir/Base_3A.jic" --id 3A --data 100000
mkdir "$tmp/elsewhere"
tmux_start "$tmp/elsewhere"
tmux_type "'$root/usr/bin/QelBas_SPI_sim' /F /SURE /RESET; echo \$? >'$tmp/status1'"
tmux_wait 300 test -s "$tmp/status1" || { tmux_screen; fail "the reflash did not end"; }
[ "$(cat "$tmp/status1")" = 0 ] || { tmux_screen; fail "the reflash ended with $(cat "$tmp/status1")"; }
[ "$(stat -c %s "$dir/QelBas_Sim.flash")" = $((4 << 20)) ] || fail "no 4 MB flash file in $dir"
# Window byte 0x100 carries the design identifier 3A; the flash holds it bit-reversed (5C).
[ "$(od -An -tx1 -j256 -N1 "$dir/QelBas_Sim.flash" | tr -d ' ')" = 5c ] || fail "flash byte 0x100"
grep -q '^  Data FPGA OK' "$dir/QelBas_SPI.log" || fail "the log does not say Data FPGA OK"
tmux_type "'$root/usr/bin/QelBas_SPI_sim'; echo \$? >'$tmp/status2'"
tmux_wait_text 60 "Current FPGA ID: 0x3A" || fail "the next start does not show the new design"
tmux_keys x
tmux_wait 60 test -s "$tmp/status2" || fail "the usage screen did not end"
[ "$(cat "$tmp/status2")" = 0 ] || fail "the usage screen ended with $(cat "$tmp/status2")"
[ -z "$(ls "$tmp/elsewhere")" ] || fail "files written into the shell's folder: $(ls "$tmp/elsewhere")"
ok "the installed QelBas_SPI_sim programs its flash and finds its files in $dir"

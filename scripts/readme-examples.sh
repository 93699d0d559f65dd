#!/usr/bin/env bash
# Runs the README's examples as a new user would: in a copy of the source tree, typed in order
# into one fresh shell in an 80 x 25 terminal (tmux), and checks what each leaves behind: the
# screen, its exit status, logs and flash bytes. The examples are taken from the README itself
# (each is the fenced block after a line "<!-- example NAME -->"), so the two cannot drift apart;
# every example needs a check below, and every check an example. After the last example the
# shell must still be in the tree's folder with no QELBAS_* variable set.
#   scripts/readme-examples.sh         in a scratch copy, removed afterwards
#   scripts/readme-examples.sh DIR     in a copy kept in DIR: a second run reuses its build
#                                      folders (demo/ always starts anew)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
"$src/scripts/deps.sh" tmux
TMUX_TMP=$(mktemp -d /tmp/qelbas-readme-XXXXXX)
. "$src/scripts/lib/tmux.sh"
trap 'tmux_stop; rm -rf "$TMUX_TMP"' EXIT
tmp=$TMUX_TMP
work=${1:-$tmp/tree}
ex=$tmp/examples

. "$src/scripts/lib/check.sh"
# A failed check shows the terminal as the example left it.
fail_context() { echo "--- screen:"; tmux_screen; }
skip() { echo "SKIP: $*"; }

# The source tree as a fresh clone has it: no build folders, no demo folder.
mkdir -p "$work" "$ex"
work=$(cd "$work" && pwd)
rm -rf "$work/demo"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf -) | tar -x -C "$work"
else
  tar -C "$src" --exclude='./build*' --exclude=./demo --exclude='*.flash' -cf - . | tar -x -C "$work"
fi

# The examples, in the README's order.
awk -v dir="$ex" '
  /^<!-- example [A-Za-z0-9_-]+ -->$/ { name = $3; want = 1; next }
  want && /^```/ { want = 0; inside = 1; order = order name "\n"; next }
  want { print "README: example " name " is not followed by a fenced block" > "/dev/stderr"; exit 1 }
  inside && /^```$/ { inside = 0; next }
  inside { print > (dir "/" name ".sh") }
  END { printf "%s", order > (dir "/order") }
' "$work/README.md"
[ -s "$ex/order" ] || fail "no examples found in the README"

# Whether this build ends each outcome with its own exit status (the menu asked for without a
# terminal then ends with 2); older builds end every run with 0.
outcome_status() {
  [ -n "${outcome_known:-}" ] && return "$outcome_known"
  local st=0
  QELBAS_SIM_FLASH=$tmp/probe.flash setsid -w "$work/build-demo/QelBas_SPI_sim" /MENU \
    </dev/null >/dev/null 2>&1 || st=$?
  outcome_known=1
  [ "$st" = 2 ] && outcome_known=0
  return "$outcome_known"
}
expect_status() {  # NAME WANTED: the example's exit status (from its status file)
  local got
  got=$(cat "$ex/$1.status")
  if [ "$got" != "$2" ]; then
    if [ "$2" != 0 ] && ! outcome_status; then
      skip "$1: exit status $2 not checked (this build ends every run with 0)"
    else
      fail "$1 ended with $got, not $2"
    fi
  fi
}
expect_text_status() {  # NAME WANTED: the status the example echoed ("exit status: N")
  if ! screen_has "exit status: $2"; then
    if [ "$2" != 0 ] && ! outcome_status; then
      skip "$1: exit status $2 not checked (this build ends every run with 0)"
    else
      fail "$1 does not show exit status: $2"
    fi
  fi
}
wait_done() {  # NAME SECONDS
  tmux_wait "$2" test -s "$ex/$1.status" || fail "$1 did not end within $2 s"
}
flash_byte() {  # FILE ADDRESS(decimal): the byte as two hex digits
  od -An -tx1 -j"$2" -N1 "$1" | tr -d ' '
}
# Window byte 0x100 carries the design identifier 3A; the flash holds it bit-reversed (5C).
expect_design_in_flash() {
  [ "$(flash_byte "$work/demo/QelBas_Sim.flash" 256)" = 5c ] || fail "$1: flash byte 0x100 is not 5C"
}
expect_log() {  # NAME TEXT: a line of demo/QelBas_SPI.log begins with TEXT
  grep -q "^$2" "$work/demo/QelBas_SPI.log" 2>/dev/null ||
    fail "$1: demo/QelBas_SPI.log lacks \"$2\""
}

check_demo() {
  # The first run builds the tool.
  tmux_wait 3600 screen_has "XT Bus Reset (Apply new FPGA)" ||
    { [ -s "$ex/demo.status" ] && fail "demo ended early"; fail "demo: no usage screen"; }
  screen_has "Current FPGA ID: 0xFF" || fail "demo: the blank flash does not show design FF"
  tmux_keys x
  wait_done demo 60
  expect_status demo 0
}
check_demo-reflash() {
  wait_done demo-reflash 600
  expect_status demo-reflash 0
  expect_design_in_flash demo-reflash
  expect_log demo-reflash "  Data FPGA OK"
}
check_mkjic-help() {
  wait_done mkjic-help 60
  expect_status mkjic-help 0
  screen_has "usage: mkjic OUT" || fail "mkjic-help shows no usage"
}
check_next-start() {
  tmux_wait_text 60 "Current FPGA ID: 0x3A" || fail "next-start"
  tmux_keys x
  wait_done next-start 60
  expect_status next-start 0
}
check_paced() {
  wait_done paced 900
  expect_status paced 0
  expect_design_in_flash paced
  expect_log paced "  Data FPGA OK"
}
check_stuck-reflash() {
  tmux_wait_text 300 "Check Flash Content Failed!" || fail "stuck-reflash"
  screen_has "Data at Add 0x001000:  Exp=0x" || fail "stuck-reflash shows no mismatch"
  tmux_keys x
  tmux_wait_text 60 "File: QelBas_SPI.log" || fail "stuck-reflash shows no log"
  tmux_keys Escape
  tmux_wait_text 60 "Update Failure - Do not Reset or Switch Off Unit" || fail "stuck-reflash"
  # Enter, not a letter: a letter close behind an Esc may be the rest of an Alt key and is dropped.
  tmux_keys Enter
  wait_done stuck-reflash 60
  expect_status stuck-reflash 1
  expect_log stuck-reflash "> Data FPGA Error:1"
  [ "$(flash_byte "$work/demo/QelBas_Sim.flash" 4096)" = ff ] || fail "stuck-reflash: byte 0x1000 was programmed"
}
check_stuck-check() {
  tmux_wait_text 300 "Check Flash Content Failed!" || fail "stuck-check"
  screen_has "Data at Add 0x001000:  Exp=0x" || fail "stuck-check shows no mismatch"
  tmux_keys x
  tmux_wait_text 60 "File: QelBas_SPI.log" || fail "stuck-check shows no log"
  tmux_keys Escape
  wait_done stuck-check 60
  expect_text_status stuck-check 1
  expect_log stuck-check "> Data at Add 0x001000:  Exp=0x"
}
check_porttrap() {
  wait_done porttrap 1800
  local st
  st=$(cat "$ex/porttrap.status")
  if [ "$st" != 0 ]; then
    if ! compgen -G "$work/tools/*porttrap*" >/dev/null &&
      ! grep -rqs qelbas_porttrap "$work/CMakeLists.txt" "$work/tools"; then
      skip "porttrap: qelbas_porttrap is not part of this tree"
      return
    fi
    if screen_has ptrace; then
      skip "porttrap: ptrace is refused here: $(tmux_screen | grep ptrace | head -1)"
      return
    fi
    fail "porttrap ended with $st"
  fi
  expect_design_in_flash porttrap
  expect_log porttrap "  Data FPGA OK"
}

# Every example has its check and every check its example.
mapfile -t names <"$ex/order"
for f in $(declare -F | awk '{print $3}' | grep '^check_'); do
  n=${f#check_}
  printf '%s\n' "${names[@]}" | grep -qx -- "$n" || fail "the README has no example $n"
done
for n in "${names[@]}"; do
  declare -F "check_$n" >/dev/null || fail "no check for the README's example $n"
done

tmux_start "$work"
for n in "${names[@]}"; do
  echo "--- example $n:"
  sed 's/^/    /' "$ex/$n.sh"
  rm -f "$work/demo/QelBas_SPI.log"
  tmux_cmd send-keys -t t C-l
  tmux_type ". '$ex/$n.sh'; echo \$? >'$ex/$n.status'"
  "check_$n"
  echo "ok: $n"
done

# The shell the examples ran in: still in the tree's folder, no emulator setting left behind.
tmux_type "{ pwd; env | grep -c '^QELBAS_'; } >'$tmp/after'"
tmux_wait 60 test -s "$tmp/after" || fail "the shell does not answer after the examples"
[ "$(sed -n 1p "$tmp/after")" = "$work" ] || fail "the examples left the shell in $(sed -n 1p "$tmp/after")"
[ "$(sed -n 2p "$tmp/after")" = 0 ] || fail "the examples left QELBAS_* variables set"
echo "README examples: all ${#names[@]} ran in order"

#!/usr/bin/env bash
# The card's state where fleet tools look, with the real tools, unpacked from Debian's packages by
# scripts/monitoring-tools.sh and never installed (no service is enabled or started):
#   - promtool check metrics passes on the textfile the emulator's runs keep;
#   - node_exporter, started here on a free loopback port with its textfile collector pointed at
#     a folder that holds a link to the file (as the package makes one), serves
#     qelbas_spi_last_run_success 1 after a passing reflash and 0 after a failing check, the
#     card's design, and qelbas_spi_reflash_incomplete 1 when a reflash did not complete;
#   - ansible localhost -m setup, with its fact path pointed at a folder holding the fact as the
#     package installs it, shows ansible_local.qelbas_spi; the /STATE run behind it reads no
#     configuration, image or flash file (a FIFO at each is not waited on) and writes nothing.
# node_exporter is stopped by its process id. Ends with 77, a skip, where the tools are not
# unpacked (scripts/test.sh unpacks them) or ansible is missing.
#   tests/card_state_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tools=$build/monitoring-tools/root/usr/bin
promtool=$tools/promtool
node_exporter=$tools/prometheus-node-exporter
# The run record's fields in the fact: set to yes once the history is read for it.
records_connected=yes

. "$(dirname "$0")/../scripts/lib/check.sh"
for t in "$promtool" "$node_exporter"; do
  [ -x "$t" ] || { echo "SKIP: $t is missing (scripts/monitoring-tools.sh $build unpacks it)"; exit 77; }
done
command -v ansible >/dev/null || { echo "SKIP: ansible is missing (package ansible-core)"; exit 77; }

tmp=$(mktemp -d /tmp/qelbas-state-XXXXXX)
exporter=
cleanup() {
  if [ -n "$exporter" ]; then kill "$exporter" 2>/dev/null || true; wait "$exporter" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The tool's folder, the state folder and node_exporter's textfile folder with the package's link.
tool=$tmp/tool state=$tmp/state textfiles=$tmp/textfiles
mkdir -p "$tool" "$state" "$textfiles"
chmod 0755 "$tmp" "$state"
cp "$build/QelBas_SPI_sim" "$build/mkjic" "$tool/"
printf '""\r\n"Base_3A.jic"\r\n' >"$tool/QelBas_SPI.cfg"
"$tool/mkjic" "$tool/Base_3A.jic" --id 3A --data 0x200 >/dev/null
ln -s "$state/QelBas_SPI.prom" "$textfiles/qelbas_spi.prom"
sim() {  # SWITCHES...: the emulator's run, its state kept in $state; status in $status
  status=0
  (cd "$tool" && QELBAS_SIM_STATE=$state ./QelBas_SPI_sim "$@" </dev/null >"$tmp/run.out" 2>&1) || status=$?
}

# --- node_exporter on a free loopback port ---------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$node_exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$textfiles" >"$tmp/exporter.log" 2>&1 &
exporter=$!
scrape() {  # the metrics node_exporter serves now, into $tmp/scrape; false when it does not answer
  python3 - "$port" >"$tmp/scrape" 2>/dev/null <<'PY'
import sys, urllib.request
print(urllib.request.urlopen("http://127.0.0.1:%s/metrics" % sys.argv[1], timeout=60).read().decode())
PY
}
# It answers once it listens; a node_exporter that ended is a failure, not a wait.
until scrape; do
  kill -0 "$exporter" 2>/dev/null || { cat "$tmp/exporter.log"; fail "node_exporter ended"; }
  sleep 0.2
done
served() {  # LINE: node_exporter serves exactly this sample line
  scrape && grep -qxF "$1" "$tmp/scrape" || { grep qelbas "$tmp/scrape"; fail "node_exporter does not serve: $1"; }
}
checked() {  # WHEN: promtool's verdict on the file
  "$promtool" check metrics <"$state/QelBas_SPI.prom" >"$tmp/promtool.out" 2>&1 ||
    { cat "$tmp/promtool.out" "$state/QelBas_SPI.prom"; fail "promtool check metrics after $1"; }
  # Every sample is "name{labels} value": no timestamps.
  if grep -v '^#' "$state/QelBas_SPI.prom" | awk 'NF != 2' | grep -q .; then
    fail "a sample after $1 has a timestamp or is malformed"
  fi
}

# --- A passing reflash, a failing check, a reflash that did not complete ----------------------
sim /F /SURE /RESET  # the card then runs the new design
[ "$status" = 0 ] || { cat "$tmp/run.out"; fail "the reflash ended with $status"; }
checked "a passing reflash"
served 'qelbas_spi_last_run_success{run="reflash"} 1'
served 'qelbas_spi_reflash_incomplete 0'
served 'qelbas_spi_info{version="1.5.0"} 1'
grep -q '^qelbas_spi_last_reflash_timestamp_seconds [0-9.e+]\+$' "$tmp/scrape" || fail "no last reflash time"
grep -q '^qelbas_spi_last_run_timestamp_seconds{run="reflash"} [0-9.e+]\+$' "$tmp/scrape" || fail "no last run time"
ok "a passing reflash: promtool accepts the file, node_exporter serves success 1"

# Another image's content: the check of the flash finds errors.
"$tool/mkjic" "$tool/Base_3A.jic" --id 3A --data 0x300 >/dev/null
sim /C
[ "$status" = 1 ] || { cat "$tmp/run.out"; fail "the check against another image ended with $status"; }
checked "a failing check"
served 'qelbas_spi_last_run_success{run="check"} 0'
served 'qelbas_spi_card_design 58'
grep -q 'run="reflash"' "$tmp/scrape" && fail "the reflash's run is still served after the check"
ok "a failing check: node_exporter serves success 0 and the card's design"

printf 'a reflash began here\r\n' >"$tool/QelBas_SPI.incomplete"
sim /C
checked "a check after an incomplete reflash"
served 'qelbas_spi_reflash_incomplete 1'
ok "an incomplete reflash: node_exporter serves reflash_incomplete 1"
kill "$exporter"
wait "$exporter" 2>/dev/null || true
exporter=

# --- Ansible's local fact --------------------------------------------------------------------
facts=$tmp/facts
mkdir "$facts"
printf '#!/bin/sh\nexec %s/QelBas_SPI_sim /STATE\n' "$tool" >"$facts/qelbas_spi.fact"
chmod 0755 "$facts/qelbas_spi.fact"
# The /STATE run opens no configuration, image or flash file: a FIFO at each would hold it.
mv "$tool/QelBas_SPI.cfg" "$tmp/cfg.saved"
rm -f "$tool/Base_3A.jic"
mv "$tool/QelBas_Sim.flash" "$tmp/flash.saved"
for name in QelBas_SPI.cfg Base_3A.jic QelBas_Sim.flash; do mkfifo "$tool/$name"; done
(cd "$tool" && find . -printf '%p %s %T@\n' | sort) >"$tmp/before"
mkdir "$tmp/ansible"
HOME=$tmp/ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible/tmp ANSIBLE_LOCALHOST_WARNING=false \
  ANSIBLE_INVENTORY_UNPARSED_WARNING=false ANSIBLE_NOCOLOR=1 \
  timeout 600 ansible localhost -c local -m setup -a "filter=ansible_local fact_path=$facts" \
  >"$tmp/ansible.out" 2>&1 || { cat "$tmp/ansible.out"; fail "ansible setup"; }
python3 - "$tmp/ansible.out" "$records_connected" <<'PY' || { cat "$tmp/ansible.out"; fail "the fact"; }
import json, sys
text = open(sys.argv[1]).read()
facts = json.loads(text[text.index("{"):])["ansible_facts"]["ansible_local"]["qelbas_spi"]
assert facts["reflash_incomplete"] is True, facts
assert set(facts) == {"last_run", "last_verified_reflash", "reflash_incomplete"}, facts
if sys.argv[2] == "yes":
    # The last run was the check after the incomplete reflash; the last verified one the reflash.
    assert facts["last_run"]["verdict"] == "fail", facts
    assert facts["last_verified_reflash"]["verdict"] == "pass", facts
PY
(cd "$tool" && find . -printf '%p %s %T@\n' | sort) >"$tmp/after"
cmp -s "$tmp/before" "$tmp/after" || { diff "$tmp/before" "$tmp/after"; fail "the fact's /STATE run changed the tool's folder"; }
ok "ansible localhost -m setup shows ansible_local.qelbas_spi; /STATE opened no configuration, image or flash"

# /STATE beside another switch does nothing else.
status=0
(cd "$tool" && ./QelBas_SPI_sim /STATE /C </dev/null >"$tmp/run.out" 2>&1) || status=$?
[ "$status" = 2 ] || fail "/STATE /C ended with $status"
ok "/STATE with another switch is refused with status 2"

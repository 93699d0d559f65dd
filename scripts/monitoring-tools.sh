#!/usr/bin/env bash
# Unpacks promtool (Debian's prometheus) and node_exporter (prometheus-node-exporter) into
# BUILD_DIR/monitoring-tools for the tests of the card's state, without installing either: their
# packages would enable and start services on this machine. The packages are fetched with
# apt-get download into BUILD_DIR/monitoring-tools/cache and unpacked with dpkg -x; an unpacked
# tree that is there already is kept.
#   scripts/monitoring-tools.sh BUILD_DIR
set -euo pipefail
out=$(realpath -m "$1")/monitoring-tools  # absolute: the script changes into its cache
[ -x "$out/root/usr/bin/promtool" ] && [ -x "$out/root/usr/bin/prometheus-node-exporter" ] && exit 0
mkdir -p "$out/cache"
cd "$out/cache"
# apt-get download needs the package lists; a clean system may have none yet.
if ! apt-get download prometheus prometheus-node-exporter >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq; else sudo apt-get update -qq; fi
  apt-get download prometheus prometheus-node-exporter
fi
rm -rf "$out/root.new"
for deb in prometheus_*.deb prometheus-node-exporter_*.deb; do dpkg -x "$deb" "$out/root.new"; done
rm -rf "$out/root"
mv "$out/root.new" "$out/root"

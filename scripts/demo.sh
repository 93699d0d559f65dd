#!/usr/bin/env bash
# Builds the tool on the board emulator, sets up demo/ with a configuration, a synthetic image
# (design 3A) and the emulator executable, and opens the tool there. Arguments are passed on:
#   scripts/demo.sh               the usage screen (M opens the service menu)
#   scripts/demo.sh /F /SURE /RESET
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake ninja-build g++
cmake -S . -B build-demo -G Ninja -DQELBAS_TESTS=OFF >/dev/null
cmake --build build-demo --target QelBas_SPI_sim mkjic
mkdir -p demo
cp build-demo/QelBas_SPI_sim demo/
[ -f demo/Base_3A.jic ] || build-demo/mkjic demo/Base_3A.jic --id 3A --data 300000
[ -f demo/QelBas_SPI.cfg ] || printf '; QelBas_SPI configuration: image folder, then image file\r\n""\r\n"Base_3A.jic"\r\n' > demo/QelBas_SPI.cfg
exec demo/QelBas_SPI_sim "$@"

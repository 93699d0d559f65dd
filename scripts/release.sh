#!/usr/bin/env bash
# Builds what is shipped: the Release configuration, warnings as errors, statically linked, for
# x86-64 and for i386 (the i686 baseline). Writes
#   release/ARCH/                                 QelBas_SPI, QelBas_SPI_sim, mkjic, qelbas_porttrap
#   release/qelbas-spi-VERSION-linux-ARCH.tar.gz  the tool's folder for a stick
#   release/qelbas-spi_VERSION_DEBARCH.deb        the Debian packages (amd64, i386)
# with ARCH x86_64 and i386. The build folders are build-release-ARCH (each also holds the port
# trap's test program, porttrap_probe, for testing that architecture's trap).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake ninja-build g++ g++-multilib dpkg-dev file binutils lintian
version=$(sed -n 's/^project(QelBas_SPI VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }
programs=(QelBas_SPI QelBas_SPI_sim mkjic qelbas_porttrap)

rm -rf release
mkdir -p release
for arch in x86_64 i386; do
  build=build-release-$arch
  flags=(-DCMAKE_BUILD_TYPE=Release -DQELBAS_STATIC=ON -DQELBAS_WERROR=ON -DQELBAS_TESTS=OFF)
  case $arch in
    x86_64) debarch=amd64 elf="ELF 64-bit LSB.*x86-64" ;;
    i386)
      debarch=i386 elf="ELF 32-bit LSB.*Intel 80386"
      flags+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux.cmake")
      ;;
  esac
  cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$build" --target "${programs[@]}" porttrap_probe qelbas_package_files

  # What is shipped must be what was asked for: the architecture, and no shared library.
  mkdir -p "release/$arch"
  for p in "${programs[@]}"; do
    desc=$(file -b "$build/$p")
    if ! grep -Eq "$elf" <<<"$desc" || ! grep -Eq "statically linked|static-pie linked" <<<"$desc"; then
      echo "release.sh: $build/$p is not a static $arch executable: $desc" >&2
      exit 1
    fi
    strip -o "release/$arch/$p" "$build/$p"
  done

  # The tool's folder as it goes onto a stick: executables, example configuration, manual page,
  # the note on taking it to a service PC, the tmpfiles.d entry of the card's lock and state
  # folders, and Ansible's local fact.
  name=qelbas-spi-$version-linux-$arch
  stage=$build/stage/$name
  rm -rf "$build/stage"
  mkdir -p "$stage"
  cp "release/$arch/"* "$stage/"
  cp dist/QelBas_SPI.cfg.example dist/QelBas_SPI.1 dist/QelBas_SPI_sim.1 dist/mkjic.1 \
    dist/qelbas_porttrap.1 dist/SERVICE-PC.txt "$stage/"
  cp dist/qelbas-spi.tmpfiles.conf "$stage/qelbas-spi.tmpfiles.conf"
  # Ansible's local fact, for /etc/ansible/facts.d, naming the folder the tarball is unpacked to.
  sed 's,@QELBAS_DIR@,/opt/qelbas-spi,' dist/qelbas_spi.fact.in >"$stage/qelbas_spi.fact"
  chmod 0755 "$stage/qelbas_spi.fact"
  # Root's files, writable by root alone, whatever the umask of the build.
  chmod -R go-w "$stage"
  tar -C "$build/stage" --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$(git log -1 --format=%ct 2>/dev/null || date +%s)" -czf "release/$name.tar.gz" "$name"

  rm -rf "$build/package"
  (cd "$build" && cpack -G DEB -B "$PWD/package" >/dev/null)
  mv "$build/package/qelbas-spi_${version}"*"_$debarch.deb" "release/qelbas-spi_${version}_$debarch.deb"
done
# The packages are held to the distribution's standard: no lintian error, no warning.
lintian --fail-on error,warning release/*.deb
ls -l release release/*/

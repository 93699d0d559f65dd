# Installation and the Debian package.
#
# The tool finds its configuration and images in the folder that holds its executable and writes
# its logs there, so it installs into one folder of its own (default /opt/qelbas-spi), with links
# in that folder's bin for the executables. The running program resolves the link back to the
# real folder. An install writes the example configuration to QelBas_SPI.cfg only when the
# folder has none, and never touches logs, images or the emulator's flash file.
#
# The package holds the same folder (component "tool") and what a Debian system expects of a
# package (component "debian", left out of a plain install): only QelBas_SPI linked into
# /usr/bin, its compressed manual page in /usr/share/man, the other tools' pages in the tool's
# folder, the copyright file and changelog, and the configuration as a conffile in
# /etc/qelbas-spi, where dpkg keeps it across removal and upgrades and takes it away on purge.
# The maintainer scripts link that file into the tool's folder when the folder has no
# configuration, and give the group QELBAS_GROUP the folder (for the logs) and the right
# to run QelBas_SPI, which alone carries cap_sys_rawio.
#
# On a service PC technicians (the group) and root (the boot unit, a playbook) run the same tool
# in that folder, so nothing the installation places there may be writable by the group or by
# others, whatever the umask: the folder itself is made group-writable for images and logs but
# sticky, so no member can rename, replace or remove what root placed. A source install run by
# root gives the folder that layout where the group exists, and says the commands where not.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/qelbas-spi CACHE PATH "Folder the tool is installed into" FORCE)
endif()
set(QELBAS_PACKAGE_PREFIX /opt/qelbas-spi CACHE PATH "Folder the Debian package installs into")
set(QELBAS_PACKAGE_CONFDIR /etc/qelbas-spi)
set(qelbas_maintainer_default "QelBas_SPI maintainers <qelbas-spi@example.org>")
set(QELBAS_PACKAGE_MAINTAINER "${qelbas_maintainer_default}"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
# Build folders made before the default had an address keep the old one in their cache.
if(QELBAS_PACKAGE_MAINTAINER STREQUAL "QelBas_SPI maintainers <root@localhost>")
  set(QELBAS_PACKAGE_MAINTAINER "${qelbas_maintainer_default}" CACHE STRING
      "Maintainer field of the Debian package: name <address>" FORCE)
endif()
if(NOT QELBAS_PACKAGE_MAINTAINER MATCHES "^[^<>@]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "QELBAS_PACKAGE_MAINTAINER must read \"Name <user@domain>\", not "
                      "\"${QELBAS_PACKAGE_MAINTAINER}\"")
endif()
if(QELBAS_PACKAGE_MAINTAINER MATCHES "@localhost")
  message(FATAL_ERROR "QELBAS_PACKAGE_MAINTAINER needs an address mail can reach, not "
                      "\"${QELBAS_PACKAGE_MAINTAINER}\"")
endif()
# The card's lock is made for this group too: its name is fixed.
set(QELBAS_GROUP qelbas)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(qelbas_programs)
foreach(program QelBas_SPI QelBas_SPI_sim mkjic qelbas_porttrap)
  if(TARGET ${program})
    list(APPEND qelbas_programs ${program})
  endif()
endforeach()

install(TARGETS ${qelbas_programs} RUNTIME DESTINATION . COMPONENT tool)
install(FILES dist/QelBas_SPI.cfg.example DESTINATION . COMPONENT tool)
set(qelbas_manuals QelBas_SPI QelBas_SPI_sim mkjic qelbas_porttrap)
foreach(page ${qelbas_manuals})
  install(FILES dist/${page}.1 DESTINATION share/man/man1 COMPONENT manual)
endforeach()

# The boot-time unit (disabled until enabled) names the folder the tool is installed into, so it
# is written at install time; the fleet example goes beside it. The package also puts the unit
# where systemd finds it.
install(DIRECTORY examples/ansible DESTINATION share/qelbas-spi COMPONENT tool)
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/dist/qelbas-spi-update.service.in\" unit)
  string(REPLACE \"@QELBAS_DIR@\" \"\${CMAKE_INSTALL_PREFIX}\" unit \"\${unit}\")
  set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/qelbas-spi/qelbas-spi-update.service\")
  message(STATUS \"Installing: \${file}\")
  file(WRITE \"\${file}\" \"\${unit}\")
  file(CHMOD \"\${file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
" COMPONENT tool)
# Ansible's local fact qelbas_spi names the card's executable by its absolute path, so it is
# written at install time too; the package puts it into /etc/ansible/facts.d, others copy it.
set(qelbas_write_fact "
  file(READ \"${CMAKE_SOURCE_DIR}/dist/qelbas_spi.fact.in\" fact)
  string(REPLACE \"@QELBAS_DIR@\" \"\${CMAKE_INSTALL_PREFIX}\" fact \"\${fact}\")
  message(STATUS \"Installing: \${file}\")
  file(WRITE \"\${file}\" \"\${fact}\")
  file(CHMOD \"\${file}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
")
install(CODE "
  set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/qelbas-spi/qelbas_spi.fact\")
  ${qelbas_write_fact}" COMPONENT tool)
# The card's lock folder as the package makes it at boot, for a system without the package to
# copy into /etc/tmpfiles.d.
install(FILES dist/qelbas-spi.tmpfiles.conf DESTINATION share/qelbas-spi COMPONENT tool)

# Relative links, so that the tree also works where it is unpacked under another root.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(CHMOD \"\${root}/bin\" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  foreach(program ${qelbas_programs})
    message(STATUS \"Installing: \${root}/bin/\${program} -> ../\${program}\")
    file(CREATE_LINK \"../\${program}\" \"\${root}/bin/\${program}\" SYMBOLIC)
  endforeach()
" COMPONENT tool)

install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  # A configuration under any spelling is kept: an installation never replaces one. (The tool
  # itself reads another spelling only when it is the only one and root's or the running user's.)
  file(GLOB existing \"\${root}/[Qq][Ee][Ll][Bb][Aa][Ss]_[Ss][Pp][Ii].[Cc][Ff][Gg]\")
  if(existing OR IS_SYMLINK \"\${root}/QelBas_SPI.cfg\")
    message(STATUS \"Keeping: \${existing}\")
  else()
    message(STATUS \"Installing: \${root}/QelBas_SPI.cfg (the example; name your image in it)\")
    file(COPY_FILE \"\${root}/QelBas_SPI.cfg.example\" \"\${root}/QelBas_SPI.cfg\" ONLY_IF_DIFFERENT)
  endif()
" COMPONENT config)

# The shared service PC's layout, for an install by root onto the running system (not into a
# staging root): the folder the group's, group-writable, setgid and sticky; QelBas_SPI for root
# and the group only. The port grant is left to root (a file's capability is a decision of its
# own, and changing the owner would take it away again).
install(CODE "
  set(dir \"\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND getent group ${QELBAS_GROUP} RESULT_VARIABLE no_group OUTPUT_QUIET)
  set(setup \"chown root:${QELBAS_GROUP} \${dir} \${dir}/QelBas_SPI; chmod 3775 \${dir}; chmod 0750 \${dir}/QelBas_SPI\")
  if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\" OR NOT uid STREQUAL \"0\")
    message(STATUS \"Not root: for a service PC shared with the group ${QELBAS_GROUP}, as root: \${setup}\")
  elseif(no_group)
    message(STATUS \"No group ${QELBAS_GROUP}: for a service PC shared by technicians, as root: addgroup --system ${QELBAS_GROUP}; \${setup}\")
  else()
    message(STATUS \"Shared with the group ${QELBAS_GROUP}: \${setup}\")
    execute_process(COMMAND chown root:${QELBAS_GROUP} \"\${dir}\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chmod 3775 \"\${dir}\" COMMAND_ERROR_IS_FATAL ANY)
    if(EXISTS \"\${dir}/QelBas_SPI\")
      execute_process(COMMAND chown root:${QELBAS_GROUP} \"\${dir}/QelBas_SPI\" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND chmod 0750 \"\${dir}/QelBas_SPI\" COMMAND_ERROR_IS_FATAL ANY)
      message(STATUS \"Grant the card's ports: setcap cap_sys_rawio+ep \${dir}/QelBas_SPI\")
    endif()
  endif()
" COMPONENT config)

# Manual pages and the changelog compressed as Debian wants them: the most, with no name or time.
set(qelbas_gz)
foreach(page ${qelbas_manuals})
  set(gz ${CMAKE_BINARY_DIR}/debian/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/dist/${page}.1 > ${gz}
                     DEPENDS ${CMAKE_SOURCE_DIR}/dist/${page}.1 VERBATIM)
  list(APPEND qelbas_gz ${gz})
endforeach()
configure_file(dist/changelog.in debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog
                           > ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(qelbas_package_files ALL DEPENDS ${qelbas_gz} ${CMAKE_BINARY_DIR}/debian/changelog.gz)
# The boot-time unit where systemd finds it; disabled until the administrator enables it.
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/dist/qelbas-spi-update.service.in\" unit)
  string(REPLACE \"@QELBAS_DIR@\" \"\${CMAKE_INSTALL_PREFIX}\" unit \"\${unit}\")
  file(WRITE \"\$ENV{DESTDIR}/lib/systemd/system/qelbas-spi-update.service\" \"\${unit}\")
  file(CHMOD \"\$ENV{DESTDIR}/lib/systemd/system/qelbas-spi-update.service\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
" COMPONENT debian EXCLUDE_FROM_ALL)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/etc/ansible/facts.d\")
  set(file \"\$ENV{DESTDIR}/etc/ansible/facts.d/qelbas_spi.fact\")
  ${qelbas_write_fact}" COMPONENT debian EXCLUDE_FROM_ALL)
# The card's lock folder and state folder, made at every boot (and by the postinst at once).
install(FILES dist/qelbas-spi.tmpfiles.conf DESTINATION /usr/lib/tmpfiles.d RENAME qelbas-spi.conf
        COMPONENT debian EXCLUDE_FROM_ALL)

install(FILES ${CMAKE_BINARY_DIR}/debian/QelBas_SPI.1.gz DESTINATION /usr/share/man/man1
        COMPONENT debian EXCLUDE_FROM_ALL)
foreach(page QelBas_SPI_sim mkjic qelbas_porttrap)
  install(FILES ${CMAKE_BINARY_DIR}/debian/${page}.1.gz DESTINATION share/man/man1
          COMPONENT debian EXCLUDE_FROM_ALL)
endforeach()
install(FILES dist/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION /usr/share/doc/qelbas-spi COMPONENT debian EXCLUDE_FROM_ALL)
# A static build (the release's) packs the same executables that go onto a stick for service PCs
# of any distribution and age, tested as they are shipped.
if(QELBAS_STATIC OR CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  set(qelbas_static ON)
  set(QELBAS_STATIC_OVERRIDE "# The executables are linked statically: the same files run on service PCs with old or
# 32-bit distributions (copied from a stick), and the package holds exactly those, as tested.
qelbas-spi: statically-linked-binary [opt/qelbas-spi/*]")
else()
  set(qelbas_static OFF)
  set(QELBAS_STATIC_OVERRIDE "")
endif()
configure_file(dist/qelbas-spi.lintian-overrides.in debian/qelbas-spi @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/debian/qelbas-spi DESTINATION /usr/share/lintian/overrides
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES dist/QelBas_SPI.cfg.example DESTINATION ${QELBAS_PACKAGE_CONFDIR}
        RENAME QelBas_SPI.cfg COMPONENT debian EXCLUDE_FROM_ALL)
# Only the card's executable goes on the search path; the emulator and the test tools stay in the
# tool's folder. The link crosses from /usr into /opt, so it is absolute.
if(TARGET QelBas_SPI)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/bin\")
    message(STATUS \"Installing: \$ENV{DESTDIR}/usr/bin/QelBas_SPI -> \${CMAKE_INSTALL_PREFIX}/QelBas_SPI\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/QelBas_SPI\" \"\$ENV{DESTDIR}/usr/bin/QelBas_SPI\" SYMBOLIC)
  " COMPONENT debian EXCLUDE_FROM_ALL)
endif()

foreach(script postinst postrm)
  configure_file(dist/${script}.in debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles
     "${QELBAS_PACKAGE_CONFDIR}/QelBas_SPI.cfg\n/etc/ansible/facts.d/qelbas_spi.fact\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelbas-spi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QELBAS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QELBAS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "service tool that re-programs the FPGA flash of the Qel Base Board")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "QelBas_SPI writes a .jic image into the configuration flash of the Qel Base
Board, an 8-bit XT/ISA-bus card, through its I/O ports, verifies it, pulses the
bus reset and logs every run. Members of the group ${QELBAS_GROUP} may run it.
QelBas_SPI_sim is the same tool on the board emulator. Installed in
${QELBAS_PACKAGE_PREFIX}; see QelBas_SPI(1).")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package is for the machine the executables are built for (a 32-bit build on a 64-bit host
# included), not for the host.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i[3-6]86")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
endif()
# Static executables need no library: there is nothing to depend on.
if(qelbas_static)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The maintainer scripts run groupadd and groupdel (passwd) and setcap (libcap2-bin); the way
# to make a technician a member of the group is adduser, which a minimal system lacks.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, libcap2-bin, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/postrm
    ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${QELBAS_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL tool debian)
include(CPack)

if(QELBAS_TESTS)
  add_test(NAME Install.PrefixAndDebianPackage
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Install.PrefixAndDebianPackage PROPERTIES TIMEOUT 900)
endif()

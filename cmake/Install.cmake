# Installation and the Debian package.
#
# The tool finds its configuration and images in the folder that holds its executable and writes
# its logs there, so it installs into one folder of its own (default /opt/qelbas-spi), with links
# in that folder's bin for the executables. The running program resolves the link back to the
# real folder. An install writes the example configuration to QelBas_SPI.cfg only when the
# folder has none, and never touches logs, images or the emulator's flash file.
#
# The package holds the same folder plus links in /usr/bin and the manual page in
# /usr/share/man/man1 (component "debian", left out of a plain install). Its configuration is
# shipped only as QelBas_SPI.cfg.example: the package's maintainer script copies it when no
# configuration is there, so dpkg never owns, replaces or removes the operator's file.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/qelbas-spi CACHE PATH "Folder the tool is installed into" FORCE)
endif()
set(QELBAS_PACKAGE_PREFIX /opt/qelbas-spi CACHE PATH "Folder the Debian package installs into")
set(QELBAS_PACKAGE_MAINTAINER "QelBas_SPI maintainers <root@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(qelbas_programs)
foreach(program QelBas_SPI QelBas_SPI_sim mkjic qelbas_porttrap)
  if(TARGET ${program})
    list(APPEND qelbas_programs ${program})
  endif()
endforeach()

install(TARGETS ${qelbas_programs} RUNTIME DESTINATION . COMPONENT tool)
install(FILES dist/QelBas_SPI.cfg.example DESTINATION . COMPONENT tool)
install(FILES dist/QelBas_SPI.1 DESTINATION share/man/man1 COMPONENT tool)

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
" COMPONENT tool)

# Relative links, so that the tree also works where it is unpacked under another root.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  foreach(program ${qelbas_programs})
    message(STATUS \"Installing: \${root}/bin/\${program} -> ../\${program}\")
    file(CREATE_LINK \"../\${program}\" \"\${root}/bin/\${program}\" SYMBOLIC)
  endforeach()
" COMPONENT tool)

install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  # The tool matches file names ignoring case: any spelling counts as a configuration.
  file(GLOB existing \"\${root}/[Qq][Ee][Ll][Bb][Aa][Ss]_[Ss][Pp][Ii].[Cc][Ff][Gg]\")
  if(existing OR IS_SYMLINK \"\${root}/QelBas_SPI.cfg\")
    message(STATUS \"Keeping: \${existing}\")
  else()
    message(STATUS \"Installing: \${root}/QelBas_SPI.cfg (the example; name your image in it)\")
    file(COPY_FILE \"\${root}/QelBas_SPI.cfg.example\" \"\${root}/QelBas_SPI.cfg\" ONLY_IF_DIFFERENT)
  endif()
" COMPONENT config)

install(CODE "
  set(root \"\$ENV{DESTDIR}\")
  file(MAKE_DIRECTORY \"\${root}/usr/bin\" \"\${root}/usr/share/man/man1\")
  foreach(program ${qelbas_programs})
    file(RELATIVE_PATH target /usr/bin \"\${CMAKE_INSTALL_PREFIX}/\${program}\")
    message(STATUS \"Installing: \${root}/usr/bin/\${program} -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${root}/usr/bin/\${program}\" SYMBOLIC)
  endforeach()
  file(RELATIVE_PATH target /usr/share/man/man1 \"\${CMAKE_INSTALL_PREFIX}/share/man/man1/QelBas_SPI.1\")
  file(CREATE_LINK \"\${target}\" \"\${root}/usr/share/man/man1/QelBas_SPI.1\" SYMBOLIC)
  file(MAKE_DIRECTORY \"\${root}/lib/systemd/system\")
  file(COPY_FILE \"\${root}\${CMAKE_INSTALL_PREFIX}/share/qelbas-spi/qelbas-spi-update.service\"
       \"\${root}/lib/systemd/system/qelbas-spi-update.service\")
" COMPONENT debian EXCLUDE_FROM_ALL)

configure_file(dist/postinst.in debian/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelbas-spi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QELBAS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "service tool that re-programs the FPGA flash of the Qel Base Board")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "QelBas_SPI writes a .jic image into the configuration flash of the Qel Base
Board, an 8-bit XT/ISA-bus card, through its I/O ports, verifies it, pulses the
bus reset and logs every run. QelBas_SPI_sim is the same tool on the board
emulator. Installed in ${QELBAS_PACKAGE_PREFIX}; see QelBas_SPI(1).")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${QELBAS_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL tool debian)
# The package is for the architecture built, not the build machine's (the i386 build is made on
# x86-64); static executables need no library, so there is nothing to depend on.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "i[3-6]86" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
if(QELBAS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
include(CPack)

if(QELBAS_TESTS)
  add_test(NAME Install.PrefixAndDebianPackage
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Install.PrefixAndDebianPackage PROPERTIES TIMEOUT 900)
endif()

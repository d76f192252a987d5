# Install rules and packages.
#   cmake --install build --prefix P    P/bin/quindle, P/share/man/man1/quindle.1 and
#                                       P/share/doc/quindle/ (README, copyright, changelog,
#                                       examples/)
#   cpack --config build/CPackConfig.cmake
# A native build packs a .deb of that tree (the page, the changelog and the README gzipped, the
# executable stripped of its symbols and its .comment); the Windows cross-build a .zip holding
# the stripped quindle.exe, the README, the LICENSE and examples/ side by side.
# Directories are made rwxr-xr-x whatever the umask, so that the packages do not depend on it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
if(WIN32)
  set(QUINDLE_INSTALL_BINDIR .)
  set(QUINDLE_INSTALL_DOCDIR .)
else()
  include(GNUInstallDirs)
  set(QUINDLE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(QUINDLE_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_BINARY_DIR}/doc/quindle.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The licence as Debian reads it: a machine-readable copyright file (MIT is "Expat" there).
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE quindle_licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n\n(.*)" quindle_match "${quindle_licence}")
  if(NOT quindle_match)
    message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence text")
  endif()
  set(quindle_copyright "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" quindle_licence_text)
  string(REGEX REPLACE "\n\n" "\n.\n" quindle_licence_text "${quindle_licence_text}")
  string(REGEX REPLACE "\n" "\n " quindle_licence_text "${quindle_licence_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quindle

Files: *
Copyright: ${quindle_copyright}
License: Expat

License: Expat
 ${quindle_licence_text}
")
  # The copyright file holds the licence: Debian wants no second copy of it beside. The
  # changelog is in Debian's format, which a native package keeps as changelog.gz.
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright doc/changelog
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(TARGETS quindle RUNTIME DESTINATION ${QUINDLE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${QUINDLE_INSTALL_DOCDIR})
if(WIN32)
  install(FILES LICENSE DESTINATION ${QUINDLE_INSTALL_DOCDIR})
endif()
install(DIRECTORY examples DESTINATION ${QUINDLE_INSTALL_DOCDIR})

if(QUINDLE_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME InstallTree
           COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check-install.sh ${PROJECT_BINARY_DIR})
endif()

set(CPACK_PACKAGE_NAME quindle)
set(CPACK_PACKAGE_VENDOR "The Quindle developers")
# The maintainer, as the latest entry of doc/changelog signs too (tools/package.sh --check
# holds them alike).
set(QUINDLE_MAINTAINER "Quindle developers <quindle@quindle.org>"
    CACHE STRING "The maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${QUINDLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Each line within 79 columns, so that with the space dpkg puts before it it fits 80.
set(CPACK_PACKAGE_DESCRIPTION
    "Quindle fingerprints every D64/G64 disk, T64/TAP tape, PRG/P00 program, CRT\n\
cartridge and ZIP archive of these by the CRC-32s of the files inside. It\n\
dumps a datfile skeleton of a collection, identifies images against the\n\
datfile C64.dat, and renames identified images into ren/ (or dupes/ for a\n\
disk the collection already holds), remembering between runs what the\n\
collection holds.\n\
Quindle is free software under the MIT licence (Expat, in Debian's words).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME "quindle-${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "quindle-${PROJECT_VERSION}-win64")
  # One folder in the archive, named like the archive.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the shared libraries the executable links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS cbmconvert)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-prebuild.cmake)
  # For that script: CPack's own strip takes the symbols only, Debian wants .comment gone too.
  set(CPACK_QUINDLE_STRIP "${CMAKE_STRIP}")
endif()
include(CPack)

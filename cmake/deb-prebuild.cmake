# Runs inside CPack between the staging install and the packing of the .deb (whose md5sums are
# taken afterwards). Debian keeps manual pages, the changelog and documentation above 4 kB
# compressed (gzip -9n: no name or time in the header, so that the package is the same from
# build to build), and wants no .comment section in an executable: the compiler's version
# strings, of no use once installed.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/quindle/changelog")
file(GLOB_RECURSE readmes "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/quindle/README.md")
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/quindle")
foreach(kind IN ITEMS pages changelogs readmes programs)
  if(NOT ${kind})
    message(FATAL_ERROR "no ${kind} in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  endif()
endforeach()
foreach(file IN LISTS pages changelogs readmes)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${result}")
  endif()
endforeach()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_QUINDLE_STRIP}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CPACK_QUINDLE_STRIP} --remove-section=.comment ${program} failed: ${result}")
  endif()
endforeach()

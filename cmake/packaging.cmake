# Installation (binary, manual page, shell completions) and the Debian package built by CPack.
# Included at the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS brelvix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(CMAKE_CROSSCOMPILING)
  # The generated files come from running the built program, which a cross build cannot do;
  # the native build makes them for every platform.
  return()
endif()

set(BRELVIX_GENERATED_DIR ${CMAKE_BINARY_DIR}/share)

# The manual page is installed compressed, as Debian policy asks; man reads it either way.
# gzip -n keeps the file's name and time out, so the result depends on the page alone.
set(BRELVIX_MANPAGE ${BRELVIX_GENERATED_DIR}/brelvix.1.gz)
add_custom_command(OUTPUT ${BRELVIX_MANPAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BRELVIX_GENERATED_DIR}
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"" sh
    ${CMAKE_SOURCE_DIR}/doc/brelvix.1 ${BRELVIX_MANPAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/brelvix.1
  COMMENT "Compressing the manual page"
  VERBATIM)

# The completion scripts are what the built binary prints, so they can never disagree with it.
set(BRELVIX_COMPLETION_DIR ${BRELVIX_GENERATED_DIR}/completions)
add_custom_command(OUTPUT ${BRELVIX_GENERATED_DIR}/completions.stamp
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:brelvix> -DDIR=${BRELVIX_COMPLETION_DIR}
    -DSTAMP=${BRELVIX_GENERATED_DIR}/completions.stamp -P ${CMAKE_SOURCE_DIR}/cmake/completions.cmake
  BYPRODUCTS ${BRELVIX_COMPLETION_DIR}/brelvix ${BRELVIX_COMPLETION_DIR}/_brelvix
    ${BRELVIX_COMPLETION_DIR}/brelvix.fish ${BRELVIX_COMPLETION_DIR}/brelvix.ps1
  DEPENDS brelvix ${CMAKE_SOURCE_DIR}/cmake/completions.cmake
  COMMENT "Generating the shell completions"
  VERBATIM)
add_custom_target(brelvix_share ALL
  DEPENDS ${BRELVIX_MANPAGE} ${BRELVIX_GENERATED_DIR}/completions.stamp)

install(FILES ${BRELVIX_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The places where bash-completion, zsh and fish look under a prefix.
install(FILES ${BRELVIX_COMPLETION_DIR}/brelvix
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# zsh looks in PREFIX/share/zsh/site-functions, but Debian's zsh has only /usr/local's on its path
# and takes packaged functions from /usr/share/zsh/vendor-completions: the package uses that.
install(FILES ${BRELVIX_COMPLETION_DIR}/_brelvix
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT zsh_site)
install(FILES ${BRELVIX_COMPLETION_DIR}/_brelvix
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${BRELVIX_COMPLETION_DIR}/brelvix.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The Debian package. Its copyright file and changelog belong to the package alone, so they are
# in the component `debian`, which `cmake --install` leaves out and CPack takes in place of
# `zsh_site` (CPACK_INSTALL_CMAKE_PROJECTS).
set(BRELVIX_PACKAGE_MAINTAINER "brelvix developers <brelvix@example.com>" CACHE STRING
  "Maintainer field of the Debian package")
string(TIMESTAMP BRELVIX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/doc/changelog.in ${BRELVIX_GENERATED_DIR}/changelog @ONLY)
set(BRELVIX_CHANGELOG ${BRELVIX_GENERATED_DIR}/changelog.gz)
add_custom_command(OUTPUT ${BRELVIX_CHANGELOG}
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"" sh
    ${BRELVIX_GENERATED_DIR}/changelog ${BRELVIX_CHANGELOG}
  DEPENDS ${BRELVIX_GENERATED_DIR}/changelog
  VERBATIM)
add_custom_target(brelvix_changelog ALL DEPENDS ${BRELVIX_CHANGELOG})
# Everything that `cmake --install` and the package take, and nothing else (no tests, no
# sandbox): what `make install` and `make package` build.
add_custom_target(installable DEPENDS brelvix brelvix_share brelvix_changelog)
install(FILES ${CMAKE_SOURCE_DIR}/doc/copyright ${BRELVIX_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brelvix COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "brelvix developers")
set(CPACK_PACKAGE_CONTACT "${BRELVIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Brelvix Portal")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A customer of the Brelvix software-distribution portal logs in once into a\n"
  "named profile and then lists products, releases and artifacts, shows a\n"
  "status dashboard and the licence, downloads files with SHA-256 verification\n"
  "(streamed to disk, all or nothing, in constant memory), uploads a licence\n"
  "usage report and fetches a download manifest. Run with no command it opens\n"
  "a numbered menu console.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRELVIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# https needs the system's trust store, which libcurl only recommends.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Directories get 0755 whatever the umask of the user who builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};brelvix;Unspecified;/" "${CMAKE_BINARY_DIR};brelvix;debian;/")
include(CPack)

# The Windows program, cross-built in another build directory (make windows), zipped with the
# README and the PowerShell completion generated here: make package-windows.
set(BRELVIX_WINDOWS_EXE ${CMAKE_SOURCE_DIR}/build-windows/brelvix.exe CACHE FILEPATH
  "The Windows program that the package_windows target zips")
set(BRELVIX_WINDOWS_ZIP brelvix-${PROJECT_VERSION}-windows-amd64)
add_custom_target(package_windows
  COMMAND ${CMAKE_COMMAND} -DEXE=${BRELVIX_WINDOWS_EXE} -DREADME=${CMAKE_SOURCE_DIR}/README.md
    -DCOMPLETION=${BRELVIX_COMPLETION_DIR}/brelvix.ps1 -DNAME=${BRELVIX_WINDOWS_ZIP}
    -DOUT_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/package_windows.cmake
  DEPENDS brelvix_share
  VERBATIM)

if(BUILD_TESTING)
  set(test ${CMAKE_SOURCE_DIR}/tests/packaging/packaging_test.sh)
  foreach(what manpage install deb windows-zip)
    add_test(NAME packaging.${what} COMMAND bash ${test} ${what})
  endforeach()
  set_tests_properties(packaging.manpage packaging.install packaging.deb packaging.windows-zip
    PROPERTIES TIMEOUT 300
    ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};BUILD_DIR=${CMAKE_BINARY_DIR};VERSION=${PROJECT_VERSION};CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND}")
endif()

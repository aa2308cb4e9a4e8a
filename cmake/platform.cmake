# What differs between the POSIX build and the Windows build (MinGW-w64, tests under wine64):
# which twin sources are compiled and where the libraries come from. Sets:
#   BRELVIX_TWIN_EXCLUDE    regex of the sources of the other platform's twins
#   BRELVIX_CORE_LIBS       what brelvix_core links privately
#   brelvix_windows_program(TARGET)  the Windows program's manifest, version and stack
# The test machinery of each platform is in test_support.cmake.

if(WIN32)
  set(BRELVIX_PLATFORM windows)
  # MinGW's GCC 12 at -O2 and above warns falsely about std::string copies and moves (GCC PRs
  # 105329, 107138).
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
  # windows.h without the old winsock.h (winsock2.h is included where sockets are used) and
  # without the min and max macros.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
  # Files named *_posix.cpp are the POSIX twins; *_windows.cpp the Windows ones.
  set(BRELVIX_TWIN_EXCLUDE "_posix(_test)?\\.cpp$")
else()
  set(BRELVIX_PLATFORM posix)
  set(BRELVIX_TWIN_EXCLUDE "_windows(_test)?\\.cpp$")
endif()

if(NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  set(BRELVIX_CORE_LIBS CURL::libcurl OpenSSL::Crypto)
else()
  # A static libcurl over Schannel with zlib, built by scripts/windows/build-deps.sh; its zlib
  # the static one, so that the program needs no zlib1.dll.
  find_library(ZLIB_LIBRARY NAMES libz.a z REQUIRED)
  find_package(CURL CONFIG REQUIRED)
  find_package(Threads REQUIRED)

  # Header-only libraries: the host's headers, copied so that no host include directory (with
  # its Linux headers) ever reaches a Windows compile.
  find_path(BRELVIX_HOST_NLOHMANN nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(COPY ${BRELVIX_HOST_NLOHMANN}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
    ${CMAKE_BINARY_DIR}/host-headers)

  set(BRELVIX_CORE_LIBS CURL::libcurl bcrypt crypt32 ws2_32)
endif()

# The Windows program: stripped, with its manifest (UTF-8 code page, long paths) and version.
function(brelvix_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  set(BRELVIX_RC_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(BRELVIX_RC_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(BRELVIX_MANIFEST ${CMAKE_BINARY_DIR}/brelvix.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/brelvix.manifest ${BRELVIX_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/brelvix.rc.in ${CMAKE_BINARY_DIR}/brelvix.rc
    @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/brelvix.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/brelvix.rc PROPERTIES
    OBJECT_DEPENDS ${BRELVIX_MANIFEST})
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  # The 8 MiB stack of a Linux main thread rather than Windows' 1 MiB, which some buffers on
  # the stack (the download engine's) would overflow.
  target_link_options(${target} PRIVATE -Wl,--stack,8388608)
endfunction()

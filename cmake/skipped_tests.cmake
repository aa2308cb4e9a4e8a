# Tests that only one of the two builds can express. The other build lists them as skipped,
# with the reason (brelvix_skip_tests in test_support.cmake), so both run the same suite by name.
# The twin test files (*_posix_test.cpp, *_windows_test.cpp) are left out by the source filter
# and listed here for the build that lacks them.
set(BRELVIX_WINDOWS_ONLY_TESTS)
file(GLOB_RECURSE BRELVIX_WINDOWS_ONLY_TESTS RELATIVE ${CMAKE_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/tests/*_windows_test.cpp)
file(GLOB_RECURSE BRELVIX_POSIX_ONLY_TESTS RELATIVE ${CMAKE_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/tests/*_posix_test.cpp)

if(WIN32)
  list(TRANSFORM BRELVIX_POSIX_ONLY_TESTS PREPEND ${CMAKE_SOURCE_DIR}/tests/ OUTPUT_VARIABLE posixOnly)
  list(APPEND TEST_SOURCES ${posixOnly})
  brelvix_skip_tests("POSIX only: termios pseudo-terminal (the Windows console has its own tests)"
    e2e/console_pty_test.cpp e2e/password_pty_test.cpp e2e/mirror_pty_test.cpp)
  brelvix_skip_tests("POSIX only: certificates and a TLS test server made with OpenSSL, which the Windows build lacks"
    http/tls_test.cpp)
  brelvix_skip_tests("POSIX only: the sandbox portal's own tests; it is a Linux program (the Windows tests reach it through the broker)"
    e2e/sandbox_test.cpp)
  brelvix_skip_tests("POSIX only: the demo is a shell script that make runs on the build machine"
    e2e/session_demo_test.cpp)
  if(BRELVIX_POSIX_ONLY_TESTS)
    brelvix_skip_tests("POSIX only" ${BRELVIX_POSIX_ONLY_TESTS})
  endif()
else()
  list(TRANSFORM BRELVIX_WINDOWS_ONLY_TESTS PREPEND ${CMAKE_SOURCE_DIR}/tests/ OUTPUT_VARIABLE windowsOnly)
  list(APPEND TEST_SOURCES ${windowsOnly})
  if(BRELVIX_WINDOWS_ONLY_TESTS)
    brelvix_skip_tests("Windows only: Win32 files, paths and console" ${BRELVIX_WINDOWS_ONLY_TESTS})
  endif()
endif()

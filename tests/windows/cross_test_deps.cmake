# Test dependencies of the Windows cross build: GoogleTest built from the
# machine's sources with the cross compiler. cpp-httplib exists here only as
# declarations (its implementation is a Linux library), so the loopback
# servers of the Windows tests run natively beside Wine (native/).
# Listed when CTest starts, under the wineserver that scripts/windows-tests.sh
# keeps running, instead of starting Wine afresh for each program in the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Unit tests that cannot run on Windows, each for the reason given.
set(PLIVORA_UNIT_TESTS_NOT_ON_WINDOWS
  # Loopback servers in the test process (cpp-httplib). The HTTP contract is
  # proved on Windows by tests/windows/winhttp_test.cpp against the same
  # servers run natively beside Wine.
  platform_http_client_tests
  connection_unit_tests
  connection_timeout_tests
  update_check_test
  update_installer_download_test
  update_slow_download_test
  update_whole_road_test
  update_handover_test
)

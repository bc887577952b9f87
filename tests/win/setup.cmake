# The Windows build's test set-up, taken in by tests/CMakeLists.txt before
# its lists: GoogleTest built for Windows, the tests' own Wine prefix, and
# dv_test running each GoogleTest program under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR).

# GoogleTest from its sources (Debian's googletest package), built for
# Windows with the rest, on Windows' own threads.
set(DVEDIT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
# Its headers count as the system's, as an installed GoogleTest's do, and it
# is built without the program's warnings.
add_subdirectory(${DVEDIT_GTEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS -w)

if(DVEDIT_WINE)
  # The tests' own Wine prefix, made once before the first test that needs it.
  add_test(NAME wine_prefix
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-wineprefix ${DVEDIT_WINE} ${DVEDIT_WINESERVER}
                   ${DVEDIT_WINEPREFIX})
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
  # Stops the server the prefix's set-up started, once every Windows test ran.
  add_test(NAME wine_server_stop
           COMMAND sh -c "\"$1\" -k 2>/dev/null; \"$1\" -w" sh ${DVEDIT_WINESERVER})
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60
                       ENVIRONMENT WINEPREFIX=${DVEDIT_WINEPREFIX})
else()
  message(WARNING "No Wine found: the Windows programs are built, only their checks on this side run")
endif()

# dv_test(name source... LIBS lib...): one GoogleTest program, run under Wine.
function(dv_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  if(DVEDIT_WINE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
  endif()
endfunction()

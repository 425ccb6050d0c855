# Common properties of every target of the project, called right after the target is made:
# the language level, the warnings (zero with -Wall -Wextra; errors with QUORVEL_WERROR) and,
# with QUORVEL_SANITIZE, AddressSanitizer and UndefinedBehaviorSanitizer on everything.
function(quorvel_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QUORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QUORVEL_SANITIZE)
    # The same flags on compile and link: a runtime linked without them misses the interceptors,
    # and without -fno-sanitize-recover a UB report prints and the test goes on to pass.
    set(qv_sanitize_flags -fsanitize=address,undefined -fno-omit-frame-pointer
                          -fno-sanitize-recover=undefined)
    target_compile_options(${target} PRIVATE ${qv_sanitize_flags})
    target_link_options(${target} PUBLIC ${qv_sanitize_flags})
  endif()
endfunction()

# One GoogleTest executable per test folder: every .cpp in DIR, with the shared test main
# unless the folder brings its own main.cpp.
function(quorvel_add_test_folder dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" name "test_${rel}")
  quorvel_track_sources(${name} ${sources})
  add_executable(${name} ${sources})
  quorvel_target_defaults(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  set(has_main FALSE)
  foreach(s ${sources})
    get_filename_component(base ${s} NAME)
    if(base STREQUAL "main.cpp")
      set(has_main TRUE)
    endif()
  endforeach()
  if(NOT has_main)
    target_link_libraries(${name} PRIVATE QuorvelTestMain)
  endif()
  target_link_libraries(${name} PRIVATE QuorvelTestSupport)
  quorvel_test_sanitizer_environment(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_MEDIA_BACKEND=gstreamer"
               TIMEOUT 600)
endfunction()

# AUTOMOC decides at configure time which headers to run moc on. When a CONFIGURE_DEPENDS glob
# later picks up a new Q_OBJECT header, the re-run must see a changed input or the header is
# never moc'ed (undefined vtables until the autogen folder is removed). Writing the list into a
# file that is included makes every change of the list a change of the configuration.
function(quorvel_track_sources name)
  string(REPLACE ";" "\n# " listing "${ARGN}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/sources/${name}.cmake CONTENT "# ${listing}\n" @ONLY)
  include(${CMAKE_BINARY_DIR}/sources/${name}.cmake)
endfunction()

# With QUORVEL_SANITIZE, a test program is started (to list its tests and to run each) with the
# sanitizer options: the suppressions of third-party leaks and UB reports that stop the test.
# They go through the launcher rather than the tests' ENVIRONMENT property because CMake 3.25's
# gtest_discover_tests keeps only the first entry of a list given in PROPERTIES, and because
# listing the tests runs the program too.
function(quorvel_test_sanitizer_environment target)
  if(NOT QUORVEL_SANITIZE)
    return()
  endif()
  set(supp ${CMAKE_SOURCE_DIR}/tests/support)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=suppressions=${supp}/ubsan.supp:print_stacktrace=1:halt_on_error=1")
endfunction()

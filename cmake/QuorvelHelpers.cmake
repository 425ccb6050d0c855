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
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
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

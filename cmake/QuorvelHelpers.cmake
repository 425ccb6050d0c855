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

# Membership by folder: every .cpp and .h directly in DIR (a folder relative to the source root)
# belongs to TARGET, and no other target builds it. The folder is recorded with its target so
# that the tests of DIR (tests/DIR) can tell which layer they exercise, and so that
# quorvel_check_folders can tell a folder that nobody builds.
function(quorvel_folder_sources target dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  get_property(owner GLOBAL PROPERTY QUORVEL_FOLDER_TARGET_${dir})
  if(owner)
    message(FATAL_ERROR "${dir}/ is built by ${owner} already; a folder belongs to one target")
  endif()
  set_property(GLOBAL PROPERTY QUORVEL_FOLDER_TARGET_${dir} ${target})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_FOLDERS ${dir})
  string(REPLACE "/" "_" listing "${target}_${dir}")
  quorvel_track_sources(${listing} ${sources})
  target_sources(${target} PRIVATE ${sources})
endfunction()

# A whole folder tree for one target: DIR and each folder below it that holds sources, except
# the folders given after EXCEPT (relative to the source root), which belong to other targets.
function(quorvel_folder_tree_sources target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCEPT")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  set(dirs ${dir})
  foreach(f ${files})
    get_filename_component(d ${f} DIRECTORY)
    file(RELATIVE_PATH d ${CMAKE_SOURCE_DIR} ${d})
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d ${dirs})
    set(skip FALSE)
    foreach(e ${arg_EXCEPT})
      if(d STREQUAL e OR d MATCHES "^${e}/")
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      quorvel_folder_sources(${target} ${d})
    endif()
  endforeach()
endfunction()

# Every folder below the given roots that holds sources must have been given to a target:
# a new folder is a configure error, not a file that silently stays out of the build.
function(quorvel_check_folders)
  get_property(known GLOBAL PROPERTY QUORVEL_FOLDERS)
  foreach(root ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/*.cpp ${CMAKE_SOURCE_DIR}/${root}/*.h)
    foreach(f ${files})
      get_filename_component(d ${f} DIRECTORY)
      file(RELATIVE_PATH d ${CMAKE_SOURCE_DIR} ${d})
      if(NOT d IN_LIST known)
        message(FATAL_ERROR "${d}/ holds sources that no target builds: give the folder to one "
                            "in its layer's CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
endfunction()

# The target that builds the code a test folder exercises: the folder tests/REL tests the source
# folder REL, or the nearest of its parents that is a source folder (tests/Platform/Trash tests
# Platform/). Empty when there is none (tests/EndToEnd, tests/SupportChecks).
function(quorvel_tested_target out rel)
  set(d ${rel})
  set(result "")
  while(d)
    get_property(owner GLOBAL PROPERTY QUORVEL_FOLDER_TARGET_${d})
    if(owner)
      set(result ${owner})
      break()
    endif()
    get_filename_component(d ${d} DIRECTORY)
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per test folder: every .cpp in DIR. A folder that tests drawn code
# (a target marked QUORVEL_DRAWN, i.e. the widget library or the program) gets the widget test
# main with its QApplication; any other gets the shared test main unless it brings its own
# main.cpp.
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
  quorvel_tested_target(tested ${rel})
  set(drawn FALSE)
  if(tested)
    get_target_property(drawn ${tested} QUORVEL_DRAWN)
  endif()
  if(drawn)
    target_link_libraries(${name} PRIVATE QuorvelGuiTestMain)
    set(environment "QT_QPA_PLATFORM=offscreen")
  else()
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
    set(environment "QT_QPA_PLATFORM=offscreen;QT_MEDIA_BACKEND=gstreamer")
  endif()
  quorvel_test_sanitizer_environment(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${environment}"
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

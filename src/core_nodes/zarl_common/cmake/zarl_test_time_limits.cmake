# Every test program of the workspace has a time limit, so that one that
# hangs fails at its limit, under its own name, instead of holding up the run.
#
#   zarl_test_time_limits([DEFAULT seconds] [LIMITS <target> <seconds> ...])
#
# Call it at the end of a package's CMakeLists.txt, once its tests are added.
# It sets the ctest TIMEOUT of every test of the package:
# - a launch test (rostest): the time limits of the <test> tags of its .test
#   file added up (rostest's own 60 s for a tag without one; the tags run one
#   after the other), plus ZARL_LAUNCH_TEST_MARGIN for starting and stopping
#   the launch. rostest itself ends a test node at its tag's limit; the ctest
#   limit catches a launch that hangs around it.
# - a plain test program: its limit from LIMITS, else DEFAULT, else
#   ZARL_TEST_TIME_LIMIT_DEFAULT.

set(ZARL_TEST_TIME_LIMIT_DEFAULT 120)
set(ZARL_LAUNCH_TEST_MARGIN 90)
set(ZARL_ROSTEST_TAG_DEFAULT 60)

# The summed time limits of the <test> tags of a .test file, in whole seconds.
function(_zarl_launch_file_time_limit file out_var)
  file(READ "${file}" text)
  string(REGEX MATCHALL "<test[ \t\r\n][^>]*>" tags "${text}")
  set(total 0)
  foreach(tag IN LISTS tags)
    set(limit ${ZARL_ROSTEST_TAG_DEFAULT})
    if(tag MATCHES "time-limit[ \t]*=[ \t]*[\"']([0-9]+)(\\.[0-9]*)?[\"']")
      set(limit ${CMAKE_MATCH_1})
      if(CMAKE_MATCH_2 AND NOT CMAKE_MATCH_2 MATCHES "^\\.0*$")
        math(EXPR limit "${limit} + 1")
      endif()
    endif()
    math(EXPR total "${total} + ${limit}")
  endforeach()
  set(${out_var} ${total} PARENT_SCOPE)
endfunction()

function(zarl_test_time_limits)
  cmake_parse_arguments(ARG "" "DEFAULT" "LIMITS" ${ARGN})
  set(default_limit ${ZARL_TEST_TIME_LIMIT_DEFAULT})
  if(ARG_DEFAULT)
    set(default_limit ${ARG_DEFAULT})
  endif()
  list(LENGTH ARG_LIMITS count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "zarl_test_time_limits: LIMITS takes pairs of a target and seconds")
  endif()

  # The names catkin and rostest give the launch tests of this package's
  # .test files: the path below the package with "/" as "_", or, for a test
  # registered with ARGS, the file's name followed by "__" and the arguments.
  file(GLOB_RECURSE launch_files RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/*.test")

  set(prefix "_ctest_${PROJECT_NAME}_")
  get_property(tests DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" PROPERTY TESTS)
  foreach(test IN LISTS tests)
    string(FIND "${test}" "${prefix}rostest_" at)
    if(at EQUAL 0)
      string(LENGTH "${prefix}rostest_" skip)
      string(SUBSTRING "${test}" ${skip} -1 name)
      set(found "")
      foreach(launch_file IN LISTS launch_files)
        string(REPLACE "/" "_" plain_name "${launch_file}")
        get_filename_component(stem "${launch_file}" NAME_WE)
        string(FIND "${name}" "${stem}__" with_args)
        if(name STREQUAL plain_name OR with_args EQUAL 0)
          set(found "${PROJECT_SOURCE_DIR}/${launch_file}")
          break()
        endif()
      endforeach()
      if(NOT found)
        message(FATAL_ERROR "zarl_test_time_limits: no .test file of ${PROJECT_NAME} for the launch test ${test}")
      endif()
      _zarl_launch_file_time_limit("${found}" limit)
      math(EXPR limit "${limit} + ${ZARL_LAUNCH_TEST_MARGIN}")
    else()
      set(limit ${default_limit})
      set(index 0)
      while(index LESS count)
        list(GET ARG_LIMITS ${index} target)
        math(EXPR next "${index} + 1")
        if(test STREQUAL "${prefix}gtest_${target}")
          list(GET ARG_LIMITS ${next} limit)
        endif()
        math(EXPR index "${index} + 2")
      endwhile()
    endif()
    set_tests_properties("${test}" PROPERTIES TIMEOUT ${limit})
  endforeach()
endfunction()

# knobkeeper, the parameter node (module param_api): the library holding the
# node class and its pure logic, the thin program, and the tests.

add_library(param_api STATIC
  src/param_api/param_logic.cpp
  src/param_api/param_file.cpp
  src/param_api/store_reader.cpp
  src/param_api/param_api.cpp
)
target_link_libraries(param_api ${catkin_LIBRARIES})
add_dependencies(param_api ${catkin_EXPORTED_TARGETS})

add_executable(knobkeeper src/param_api/knobkeeper_main.cpp)
target_link_libraries(knobkeeper param_api ${catkin_LIBRARIES})
add_dependencies(knobkeeper ${catkin_EXPORTED_TARGETS})

install(TARGETS knobkeeper RUNTIME DESTINATION ${CATKIN_PACKAGE_BIN_DESTINATION})

if(CATKIN_ENABLE_TESTING)
  # Pure logic: no ROS master needed.
  catkin_add_gtest(test_param_logic
    test/param_api/test_param_logic.cpp
    test/gtest_main.cpp
  )
  if(TARGET test_param_logic)
    target_link_libraries(test_param_logic param_api ${catkin_LIBRARIES} pthread)
  endif()

  # The parameter file and the store lookups against a real rosmaster.
  add_rostest_gtest(test_param_file
    test/param_api/param_file.test
    test/param_api/test_param_file.cpp
    test/param_api/test_store_reader.cpp
    test/ros_gtest_main.cpp
  )
  target_link_libraries(test_param_file param_api ${catkin_LIBRARIES} pthread)
endif()

if(CATKIN_ENABLE_TESTING AND vehicle_sim_FOUND)
  # knobkeeper on the graph, with the simulated vehicle as the bridge.
  add_rostest_gtest(test_knobkeeper
    test/param_api/knobkeeper.test
    test/param_api/test_knobkeeper.cpp
    test/ros_gtest_main.cpp
    benchmark/tcp_connections.cpp
  )
  target_include_directories(test_knobkeeper PRIVATE benchmark)
  target_include_directories(test_knobkeeper PRIVATE ${vehicle_sim_INCLUDE_DIRS})
  target_link_libraries(test_knobkeeper param_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} pthread)
endif()

if(CATKIN_ENABLE_TESTING AND vehicle_sim_FOUND)
  # knobkeeper the program, stopped at chosen steps of a save or a load by a
  # preloaded stand-in, then started again with a fresh master.
  add_library(kill_at_step SHARED test/param_api/kill_at_step.cpp)
  target_link_libraries(kill_at_step dl)
  catkin_add_gtest(test_knobkeeper_restart test/param_api/test_knobkeeper_restart.cpp)
  if(TARGET test_knobkeeper_restart)
    target_include_directories(test_knobkeeper_restart PRIVATE ${vehicle_sim_INCLUDE_DIRS})
    target_link_libraries(test_knobkeeper_restart ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} pthread)
    target_compile_definitions(test_knobkeeper_restart PRIVATE
      KNOBKEEPER_PROGRAM="$<TARGET_FILE:knobkeeper>"
      KILL_AT_STEP_LIBRARY="$<TARGET_FILE:kill_at_step>")
    add_dependencies(test_knobkeeper_restart knobkeeper kill_at_step)
  endif()
endif()

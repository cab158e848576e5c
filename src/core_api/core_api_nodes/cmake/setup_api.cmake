# rigwright: the setup and calibration node (class SetupAPI in library setup_api).

add_library(setup_api STATIC
  src/setup_api/unified_mode.cpp
  src/setup_api/setup_commands.cpp
  src/setup_api/setup_api.cpp
)
add_dependencies(setup_api ${catkin_EXPORTED_TARGETS})
target_link_libraries(setup_api ${catkin_LIBRARIES})

add_executable(rigwright src/setup_api/rigwright_main.cpp)
add_dependencies(rigwright ${catkin_EXPORTED_TARGETS})
target_link_libraries(rigwright setup_api ${catkin_LIBRARIES})

install(TARGETS rigwright RUNTIME DESTINATION ${CATKIN_PACKAGE_BIN_DESTINATION})

if(CATKIN_ENABLE_TESTING)
  # Pure logic: unified mode names, command lines, undo bookkeeping.
  catkin_add_gtest(test_setup_logic test/setup_api/test_setup_logic.cpp test/gtest_main.cpp)
  if(TARGET test_setup_logic)
    target_link_libraries(test_setup_logic setup_api ${catkin_LIBRARIES})
  endif()

  # The node on a real rosmaster next to the simulated vehicle.
  if(vehicle_sim_FOUND)
    add_rostest_gtest(test_setup_api_node test/setup_api/setup_api_node.test test/setup_api/test_setup_api_node.cpp)
    target_include_directories(test_setup_api_node PRIVATE ${vehicle_sim_INCLUDE_DIRS})
    target_link_libraries(test_setup_api_node setup_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
    add_dependencies(test_setup_api_node ${catkin_EXPORTED_TARGETS})
  endif()
endif()

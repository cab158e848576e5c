# cargohand: the payload node (class PayloadAPI in library payload_api).

add_library(payload_api STATIC
  src/payload_api/payload_logic.cpp
  src/payload_api/gpio_files.cpp
  src/payload_api/payload_api.cpp
)
add_dependencies(payload_api ${catkin_EXPORTED_TARGETS})
target_link_libraries(payload_api ${catkin_LIBRARIES})

add_executable(cargohand src/payload_api/cargohand_main.cpp)
add_dependencies(cargohand ${catkin_EXPORTED_TARGETS})
target_link_libraries(cargohand payload_api ${catkin_LIBRARIES})

install(TARGETS cargohand RUNTIME DESTINATION ${CATKIN_PACKAGE_BIN_DESTINATION})

if(CATKIN_ENABLE_TESTING)
  # Pure logic and the GPIO files in a temporary folder.
  catkin_add_gtest(test_payload_logic test/payload_api/test_payload_logic.cpp test/gtest_main.cpp)
  if(TARGET test_payload_logic)
    target_link_libraries(test_payload_logic payload_api ${catkin_LIBRARIES})
  endif()

  # The node on a real rosmaster next to the simulated vehicle.
  if(vehicle_sim_FOUND)
    add_rostest_gtest(test_payload_api_node test/payload_api/payload_api_node.test test/payload_api/test_payload_api_node.cpp)
    target_include_directories(test_payload_api_node PRIVATE ${vehicle_sim_INCLUDE_DIRS})
    target_link_libraries(test_payload_api_node payload_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
    add_dependencies(test_payload_api_node ${catkin_EXPORTED_TARGETS})

    # rigwright's and cargohand's parameter traffic through the real knobkeeper.
    if(TARGET knobkeeper AND TARGET setup_api)
      catkin_add_executable_with_gtest(test_with_knobkeeper test/payload_api/test_with_knobkeeper.cpp EXCLUDE_FROM_ALL)
      target_include_directories(test_with_knobkeeper PRIVATE ${vehicle_sim_INCLUDE_DIRS})
      target_link_libraries(test_with_knobkeeper setup_api payload_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
      add_dependencies(test_with_knobkeeper ${catkin_EXPORTED_TARGETS})
      add_dependencies(tests test_with_knobkeeper)  # built with the other test programs
      add_rostest(test/payload_api/with_knobkeeper.test DEPENDENCIES test_with_knobkeeper knobkeeper)
    endif()
  endif()
endif()

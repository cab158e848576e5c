# vision_apps tests: the pure logic in plain gtests, the nodes on a real ROS
# master (rostest) with the simulated vehicle and the simulated camera.
find_package(rostest REQUIRED)

catkin_add_gtest(vision_apps_logic_test
  test/test_tracker_math.cpp
  test/test_follow_controller.cpp
  test/test_command_worker.cpp
  test/test_object_tracker.cpp
  test/gtest_main.cpp
)
if(TARGET vision_apps_logic_test)
  target_link_libraries(vision_apps_logic_test vision_apps ${catkin_LIBRARIES} ${OpenCV_LIBRARIES})
endif()

find_package(vehicle_sim QUIET)
if(vehicle_sim_FOUND)
  # framegrab and blobseer hosted in the test process: synthetic frames, the
  # simulated vehicle's telemetry, a recording stand-in for helmsman.
  add_rostest_gtest(blobseer_graph_test test/blobseer_graph.test test/test_blobseer_graph.cpp)
  target_include_directories(blobseer_graph_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
  target_link_libraries(blobseer_graph_test vision_apps ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES}
    ${OpenCV_LIBRARIES})
endif()

if(vehicle_sim_FOUND)
  # blobseer as a child process of the test, interrupted by its pid; both
  # programs started on a bad namespace.
  add_rostest_gtest(blobseer_interrupt_test test/blobseer_interrupt.test test/test_blobseer_interrupt.cpp)
  target_include_directories(blobseer_interrupt_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
  target_link_libraries(blobseer_interrupt_test ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} ${OpenCV_LIBRARIES})
  target_compile_definitions(blobseer_interrupt_test PRIVATE BLOBSEER_PROGRAM="$<TARGET_FILE:blobseer>"
    FRAMEGRAB_PROGRAM="$<TARGET_FILE:framegrab>")
  add_dependencies(blobseer_interrupt_test blobseer framegrab)
endif()

# End to end: the system launch file with the vision nodes and the simulated
# camera, every node in its own process; the vehicle takes off through
# helmsman and follows a moving target. The run sees a copy of the core_api
# package (its parameter folder) in the build folder, so knobkeeper's saved
# parameter file stays out of the source tree.
find_package(camera_sim QUIET)
if(camera_sim_FOUND AND vehicle_sim_FOUND)
  set(VISION_SYSTEM_PACKAGES ${CMAKE_CURRENT_BINARY_DIR}/vision_system_packages)
  configure_file(../../core_api/core_api/package.xml ${VISION_SYSTEM_PACKAGES}/core_api/package.xml COPYONLY)
  configure_file(../../core_api/core_api/param_files/global_namespace.yaml
    ${VISION_SYSTEM_PACKAGES}/core_api/param_files/global_namespace.yaml COPYONLY)
  catkin_add_executable_with_gtest(follow_end_to_end_test test/test_follow_end_to_end.cpp EXCLUDE_FROM_ALL)
  target_include_directories(follow_end_to_end_test PRIVATE ${camera_sim_INCLUDE_DIRS} ${vehicle_sim_INCLUDE_DIRS})
  target_link_libraries(follow_end_to_end_test ${camera_sim_LIBRARIES} ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES}
    ${OpenCV_LIBRARIES})
  add_dependencies(follow_end_to_end_test blobseer framegrab)
  add_dependencies(tests follow_end_to_end_test)  # built with the other test programs
  add_rostest(test/follow_end_to_end.test ARGS package_overlay:=${VISION_SYSTEM_PACKAGES}
    DEPENDENCIES follow_end_to_end_test)
endif()

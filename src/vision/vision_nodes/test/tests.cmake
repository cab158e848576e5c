# vision_apps tests: the pure logic in plain gtests, the nodes on a real ROS
# master (rostest) with the simulated vehicle and the simulated camera.
find_package(rostest REQUIRED)

catkin_add_gtest(vision_apps_logic_test
  test/test_tracker_math.cpp
  test/test_follow_controller.cpp
  test/test_object_tracker.cpp
  test/gtest_main.cpp
)
if(TARGET vision_apps_logic_test)
  target_link_libraries(vision_apps_logic_test vision_apps ${catkin_LIBRARIES} ${OpenCV_LIBRARIES})
endif()

find_package(vehicle_sim QUIET)
if(vehicle_sim_FOUND)
  include_directories(${vehicle_sim_INCLUDE_DIRS})
  # framegrab and blobseer hosted in the test process: synthetic frames, the
  # simulated vehicle's telemetry, a recording stand-in for helmsman.
  add_rostest_gtest(blobseer_graph_test test/blobseer_graph.test test/test_blobseer_graph.cpp)
  target_link_libraries(blobseer_graph_test vision_apps ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES}
    ${OpenCV_LIBRARIES})
endif()

if(vehicle_sim_FOUND)
  # blobseer as a child process of the test, interrupted by its pid.
  add_rostest_gtest(blobseer_interrupt_test test/blobseer_interrupt.test test/test_blobseer_interrupt.cpp)
  target_link_libraries(blobseer_interrupt_test ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} ${OpenCV_LIBRARIES})
  target_compile_definitions(blobseer_interrupt_test PRIVATE BLOBSEER_PROGRAM="$<TARGET_FILE:blobseer>")
  add_dependencies(blobseer_interrupt_test blobseer)
endif()

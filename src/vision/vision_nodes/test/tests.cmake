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

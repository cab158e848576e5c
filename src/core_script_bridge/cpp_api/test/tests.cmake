# Tests of the client libraries (included from CMakeLists.txt).
find_package(rostest REQUIRED)
find_package(vehicle_sim REQUIRED)  # its test helpers (LogRecorder, wait_until)

# Pure rules: the namespace line.
catkin_add_gtest(cpp_api_namespace_line_test test/namespace_line_test.cpp)
if(TARGET cpp_api_namespace_line_test)
  target_link_libraries(cpp_api_namespace_line_test onboard_common)
endif()

# The gate between ROS's handlers and a library object.
catkin_add_gtest(cpp_api_delivery_gate_test test/delivery_gate_test.cpp)
if(TARGET cpp_api_delivery_gate_test)
  target_link_libraries(cpp_api_delivery_gate_test onboard_common)
endif()

# Apps on the graph against a recording double of the services. Each test
# program is one app (ROS starts once per process); the launch file runs them
# one after the other beside a second app that publishes user data. They see
# a copy of core_api whose namespace file says "abc".
set(CPP_API_TEST_PACKAGES ${CMAKE_CURRENT_BINARY_DIR}/test_packages)
configure_file(../../core_api/core_api/package.xml ${CPP_API_TEST_PACKAGES}/core_api/package.xml COPYONLY)
configure_file(test/global_namespace_abc.yaml ${CPP_API_TEST_PACKAGES}/core_api/param_files/global_namespace.yaml
  COPYONLY)
# ... and one whose namespace ROS refuses.
set(CPP_API_BAD_NAME_PACKAGES ${CMAKE_CURRENT_BINARY_DIR}/test_packages_bad_name)
configure_file(../../core_api/core_api/package.xml ${CPP_API_BAD_NAME_PACKAGES}/core_api/package.xml COPYONLY)
file(WRITE ${CPP_API_BAD_NAME_PACKAGES}/core_api/param_files/global_namespace.yaml "zarl x\n")

add_executable(user_data_talker EXCLUDE_FROM_ALL test/user_data_talker.cpp)
target_link_libraries(user_data_talker helmlink ${catkin_LIBRARIES})
catkin_add_executable_with_gtest(cpp_api_library_started_test test/library_started_test.cpp EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_library_started_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_library_started_test helmlink knoblink ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
catkin_add_executable_with_gtest(cpp_api_app_started_test test/app_started_test.cpp EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_app_started_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_app_started_test helmlink ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
catkin_add_executable_with_gtest(cpp_api_namespace_fallback_test test/namespace_fallback_test.cpp EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_namespace_fallback_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_namespace_fallback_test helmlink ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
add_rostest(test/onboard_apps.test
  ARGS package_overlay:=${CPP_API_TEST_PACKAGES} bad_name_overlay:=${CPP_API_BAD_NAME_PACKAGES}
  DEPENDENCIES user_data_talker cpp_api_library_started_test cpp_api_app_started_test
    cpp_api_namespace_fallback_test)
# Library objects coming and going, destroyed from app functions.
catkin_add_executable_with_gtest(cpp_api_lifecycle_test test/lifecycle_test.cpp EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_lifecycle_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_lifecycle_test helmlink knoblink ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
# ... and destroyed by the functions delivering to them while their topics
# are flooded, the app at once making the next ones.
catkin_add_executable_with_gtest(cpp_api_delivery_churn_test test/delivery_churn_test.cpp EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_delivery_churn_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_delivery_churn_test helmlink knoblink ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
# ... and destroying one another from their functions.
catkin_add_executable_with_gtest(cpp_api_mutual_destruction_test test/mutual_destruction_test.cpp EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_mutual_destruction_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_mutual_destruction_test helmlink ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
# An app returning from main while its objects live, run again and again.
add_executable(live_objects_app EXCLUDE_FROM_ALL test/live_objects_app.cpp)
target_link_libraries(live_objects_app helmlink knoblink ${catkin_LIBRARIES})
catkin_add_executable_with_gtest(cpp_api_exit_with_live_objects_test test/exit_with_live_objects_test.cpp
  EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_exit_with_live_objects_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_exit_with_live_objects_test ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
target_compile_definitions(cpp_api_exit_with_live_objects_test PRIVATE
  LIVE_OBJECTS_APP="$<TARGET_FILE:live_objects_app>")
add_rostest(test/onboard_lifecycle.test
  DEPENDENCIES cpp_api_lifecycle_test cpp_api_delivery_churn_test cpp_api_mutual_destruction_test
    live_objects_app cpp_api_exit_with_live_objects_test)
# An app's absurd numbers through helmsman to the simulated vehicle, with
# the real nodes beside it; knobkeeper saves into a copy of core_api.
set(CPP_API_FLIGHT_PACKAGES ${CMAKE_CURRENT_BINARY_DIR}/flight_test_packages)
configure_file(../../core_api/core_api/package.xml ${CPP_API_FLIGHT_PACKAGES}/core_api/package.xml COPYONLY)
file(WRITE ${CPP_API_FLIGHT_PACKAGES}/core_api/param_files/global_namespace.yaml "zarl\n")
catkin_add_executable_with_gtest(cpp_api_absurd_numbers_test test/absurd_numbers_test.cpp EXCLUDE_FROM_ALL)
target_include_directories(cpp_api_absurd_numbers_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
target_link_libraries(cpp_api_absurd_numbers_test helmlink ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
add_rostest(test/absurd_numbers.test ARGS package_overlay:=${CPP_API_FLIGHT_PACKAGES}
  DEPENDENCIES cpp_api_absurd_numbers_test)
# Built with the other test programs: scripts/test.sh builds `tests`, then runs
# the launch tests, which do not build what they start.
add_dependencies(tests user_data_talker cpp_api_library_started_test cpp_api_app_started_test
  cpp_api_namespace_fallback_test cpp_api_lifecycle_test cpp_api_delivery_churn_test
  cpp_api_mutual_destruction_test live_objects_app cpp_api_exit_with_live_objects_test cpp_api_absurd_numbers_test)

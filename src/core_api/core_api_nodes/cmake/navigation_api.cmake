# helmsman, the vehicle command node (module navigation_api).
#
# navigation_api_logic: the pure units (geodesy, mode classes, RC mapping,
# API switch), no ROS. navigation_api: the node class. helmsman: thin main.
# The geodesy reproduces the autopilot's float32/float64 steps exactly:
# never build these with -ffast-math or contracted multiply-adds.

set(NAVIGATION_API_FP_FLAGS -fno-fast-math -ffp-contract=off)

add_library(navigation_api_logic STATIC
  src/navigation_api/geodesy.cpp
  src/navigation_api/mode_class.cpp
  src/navigation_api/rc_mapping.cpp
  src/navigation_api/api_switch.cpp
)
set_target_properties(navigation_api_logic PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(navigation_api_logic PRIVATE ${NAVIGATION_API_FP_FLAGS})

add_library(navigation_api
  src/navigation_api/navigation_api.cpp
  src/navigation_api/telemetry.cpp
  src/navigation_api/mode_rules.cpp
  src/navigation_api/rc_calibration.cpp
  src/navigation_api/safety_check.cpp
  src/navigation_api/goal_layer.cpp
  src/navigation_api/nav_answer.cpp
  src/navigation_api/event_wait.cpp
  src/navigation_api/flight_handlers.cpp
  src/navigation_api/mission_handlers.cpp
)
add_dependencies(navigation_api ${catkin_EXPORTED_TARGETS})
target_compile_options(navigation_api PRIVATE ${NAVIGATION_API_FP_FLAGS})
target_link_libraries(navigation_api navigation_api_logic ${catkin_LIBRARIES} ${Boost_LIBRARIES} pthread)

add_executable(helmsman src/navigation_api/helmsman_main.cpp)
target_link_libraries(helmsman navigation_api)

install(TARGETS navigation_api helmsman
  RUNTIME DESTINATION ${CATKIN_PACKAGE_BIN_DESTINATION}
  LIBRARY DESTINATION ${CATKIN_PACKAGE_LIB_DESTINATION}
  ARCHIVE DESTINATION ${CATKIN_PACKAGE_LIB_DESTINATION})
install(DIRECTORY include/core_api_nodes/navigation_api/
  DESTINATION ${CATKIN_PACKAGE_INCLUDE_DESTINATION}/navigation_api)

if(CATKIN_ENABLE_TESTING)
  # Pure logic: plain gtest, no ROS master.
  catkin_add_gtest(navigation_api_logic_test
    test/gtest_main.cpp
    test/navigation_api/test_geodesy.cpp
    test/navigation_api/test_mode_class.cpp
    test/navigation_api/test_rc_mapping.cpp
    test/navigation_api/test_api_switch.cpp
  )
  if(TARGET navigation_api_logic_test)
    target_compile_options(navigation_api_logic_test PRIVATE ${NAVIGATION_API_FP_FLAGS})
    target_link_libraries(navigation_api_logic_test navigation_api_logic gtest pthread)
  endif()

  # The node on a real ROS master: wiring, start-up, answers.
  add_rostest_gtest(helmsman_wiring_test
    test/navigation_api/helmsman_wiring.test
    test/navigation_api/test_helmsman_wiring.cpp
  )
  target_link_libraries(helmsman_wiring_test navigation_api ${catkin_LIBRARIES} gtest)

  # With the simulated vehicle and the real goalrunner.
  if(vehicle_sim_FOUND)
    add_rostest_gtest(helmsman_vehicle_test
      test/navigation_api/helmsman_vehicle.test
      test/navigation_api/test_helmsman_vehicle.cpp
    )
    target_link_libraries(helmsman_vehicle_test navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} gtest)

    # 8 clients for 10 s while the vehicle streams at 100 Hz.
    add_rostest_gtest(helmsman_stress_test
      test/navigation_api/helmsman_stress.test
      test/navigation_api/test_helmsman_stress.cpp
    )
    target_link_libraries(helmsman_stress_test navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} gtest)
  endif()
endif()

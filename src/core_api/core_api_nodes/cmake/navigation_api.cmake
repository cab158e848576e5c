# helmsman, the vehicle command node (module navigation_api).
#
# src/navigation_api/ is laid out by role, headers beside their sources:
#   rules/    pure rules, no ROS runtime: geodesy, mode classes, RC mapping,
#             API switch, flight rules, mission rules, the no-vehicle warning
#   io/       calls to the bridge and goalrunner, answers, waits, app launcher
#   node/     the class, its main, telemetry, RC calibration, safety check,
#             mode control, the no-vehicle watch and readiness
#   flight/   arm, take-off, land, position, velocity, hold, RTL handlers,
#             the motion commands' shared ending, the take-off flag's guard
#   mission/  home, waypoints, geofence, onboard apps
#   autopilot/ the steps that differ per autopilot kind: one object each
#             for PX4, ArduPilot, DJI and a MAVLink autopilot of untold kind
# Tests sit in test/navigation_api/ under the same room names.
#
# navigation_api_rules is built once, with the floating-point flags: the
# geodesy reproduces the autopilot's float32/float64 steps exactly, so it is
# never built with -ffast-math or contracted multiply-adds. navigation_api is
# the node class (hosted in-process by the tests); helmsman is its thin main.

set(NAVIGATION_API_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/navigation_api)
set(NAVIGATION_API_TEST_DIR test/navigation_api)
set(NAVIGATION_API_FP_FLAGS -fno-fast-math -ffp-contract=off)

add_library(navigation_api_rules STATIC
  src/navigation_api/rules/geodesy.cpp
  src/navigation_api/rules/mode_class.cpp
  src/navigation_api/rules/rc_mapping.cpp
  src/navigation_api/rules/api_switch.cpp
  src/navigation_api/rules/flight_rules.cpp
  src/navigation_api/rules/mission_rules.cpp
  src/navigation_api/rules/vehicle_watch.cpp
)
set_target_properties(navigation_api_rules PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(navigation_api_rules PRIVATE ${NAVIGATION_API_FP_FLAGS})
target_include_directories(navigation_api_rules PUBLIC ${NAVIGATION_API_DIR})
# Message structs and tf's linear algebra only: headers, no ROS libraries.
add_dependencies(navigation_api_rules ${catkin_EXPORTED_TARGETS})
# Reading numbers from parameter texts.
target_link_libraries(navigation_api_rules ${zarl_common_LIBRARIES})

add_library(navigation_api STATIC
  src/navigation_api/io/event_wait.cpp
  src/navigation_api/io/flight_commands.cpp
  src/navigation_api/io/goal_layer.cpp
  src/navigation_api/io/nav_answer.cpp
  src/navigation_api/node/navigation_api.cpp
  src/navigation_api/node/telemetry.cpp
  src/navigation_api/node/mode_control.cpp
  src/navigation_api/node/rc_calibration.cpp
  src/navigation_api/node/safety_check.cpp
  src/navigation_api/node/vehicle_watch.cpp
  src/navigation_api/flight/flight_handlers.cpp
  src/navigation_api/flight/flight_setpoints.cpp
  src/navigation_api/mission/mission_handlers.cpp
  src/navigation_api/mission/mission_geofence.cpp
  src/navigation_api/mission/mission_exec_script.cpp
  src/navigation_api/autopilot/mavlink_autopilot.cpp
  src/navigation_api/autopilot/px4_autopilot.cpp
  src/navigation_api/autopilot/ardupilot_autopilot.cpp
  src/navigation_api/autopilot/dji_autopilot.cpp
)
add_dependencies(navigation_api ${catkin_EXPORTED_TARGETS})
target_compile_options(navigation_api PRIVATE ${NAVIGATION_API_FP_FLAGS})
target_include_directories(navigation_api PUBLIC ${NAVIGATION_API_DIR})
target_link_libraries(navigation_api navigation_api_rules ${catkin_LIBRARIES} pthread)

add_executable(helmsman src/navigation_api/node/helmsman_main.cpp)
target_link_libraries(helmsman navigation_api)

install(TARGETS helmsman RUNTIME DESTINATION ${CATKIN_PACKAGE_BIN_DESTINATION})

if(CATKIN_ENABLE_TESTING)
  # The pure rules: plain gtest, no ROS master.
  catkin_add_gtest(navigation_api_rules_test
    test/gtest_main.cpp
    ${NAVIGATION_API_TEST_DIR}/rules/test_geodesy.cpp
    ${NAVIGATION_API_TEST_DIR}/rules/test_mode_class.cpp
    ${NAVIGATION_API_TEST_DIR}/rules/test_rc_mapping.cpp
    ${NAVIGATION_API_TEST_DIR}/rules/test_api_switch.cpp
    ${NAVIGATION_API_TEST_DIR}/rules/test_flight_rules.cpp
    ${NAVIGATION_API_TEST_DIR}/rules/test_mission_rules.cpp
    ${NAVIGATION_API_TEST_DIR}/rules/test_vehicle_watch.cpp
    # The take-off flag's owners and the order of commands: plain, no ROS either.
    ${NAVIGATION_API_TEST_DIR}/flight/test_flag_guard.cpp
    ${NAVIGATION_API_TEST_DIR}/flight/test_command_order.cpp
  )
  if(TARGET navigation_api_rules_test)
    target_compile_options(navigation_api_rules_test PRIVATE ${NAVIGATION_API_FP_FLAGS})
    target_link_libraries(navigation_api_rules_test navigation_api_rules gtest pthread)
  endif()

  # The app launcher with real processes: argument vector, no shell,
  # detached, no inherited descriptors, nothing left to reap.
  catkin_add_gtest(test_mission_launcher ${NAVIGATION_API_TEST_DIR}/mission/test_mission_launcher.cpp)
  if(TARGET test_mission_launcher)
    target_link_libraries(test_mission_launcher navigation_api_rules ${catkin_LIBRARIES})
  endif()

  # The node on a real ROS master: wiring, start-up, answers.
  add_rostest_gtest(helmsman_wiring_test
    ${NAVIGATION_API_TEST_DIR}/node/helmsman_wiring.test
    ${NAVIGATION_API_TEST_DIR}/node/test_helmsman_wiring.cpp
  )
  target_link_libraries(helmsman_wiring_test navigation_api ${catkin_LIBRARIES} gtest)

  if(vehicle_sim_FOUND)
    # With the simulated vehicle and the real goalrunner.
    add_rostest_gtest(helmsman_vehicle_test
      ${NAVIGATION_API_TEST_DIR}/node/helmsman_vehicle.test
      ${NAVIGATION_API_TEST_DIR}/node/test_helmsman_vehicle.cpp
    )
    target_include_directories(helmsman_vehicle_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
    target_link_libraries(helmsman_vehicle_test navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} gtest)

    # 8 clients for 10 s while the vehicle streams at 100 Hz.
    add_rostest_gtest(helmsman_stress_test
      ${NAVIGATION_API_TEST_DIR}/node/helmsman_stress.test
      ${NAVIGATION_API_TEST_DIR}/node/test_helmsman_stress.cpp
    )
    target_include_directories(helmsman_stress_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
    target_link_libraries(helmsman_stress_test navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} gtest)

    # 16 callers at once: answers that match the vehicle, on simulated time.
    add_rostest_gtest(helmsman_busy_test
      ${NAVIGATION_API_TEST_DIR}/node/helmsman_busy.test
      ${NAVIGATION_API_TEST_DIR}/node/test_helmsman_busy.cpp
    )
    target_include_directories(helmsman_busy_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
    target_link_libraries(helmsman_busy_test navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} gtest)

    # The flight services with goalrunner and the simulated vehicle; the REST
    # bridge cases run as the node "rostful", a few cases on the wall clock.
    # Each flight test program shares the world of flight/flight_world.h and
    # its main (simulated time unless run with --wall-clock).
    find_package(telemix REQUIRED)
    function(add_flight_test name launch_file)
      add_rostest_gtest(${name} ${NAVIGATION_API_TEST_DIR}/flight/${launch_file}
        ${NAVIGATION_API_TEST_DIR}/flight/flight_test_main.cpp ${ARGN})
      # DJI flights run with the real telemix, hosted in the test process.
      target_include_directories(${name} PRIVATE ${vehicle_sim_INCLUDE_DIRS} ${telemix_INCLUDE_DIRS})
      target_link_libraries(${name} navigation_api ${vehicle_sim_LIBRARIES} ${telemix_LIBRARIES}
        ${catkin_LIBRARIES} gtest)
    endfunction()
    add_flight_test(helmsman_flight_test helmsman_flight.test
      ${NAVIGATION_API_TEST_DIR}/flight/test_flight_handlers.cpp)
    add_rostest(${NAVIGATION_API_TEST_DIR}/flight/helmsman_flight_rest.test DEPENDENCIES helmsman_flight_test)
    add_rostest(${NAVIGATION_API_TEST_DIR}/flight/helmsman_flight_wall_clock.test DEPENDENCIES helmsman_flight_test)
    # Commands act in the order they were asked; refusals change nothing.
    add_flight_test(helmsman_commands_in_order_test helmsman_commands_in_order.test
      ${NAVIGATION_API_TEST_DIR}/flight/test_commands_in_order.cpp)
    # Guards off the common path: landing without extended state, far targets.
    add_flight_test(helmsman_flight_guards_test helmsman_flight_guards.test
      ${NAVIGATION_API_TEST_DIR}/flight/test_flight_guards.cpp)
    # Take-offs with the local position at 1-2 Hz.
    add_flight_test(helmsman_takeoff_slow_link_test helmsman_takeoff_slow_link.test
      ${NAVIGATION_API_TEST_DIR}/flight/test_takeoff_slow_link.cpp)
    # Absurd yaws are refused; real headings, also beyond a turn, fly.
    add_flight_test(helmsman_flight_yaw_test helmsman_flight_yaw.test
      ${NAVIGATION_API_TEST_DIR}/flight/test_flight_yaw_bounds.cpp)
    # ArduPilot flies set-points in its local frame, home 1 m above the origin.
    add_flight_test(helmsman_flight_apm_frames_test helmsman_flight_apm_frames.test
      ${NAVIGATION_API_TEST_DIR}/flight/test_flight_apm_frames.cpp)

    # Set-point latency and CPU time of helmsman (a tool, not a test).
    add_executable(helmsman_flight_benchmark ${NAVIGATION_API_TEST_DIR}/flight/flight_benchmark.cpp)
    add_dependencies(helmsman_flight_benchmark helmsman)
    target_include_directories(helmsman_flight_benchmark PRIVATE ${vehicle_sim_INCLUDE_DIRS})
    target_link_libraries(helmsman_flight_benchmark ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})

    # The mission services: helmsman and the simulated vehicle in the test
    # process, goalrunner beside them.
    foreach(flavour px4 apm dji exec_script)
      add_rostest_gtest(test_mission_${flavour}
        ${NAVIGATION_API_TEST_DIR}/mission/mission_${flavour}.test
        ${NAVIGATION_API_TEST_DIR}/mission/test_mission_${flavour}.cpp
      )
      add_dependencies(test_mission_${flavour} ${catkin_EXPORTED_TARGETS})
      target_include_directories(test_mission_${flavour} PRIVATE ${vehicle_sim_INCLUDE_DIRS})
      target_link_libraries(test_mission_${flavour} navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
    endforeach()
  endif()
endif()

# helmsman's flight commands (module navigation_api_flight): the pure flight
# rules, the set-point handlers and the bridge calls go into the navigation_api
# library (flight_handlers.cpp is listed there already). The rules' unit test
# builds the rules source itself, so it needs neither the node nor a master.

if(TARGET navigation_api)
  target_sources(navigation_api PRIVATE
    src/navigation_api/flight_rules.cpp
    src/navigation_api/flight_setpoints.cpp
    src/navigation_api/flight_commands.cpp
  )
endif()

if(CATKIN_ENABLE_TESTING)
  # Pure rules, plain gtest (own main: Debian's catkin does not link gtest_main).
  catkin_add_gtest(navigation_api_flight_rules_test
    test/navigation_api/test_flight_rules.cpp
    src/navigation_api/flight_rules.cpp
  )
  if(TARGET navigation_api_flight_rules_test)
    target_link_libraries(navigation_api_flight_rules_test ${catkin_LIBRARIES})
  endif()

  if(TARGET navigation_api AND vehicle_sim_FOUND)
    # The flight services on a real master with goalrunner and the simulated
    # vehicle; the REST bridge cases run as the node "rostful".
    add_rostest_gtest(helmsman_flight_test
      test/navigation_api/helmsman_flight.test
      test/navigation_api/test_flight_handlers.cpp
    )
    target_link_libraries(helmsman_flight_test navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES} gtest)
    add_rostest(test/navigation_api/helmsman_flight_rest.test DEPENDENCIES helmsman_flight_test)

    # Set-point latency and CPU time of helmsman (a tool, not a test).
    add_executable(helmsman_flight_benchmark test/navigation_api/flight_benchmark.cpp)
    add_dependencies(helmsman_flight_benchmark helmsman)
    target_link_libraries(helmsman_flight_benchmark ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
  endif()
endif()

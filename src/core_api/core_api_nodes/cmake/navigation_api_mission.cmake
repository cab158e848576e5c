# helmsman's mission side: home position, waypoint missions, geofence and
# onboard app launch. The pure rules, the app launcher and the handlers join
# the navigation_api library; without it (the node not built) the pure
# units form a small library of their own for their unit tests.

# The app launcher (mission_launcher.h) is zarl_common's detached launch.
set(NAVIGATION_MISSION_RULES
  src/navigation_api/mission_rules.cpp
)

if(TARGET navigation_api)
  # mission_handlers.cpp is listed by the node's own fragment.
  target_sources(navigation_api PRIVATE
    ${NAVIGATION_MISSION_RULES}
    src/navigation_api/mission_geofence.cpp
    src/navigation_api/mission_exec_script.cpp
  )
  set(NAVIGATION_MISSION_LIBRARY navigation_api)
else()
  add_library(navigation_api_mission_rules ${NAVIGATION_MISSION_RULES})
  add_dependencies(navigation_api_mission_rules ${catkin_EXPORTED_TARGETS})
  target_link_libraries(navigation_api_mission_rules ${catkin_LIBRARIES})
  set(NAVIGATION_MISSION_LIBRARY navigation_api_mission_rules)
endif()

if(CATKIN_ENABLE_TESTING)
  # Pure rules: coordinates, mission fronts, DJI task, fence text, app lookup.
  catkin_add_gtest(test_mission_rules test/navigation_api/test_mission_rules.cpp)
  if(TARGET test_mission_rules)
    target_include_directories(test_mission_rules PRIVATE src/navigation_api)
    add_dependencies(test_mission_rules ${catkin_EXPORTED_TARGETS})
    target_link_libraries(test_mission_rules ${NAVIGATION_MISSION_LIBRARY} ${catkin_LIBRARIES})
  endif()

  # The app launcher with real processes: argument vector, no shell,
  # detached, no inherited descriptors, nothing left to reap.
  catkin_add_gtest(test_mission_launcher test/navigation_api/test_mission_launcher.cpp)
  if(TARGET test_mission_launcher)
    target_include_directories(test_mission_launcher PRIVATE src/navigation_api)
    target_link_libraries(test_mission_launcher ${NAVIGATION_MISSION_LIBRARY} ${catkin_LIBRARIES})
  endif()

  # The services on a real master: helmsman and the simulated vehicle in the
  # test process, goalrunner beside them.
  if(TARGET navigation_api AND vehicle_sim_FOUND)
    foreach(flavour px4 apm dji exec_script)
      add_rostest_gtest(test_mission_${flavour}
        test/navigation_api/mission_${flavour}.test
        test/navigation_api/test_mission_${flavour}.cpp
      )
      add_dependencies(test_mission_${flavour} ${catkin_EXPORTED_TARGETS})
      target_link_libraries(test_mission_${flavour} navigation_api ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
    endforeach()
  endif()
endif()

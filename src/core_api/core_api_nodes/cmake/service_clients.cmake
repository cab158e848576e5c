# The kept-open service client every API node may use, and the batch
# scheduling helper for nodes' main (header only:
# include/core_api_nodes/persistent_service_client.h, batch_scheduling.h).

install(FILES include/core_api_nodes/persistent_service_client.h include/core_api_nodes/batch_scheduling.h
  DESTINATION ${CATKIN_PACKAGE_INCLUDE_DESTINATION})

if(CATKIN_ENABLE_TESTING AND vehicle_sim_FOUND)
  # Against the simulated vehicle's bridge services, real master, simulated time.
  add_rostest_gtest(persistent_service_client_test
    test/service_clients/persistent_service_client.test
    test/service_clients/test_persistent_service_client.cpp
    benchmark/tcp_connections.cpp
  )
  target_include_directories(persistent_service_client_test PRIVATE benchmark)
  add_dependencies(persistent_service_client_test ${catkin_EXPORTED_TARGETS})
  target_include_directories(persistent_service_client_test PRIVATE ${vehicle_sim_INCLUDE_DIRS})
  target_link_libraries(persistent_service_client_test ${vehicle_sim_LIBRARIES} ${catkin_LIBRARIES})
endif()

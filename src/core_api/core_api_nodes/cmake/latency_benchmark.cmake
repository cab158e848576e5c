# The latency benchmark (a tool, not a test): the ideal forwarder that the API
# nodes are measured against, the arm's floor, and the benchmark program.
# scripts/benchmark.sh runs them with the whole system
# (launch/latency_benchmark.launch).

add_executable(ideal_forwarder benchmark/ideal_forwarder.cpp)
add_dependencies(ideal_forwarder ${catkin_EXPORTED_TARGETS})
target_link_libraries(ideal_forwarder ${catkin_LIBRARIES})

add_executable(arm_floor benchmark/arm_floor.cpp)
add_dependencies(arm_floor ${catkin_EXPORTED_TARGETS})
target_link_libraries(arm_floor ${catkin_LIBRARIES})

add_executable(latency_benchmark benchmark/latency_benchmark.cpp benchmark/tcp_connections.cpp)
add_dependencies(latency_benchmark ${catkin_EXPORTED_TARGETS})
target_link_libraries(latency_benchmark ${catkin_LIBRARIES})

install(TARGETS ideal_forwarder arm_floor latency_benchmark RUNTIME DESTINATION ${CATKIN_PACKAGE_BIN_DESTINATION})

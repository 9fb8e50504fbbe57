# SPDX-License-Identifier: MIT
# Benchmarks of the Qt window: they need the window's library and a
# QApplication, so they do not take part in the plain glob above.
if(TARGET fpgui)
  add_executable(log_append_bench log_append_bench.cpp)
  target_link_libraries(log_append_bench PRIVATE fpgui fpcore fpdriver_internal benchmark::benchmark)
  add_executable(monitor_bench monitor_bench.cpp)
  target_link_libraries(monitor_bench PRIVATE fpgui fpcore fpdriver_internal benchmark::benchmark)
endif()

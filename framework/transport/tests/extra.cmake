# Each group of tests in this folder keeps its additions (test modules, extra
# libraries) in a file of its own, tests/<group>.extra.cmake.
file(GLOB kelix_transport_test_extras CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.extra.cmake)
foreach(extra IN LISTS kelix_transport_test_extras)
  include(${extra})
endforeach()

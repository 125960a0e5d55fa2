# The orders browser, the filter builder, the reports and the smaller
# sections, on orders written by the server's own store code.
add_executable(admin_reports_tests
  AdminTestMain.cpp
  AdminFixture.cpp
  OrdersFixture.cpp
  OrdersTest.cpp
  ReportsTest.cpp
  OrdersPagingTest.cpp
  ReportsScreenshotTest.cpp
)
target_link_libraries(admin_reports_tests PRIVATE velto_admin velto_store velto_test_support Qt5::Test GTest::gtest)
target_compile_definitions(admin_reports_tests PRIVATE VELTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(admin_reports_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
add_test(NAME admin_reports_tests COMMAND admin_reports_tests)
set_tests_properties(admin_reports_tests PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# With the exchange server built: its live connections in the console.
if(TARGET exchange_test_server)
  add_executable(admin_connected_tests AdminTestMain.cpp AdminFixture.cpp ConnectedExchangeTest.cpp)
  target_link_libraries(admin_connected_tests PRIVATE velto_admin exchange_test_server Qt5::Test GTest::gtest)
  set_target_properties(admin_connected_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  add_test(NAME admin_connected_tests COMMAND admin_connected_tests)
  set_tests_properties(admin_connected_tests PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

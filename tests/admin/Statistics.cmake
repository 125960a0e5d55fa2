# The statistics section on orders written by the server's own store code.
add_executable(admin_statistics_tests
  AdminTestMain.cpp
  AdminFixture.cpp
  OrdersFixture.cpp
  StatisticsTest.cpp
)
target_link_libraries(admin_statistics_tests PRIVATE velto_admin velto_store velto_test_support Qt5::Test GTest::gtest)
set_target_properties(admin_statistics_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
add_test(NAME admin_statistics_tests COMMAND admin_statistics_tests)
set_tests_properties(admin_statistics_tests PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The personal data section, and the statistics after the retention.
add_executable(admin_privacy_tests AdminTestMain.cpp AdminFixture.cpp OrdersFixture.cpp PersonalDataTest.cpp)
target_link_libraries(admin_privacy_tests PRIVATE velto_admin velto_store velto_test_support Qt5::Test GTest::gtest)
set_target_properties(admin_privacy_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
add_test(NAME admin_privacy_tests COMMAND admin_privacy_tests)
set_tests_properties(admin_privacy_tests PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The orders browser, the filter builder, the reports over KReport and the
# smaller sections (connections, database updates, server settings).
find_package(Qt5 5.15 REQUIRED COMPONENTS PrintSupport)
find_package(KF5CoreAddons REQUIRED)  # before KReport: its targets name KF5::CoreAddons
find_package(KReport 3.2 REQUIRED)
find_package(KPropertyWidgets REQUIRED)
find_package(KF5Archive REQUIRED)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)

target_sources(velto_admin PRIVATE
  orders/FormFilter.cpp
  orders/FrameVeltoOrders.cpp
  orders/FormAddVeltoOrder.cpp
  reports/ReportSource.cpp
  reports/ReportExport.cpp
  reports/ReportEngine.cpp
  reports/ReportPreview.cpp
  reports/ReportPages.cpp
  reports/CompactPages.cpp
  reports/ReportDesignerDialog.cpp
  reports/FormReports.cpp
  server/FormServerProp.cpp
  server/FrameVeltoConnected.cpp
  server/FrameDatabaseUpdates.cpp
  ReportsSections.cpp
)
target_link_libraries(velto_admin PUBLIC KReport KPropertyWidgets KF5::Archive PkgConfig::XLSXWRITER
                      Qt5::PrintSupport)

# The report templates go beside the program, as the install and demo do.
add_custom_command(TARGET VeltoAdmin POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/reports $<TARGET_FILE_DIR:VeltoAdmin>/reports
  COMMENT "Copying the report templates beside VeltoAdmin")

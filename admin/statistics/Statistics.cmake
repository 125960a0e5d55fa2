# The statistics section: charts over the stored orders with Qt Charts.
find_package(Qt5 5.15 REQUIRED COMPONENTS Charts)
target_sources(velto_admin PRIVATE
  statistics/StatisticsPeriod.cpp
  statistics/StatisticsQueries.cpp
  statistics/StatisticsCharts.cpp
  statistics/ChartPage.cpp
  statistics/FrameStatistics.cpp
)
target_link_libraries(velto_admin PUBLIC Qt5::Charts)

// TFrameStatistics: the "Статистика" section. For a chosen period it draws
// the orders published and taken per hour or day, the share taken with the
// median wait for acceptance, the organisations ranked, and the returns,
// refusals and recalls; each chart with its table and a PNG button.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <functional>

#include "admin/base/DateField.h"
#include "admin/base/ListFrame.h"
#include "admin/statistics/ChartPage.h"
#include "admin/statistics/StatisticsQueries.h"

class TFrameStatistics : public TListFrame {
    Q_OBJECT
public:
    explicit TFrameStatistics(QWidget* parent = nullptr);

    void InitialLoad() override { Show(); }
    // Reads the chosen period and redraws every page; false (shown to the
    // operator) when the period is not valid or a query failed.
    bool Show();
    // The date the choices count from (the current UTC date unless set).
    void SetToday(std::function<QDate()> today) { today_ = std::move(today); }

    void ChoosePeriod(TPeriodChoice choice);
    void SetDates(const QDate& first, const QDate& last);
    void RankBy(TRankBy by);

    const TStatPeriod& Period() const { return period_; }
    const TStatBuckets& Buckets() const { return buckets_; }
    const TRows& Ranking() const { return ranking_; }
    QString SummaryText() const { return summary_->text(); }

    enum TPage { OrdersPage, SharePage, OrganisationsPage, ReturnsPage, PageCount };
    TChartPage* Page(TPage page) const { return pages_[page]; }
    QTabWidget* Pages() const { return tabs_; }
    QAction* actShow = nullptr;

private:
    TChartPage* AddPage(const QString& title, QTableView* table);
    QTableView* BucketTable(const QStringList& shown);
    void DrawBuckets();
    bool LoadRanking();
    void DrawRanking();
    void SavePage(TChartPage* page);

    std::function<QDate()> today_;
    QComboBox* choice_ = nullptr;
    TDateField* first_ = nullptr;
    TDateField* last_ = nullptr;
    QComboBox* rankBy_ = nullptr;
    QLabel* summary_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    TChartPage* pages_[PageCount] = {};
    TRowsModel* rankModel_ = nullptr;
    TStatPeriod period_;
    TStatBuckets buckets_;
    TRows ranking_;
};

// TFrameVeltoOrders: the orders passing through the exchange, with the four
// predefined views, the free filter, one order's view and the orders reports.
// The console only reads orders here; the server alone writes them.
#pragma once

#include <QDate>

#include "admin/base/ListFrame.h"

class TFrameVeltoOrders : public TListFrame {
    Q_OBJECT
public:
    enum TView { AllActive, NotAccepted, Accepted, Preliminary };

    explicit TFrameVeltoOrders(QWidget* parent = nullptr);
    ~TFrameVeltoOrders() override;

    // The section opens on "Все активные".
    void InitialLoad() override { ShowView(AllActive); }

    // A predefined view: its condition, the kept filter dropped.
    void ShowView(TView view);
    // "Фильтр": the filter builder on the kept document.
    void ShowFilter();
    // Applies a filter builder's result as "Выполнить" does (used by ShowFilter),
    // within the filter's period.
    void ApplyFilter(const QString& condition, const QVariantList& values, const QString& xml);
    // The filter reads the orders published on these days (both included):
    // the history is too large to search whole. Until set, the 30 days up to
    // the newest order.
    void SetFilterPeriod(const QDate& first, const QDate& last);
    QDate FilterFirst() const { return periodFirst_; }
    QDate FilterLast() const { return periodLast_; }
    static constexpr int kDefaultFilterDays = 30;
    // "Просмотр" or a double click.
    void ViewOrder();
    // "Отчеты": the orders reports on the current list.
    void Reports();

    const QString& ViewCondition() const { return viewCondition_; }
    // The list as the reports read it: its rows in its order, with the
    // given fields (empty: every column) and the grid's.
    TStatement ReportStatement(const QStringList& fields) const;
    const QString& FilterXml() const { return filterXml_; }

    QAction* actAllActive = nullptr;
    QAction* actNotAccepted = nullptr;
    QAction* actAccepted = nullptr;
    QAction* actPreliminary = nullptr;
    QAction* actFilter = nullptr;
    QAction* actView = nullptr;
    QAction* actReports = nullptr;

protected:
    void AddConditions(QString& sql, QVariantList& values) const override;

private:
    void CheckOnly(QAction* action);
    void DefaultPeriod();

    QString viewCondition_;
    QVariantList viewValues_;
    QString filterXml_;
    bool filterOn_ = false;
    bool periodOn_ = false; // a filter was run: its period holds, with or without conditions
    QDate periodFirst_, periodLast_;
};

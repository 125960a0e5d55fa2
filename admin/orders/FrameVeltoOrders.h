// TFrameVeltoOrders: the orders passing through the exchange, with the four
// predefined views, the free filter, one order's view and the orders reports.
// The console only reads orders here; the server alone writes them.
#pragma once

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
    // Applies a filter builder's result as "Выполнить" does (used by ShowFilter).
    void ApplyFilter(const QString& condition, const QVariantList& values, const QString& xml);
    // "Просмотр" or a double click.
    void ViewOrder();
    // "Отчеты": the orders reports on the current list.
    void Reports();

    const QString& ViewCondition() const { return viewCondition_; }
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

    QString viewCondition_;
    QVariantList viewValues_;
    QString filterXml_;
    bool filterOn_ = false;
};

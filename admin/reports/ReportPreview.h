// The report preview: the pages with print, export to a file and page
// moves. It owns its pages in their compact form (see ReportPages.h) and
// paints the one shown: they go with it. Part of the report layer; the console reaches it through
// TReportEngine::ShowReport.
#pragma once

#include <QDialog>

#include <memory>

#include "admin/reports/ReportPages.h"

class QLabel;
class QScrollArea;
class TPageView;
class TReportEngine;

class TReportPreview : public QDialog {
    Q_OBJECT
public:
    TReportPreview(TReportEngine& engine, TCompactPages pages, QWidget* parent);
    ~TReportPreview() override;

    void Print();
    void ExportToFile();
    // 1 for the first page.
    int CurrentPage() const;
    int PageCount() const;
    void ShowPage(int page);
    // The texts of a page (1 for the first), top to bottom, left to right.
    QStringList Texts(int page) const;
    // The pages held (nullptr once destroyed: tests watch it go).
    const TCompactPages* Pages() const;

private:
    void UpdatePageLabel();

    TReportEngine& engine_;
    TPageView* view_ = nullptr;
    QScrollArea* area_ = nullptr;
    QLabel* page_ = nullptr;
};

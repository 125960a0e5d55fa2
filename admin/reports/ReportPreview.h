// The report preview: the pages with print, export to a file and page
// moves. It owns its pages (see ReportPages.h): they go with it. Part of the report layer; the console reaches it through
// TReportEngine::ShowReport.
#pragma once

#include <QDialog>

#include <memory>

class KReportView;
class ORODocument;
class QLabel;
class TReportEngine;

class TReportPreview : public QDialog {
    Q_OBJECT
public:
    TReportPreview(TReportEngine& engine, std::unique_ptr<ORODocument> pages, QWidget* parent);
    ~TReportPreview() override;

    void Print();
    void ExportToFile();
    // 1 for the first page.
    int CurrentPage() const;
    int PageCount() const;
    void ShowPage(int page);
    // The texts of a page (1 for the first), top to bottom, left to right.
    QStringList Texts(int page) const;
    ORODocument* Document() const { return pages_.get(); }

private:
    void UpdatePageLabel();

    TReportEngine& engine_;
    std::unique_ptr<ORODocument> pages_;
    KReportView* view_ = nullptr;
    QLabel* page_ = nullptr;
};

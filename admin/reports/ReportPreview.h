// The report preview: the generated pages with print, export to a file and
// page moves. Part of the report layer; the console reaches it through
// TReportEngine::ShowReport.
#pragma once

#include <QDialog>

class KReportView;
class QLabel;
class TReportEngine;

class TReportPreview : public QDialog {
    Q_OBJECT
public:
    TReportPreview(TReportEngine& engine, QWidget* parent);

    void Print();
    void ExportToFile();
    int CurrentPage() const;

private:
    // The pages shown again after a print or export made them anew.
    void ShowPages();
    void UpdatePageLabel();

    TReportEngine& engine_;
    KReportView* view_ = nullptr;
    QLabel* page_ = nullptr;
};

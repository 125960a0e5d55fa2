// One page of the statistics section: a chart, a button that saves it as a
// PNG picture, and the table of its figures under it.
#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <QtCharts/QChartView>

class TChartPage : public QWidget {
    Q_OBJECT
public:
    // table: the page's figures (taken over as a child of the page).
    TChartPage(const QString& title, QTableView* table, QWidget* parent = nullptr);

    const QString& Title() const { return title_; }
    QtCharts::QChartView* View() const { return view_; }
    QtCharts::QChart* Chart() const { return view_->chart(); }
    QTableView* Table() const { return table_; }
    QPushButton* SaveButton() const { return save_; }
    // A control of the page's own beside its title (the page takes it).
    void AddToTitleLine(QWidget* control) { titleLine_->insertWidget(1, control); }
    // Replaces the chart (the page owns it from now on).
    void SetChart(QtCharts::QChart* chart);
    // What the file dialog proposes: the last folder a chart went to, or the
    // documents folder; the page's title with the period as the name.
    QString ProposedPath(const QString& period) const;
    // Writes the chart as it is drawn; ".png" is added when missing. Nothing
    // is left behind when writing fails. False, with the reason, on failure.
    bool SaveAsPng(const QString& path, QString* error) const;

signals:
    // The save button asks for a file name; the section knows the period.
    void SaveRequested();

private:
    QString title_;
    QtCharts::QChartView* view_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* save_ = nullptr;
    QHBoxLayout* titleLine_ = nullptr;
};

// The path with ".png" added when it lacks it.
QString PngPath(const QString& typed);

// Asks for a file name (proposing ProposedPath) and saves the page's chart;
// failures are shown. Returns the path written, or an empty text.
QString SaveChartAs(TChartPage& page, const QString& period, QWidget* parent);

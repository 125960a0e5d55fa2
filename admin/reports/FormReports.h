// TFormReports: the report chooser ("Бланки справок и документов") over one
// report folder, and RunReport, which runs the chosen template or opens it in
// the designer.
#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

class TFormReports : public QDialog {
    Q_OBJECT
public:
    explicit TFormReports(QWidget* parent = nullptr);

    // The chosen file name (without folder), or empty. A missing folder shows
    // its message and no chooser.
    QString Choose(const QString& folder, const QString& mask, bool designMode);

    QListWidget* List() const { return list_; }
    QPushButton* NewButton() const { return new_; }
    // "Новый отчет": the save dialog; a chosen name closes the chooser.
    void NewReport();
    // The save dialog behind "Новый отчет": a full path or empty. Tests replace it.
    static std::function<QString(QWidget*, const QString& folder)> AskNewName;

private:
    void Finish();

    QString folder_;
    QString result_;
    QListWidget* list_ = nullptr;
    QPushButton* new_ = nullptr;
};

// Chooser, then load (or a new template named after the chosen file), then
// the designer in design mode or the preview otherwise. dataset names what a
// new template prints.
void RunReport(const QString& folder, QWidget* parent, const QString& dataset = QString());

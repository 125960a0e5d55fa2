// The report designer: the template's bands and items, their properties, and
// what the template prints (a dataset of the console or its own query).
// "Сохранить" writes the template to the engine's file name.
#pragma once

#include <QDialog>

class KPropertyEditorView;
class KReportDesigner;
class QLineEdit;
class QPlainTextEdit;
class TReportEngine;

class TReportDesignerDialog : public QDialog {
    Q_OBJECT
public:
    TReportDesignerDialog(TReportEngine& engine, QWidget* parent);

    // Takes the designer's template into the engine and writes the file.
    bool Save();
    KReportDesigner* Designer() const { return designer_; }
    QLineEdit* DatasetField() const { return dataset_; }
    QPlainTextEdit* QueryField() const { return query_; }
    // Edits not yet written to the template file.
    bool HasUnsavedEdits() const;
    // Escape and the close box: with unsaved edits, only after the operator agrees.
    void reject() override;

private:
    TReportEngine& engine_;
    KReportDesigner* designer_ = nullptr;
    KPropertyEditorView* properties_ = nullptr;
    QLineEdit* dataset_ = nullptr;
    QPlainTextEdit* query_ = nullptr;
};

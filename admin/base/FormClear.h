// Host dialog for a list frame (the pickers): the frame fills the main
// panel, "OK" and "Отмена" at the bottom right.
#pragma once

#include <QDialog>
#include <QVBoxLayout>

class QDialogButtonBox;
class TListFrame;

class TFormClear : public QDialog {
    Q_OBJECT
public:
    explicit TFormClear(QWidget* parent = nullptr);
    // Takes the widget into the main panel (the dialog then owns it).
    void SetContent(QWidget* content);
    QWidget* Content() const { return content_; }

private:
    QVBoxLayout* panel_ = nullptr;
    QWidget* content_ = nullptr;
};

// A picker: the frame (taken over) refreshed in a host dialog; the key of
// the row chosen with OK, or 0 (also for an empty list, without a dialog).
int PickKey(TListFrame* frame, int width, const QString& caption, QWidget* parent);

/*
 * Shows messages and questions as modal boxes, unless a replacement prompter is installed. Callers
 * go through Prompter(), which picks the target anew on each call.
 */
#include "admin/base/Prompter.h"

#include <QMessageBox>

namespace {
class TBoxPrompter final : public TPrompter {
public:
    void Message(QWidget* parent, const QString& title, const QString& text, TKind kind) override
    {
        QMessageBox::Icon icon = kind == Info      ? QMessageBox::Information
                                 : kind == Warning ? QMessageBox::Warning
                                                   : QMessageBox::Critical;
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    bool Question(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.setButtonText(QMessageBox::Yes, QStringLiteral("Да"));
        box.setButtonText(QMessageBox::No, QStringLiteral("Нет"));
        // Enter alone answers No, so a confirmation needs a deliberate Yes.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
};

TBoxPrompter g_boxes;
TPrompter* g_current = nullptr;
} // namespace

TPrompter& Prompter() { return g_current ? *g_current : g_boxes; }

// Only the pointer is kept: a replacement must be uninstalled with nullptr before it is destroyed.
void SetPrompter(TPrompter* prompter) { g_current = prompter; }

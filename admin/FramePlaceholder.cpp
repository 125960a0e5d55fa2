/*
 * A list frame that offers nothing to edit or refresh: it hides the tool bar and shows a note with
 * the section's title instead.
 */
#include "admin/FramePlaceholder.h"

#include <QLabel>

namespace {
TListSetup EmptySetup()
{
    TListSetup s;
    s.readOnly = true;
    s.refreshAction = false;
    return s;
}
} // namespace

TFramePlaceholder::TFramePlaceholder(QWidget* parent, const QString& title) : TListFrame(parent, EmptySetup())
{
    auto* note = new QLabel(QStringLiteral("%1: раздел в разработке.").arg(title), this);
    note->setContentsMargins(4, 6, 4, 6);
    TopArea()->addWidget(note);
    ToolBar()->hide();
}

/*
 * Builds the administration window and swaps one section at a time into its centre. The
 * constructor fills two maps keyed by section: one with the tool bar or menu action, one with the
 * factory that makes the section's frame. A triggered action calls OpenSection, which destroys the
 * frame on show, makes the new one and lets it load its data. The first section is opened by the
 * first show event, not by the constructor.
 */
#include "admin/MainForm.h"

#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include "admin/FramePlaceholder.h"
#include "admin/directories/FrameVeltoCarTypes.h"
#include "admin/directories/FrameVeltoCities.h"
#include "admin/organisations/FrameVeltoClients.h"
#include "admin/directories/FrameVeltoRegions.h"
#include "admin/base/Images.h"
#include "admin/ReportsSections.h"
#include "admin/privacy/FramePersonalData.h"
#include "admin/statistics/FrameStatistics.h"

namespace {
// Serves as the window title and as the caption that fills the panel until the first section hides
// it.
const char* const kTitle = "FARVO Velto Server administration";
}

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromLatin1(kTitle));
    resize(1100, 700);

    auto* bar = new QToolBar(QStringLiteral("Разделы"), this);
    bar->setObjectName(QStringLiteral("Sections"));
    bar->setIconSize(QSize(32, 32));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    bar->setOrientation(Qt::Vertical);
    bar->setStyleSheet(QStringLiteral("QToolButton { min-width: 96px; }"));
    addToolBar(Qt::LeftToolBarArea, bar);

    struct TItem {
        TSection section;
        const char* name;
        QString caption;
        TImage image;
    };
    // Each row becomes one checkable button. A section listed here also needs a factory below,
    // because OpenSection calls it without checking that there is one.
    const TItem items[] = {
        {TSection::Cities, "VeltoCities", QStringLiteral("Города"), TImage::Cities},
        {TSection::Regions, "VeltoRegions", QStringLiteral("Регионы"), TImage::Regions},
        {TSection::CarTypes, "VeltoCarTypes", QStringLiteral("Типы ТС"), TImage::CarTypes},
        {TSection::Connected, "VeltoConnected", QStringLiteral("Подключения"), TImage::Connections},
        {TSection::Clients, "VeltoClients", QStringLiteral("Организации"), TImage::Clients},
        {TSection::Orders, "VeltoOrders", QStringLiteral("Заказы"), TImage::Orders},
        {TSection::Statistics, "VeltoStatistics", QStringLiteral("Статистика"), TImage::Statistics},
        {TSection::PersonalData, "PersonalData", QStringLiteral("Персональные данные"), TImage::Clients},
    };
    for (const TItem& item : items) {
        QAction* a = bar->addAction(Image(item.image), item.caption);
        a->setObjectName(QString::fromLatin1(item.name));
        a->setCheckable(true);
        // A copy for the lambda: the items array is gone once the constructor returns, long before
        // a click.
        TSection section = item.section;
        connect(a, &QAction::triggered, this, [this, section] { OpenSection(section); });
        actions_[section] = a;
    }
    // Settings and reports come with their own dialogs; until then they stay disabled.
    actServerProp = bar->addAction(Image(TImage::Settings), QStringLiteral("Настройки"));
    actServerProp->setObjectName(QStringLiteral("ServerProp"));
    actServerProp->setEnabled(false);
    actReports = bar->addAction(Image(TImage::Reports), QStringLiteral("Отчеты"));
    actReports->setObjectName(QStringLiteral("Reports"));
    actReports->setEnabled(false);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Меню"));
    actReportDesign = menu->addAction(QStringLiteral("Конструктор отчетов"));
    actReportDesign->setObjectName(QStringLiteral("ReportDesign"));
    actReportDesign->setCheckable(true);
    actReportDesign->setEnabled(false);
    // Not checkable, unlike the tool bar actions; OpenSection relies on this when it moves the
    // check mark.
    QAction* updates = menu->addAction(Image(TImage::Updates), QStringLiteral("Обновления"));
    updates->setObjectName(QStringLiteral("DatabaseUpdates"));
    connect(updates, &QAction::triggered, this, [this] { OpenSection(TSection::Updates); });
    actions_[TSection::Updates] = updates;

    panel_ = new QWidget(this);
    panelLayout_ = new QVBoxLayout(panel_);
    panelLayout_->setContentsMargins(2, 2, 2, 2);
    caption_ = new QLabel(QString::fromLatin1(kTitle), panel_);
    caption_->setAlignment(Qt::AlignCenter);
    panelLayout_->addWidget(caption_);
    setCentralWidget(panel_);

    // The parent handed in is panel_, so Qt's parent-child ownership destroys the last frame
    // together with the window.
    factories_[TSection::Cities] = [](QWidget* p) { return new TFrameVeltoCities(p); };
    factories_[TSection::Regions] = [](QWidget* p) { return new TFrameVeltoRegions(p); };
    factories_[TSection::CarTypes] = [](QWidget* p) { return new TFrameVeltoCarTypes(p); };
    factories_[TSection::Clients] = [](QWidget* p) { return new TFrameVeltoClients(p); };
    factories_[TSection::Connected] = [](QWidget* p) {
        return new TFramePlaceholder(p, QStringLiteral("Подключения"));
    };
    factories_[TSection::Orders] = [](QWidget* p) { return new TFramePlaceholder(p, QStringLiteral("Заказы")); };
    factories_[TSection::Updates] = [](QWidget* p) { return new TFramePlaceholder(p, QStringLiteral("Обновления")); };
    factories_[TSection::Statistics] = [](QWidget* p) { return new TFrameStatistics(p); };
    factories_[TSection::PersonalData] = [](QWidget* p) { return new TFramePersonalData(p); };
    // Comes last, when the actions and default factories exist: a factory set through
    // SetSectionFactory then replaces a placeholder instead of being overwritten by it.
    PlugReportsSections(*this);
}

TMainForm::~TMainForm() = default;

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The console always opens on the live connections.
    if (!shown_) {
        // Set before the section opens, so a further show event, during loading or after the
        // window was hidden, does not reopen it and throw away the operator's current section.
        shown_ = true;
        OpenSection(TSection::Connected);
    }
}

void TMainForm::OpenSection(TSection section)
{
    // The frame dies at once, not through deleteLater, so its own code must not use it after
    // calling this. Choosing the section already open rebuilds it and loads it afresh.
    delete frame_;
    frame_ = nullptr;
    caption_->hide();

    // The action map and the factory map must both cover the section: an empty std::function
    // throws when called.
    frame_ = factories_[section](panel_);
    panelLayout_->addWidget(frame_);
    current_ = section;
    frame_->InitialLoad();
    frame_->show();
    frame_->Grid()->setFocus();

    for (QAction* a : actions_)
        if (a->isCheckable())
            a->setChecked(false);
    // A click has already toggled the clicked button, so clicking the open section would leave it
    // unchecked; clearing all and checking one gives the right state either way. setChecked does
    // not emit triggered, so this does not call OpenSection again.
    if (section != TSection::Updates)
        actions_[section]->setChecked(true);
}

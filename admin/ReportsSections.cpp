/*
 * Connects the main window to the sections, settings and reports that depend on the server and
 * report code. It runs at the end of TMainForm's constructor, when the actions exist, and reads
 * the report engine through DM(), so the data module must be created before the window.
 */
#include "admin/ReportsSections.h"

#include "admin/reports/FormReports.h"
#include "admin/server/FormServerProp.h"
#include "admin/server/FrameDatabaseUpdates.h"
#include "admin/server/FrameVeltoConnected.h"
#include "admin/orders/FrameVeltoOrders.h"
#include "admin/MainForm.h"
#include "admin/reports/ReportEngine.h"

void PlugReportsSections(TMainForm& form)
{
    form.SetSectionFactory(TSection::Connected, [](QWidget* p) { return new TFrameVeltoConnected(p); });
    form.SetSectionFactory(TSection::Orders, [](QWidget* p) { return new TFrameVeltoOrders(p); });
    form.SetSectionFactory(TSection::Updates, [](QWidget* p) { return new TFrameDatabaseUpdates(p); });

    TMainForm* f = &form;
    form.actServerProp->setEnabled(true);
    // The form is also the context object, so the connection ends with it and f cannot dangle.
    QObject::connect(form.actServerProp, &QAction::triggered, f, [f] { EditServerProp(f); });
    form.actReports->setEnabled(true);
    QObject::connect(form.actReports, &QAction::triggered, f,
                     [f] { RunReport(DM().frReport().ReportFolder(QStringLiteral("other")), f); });
    form.actReportDesign->setEnabled(true);
    // Set before toggled is connected, so that showing the current mode does not write it back.
    form.actReportDesign->setChecked(DM().frReport().DesignMode);
    QObject::connect(form.actReportDesign, &QAction::toggled, f, [](bool on) { DM().frReport().DesignMode = on; });
}

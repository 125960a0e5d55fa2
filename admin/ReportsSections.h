// Plugs the orders browser, the live connections, the database updates, the
// server settings and the reports into the main window.
#pragma once

class TMainForm;

void PlugReportsSections(TMainForm& form);

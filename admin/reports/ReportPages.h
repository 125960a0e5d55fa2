// A report's pages for the preview, built a slice of rows at a time. The
// report engine builds a whole document at once, each text box twice (on
// its page and in its band, which only the exports need); here each slice
// is built apart, its pages are copied in a compact form and the slice is
// freed, so only one slice's document lives at a time. Used only inside
// the report layer.
#pragma once

#include "admin/reports/CompactPages.h"
#include "admin/reports/ReportEngine.h"

// Builds the pages of the template over the rows. Templates whose pages
// depend on more than their rows and bands (a script, expressions, odd and
// even pages, groups) are built in one piece. False with the reason.
// A slice holds about sliceRows rows (some 5 KB each while it is built).
bool BuildPages(const QString& templateXml, TReportRows rows, const QString& sourceName, int sliceRows,
                TCompactPages* out, QString* error);

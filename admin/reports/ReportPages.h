// A report's pages for the preview, built a slice of rows at a time. The
// report engine builds a whole document at once, each text box twice (on
// its page and in its band, which only the exports need); here each slice
// is built apart, its pages move into one document of pages only and the
// rest of the slice is freed, so only one slice's bands live at a time.
// Used only inside the report layer.
#pragma once

#include <memory>

#include "admin/reports/ReportEngine.h"

class ORODocument;

// The text a numbered page carries at its foot ("Страница 3 из 10").
QString PageNumberText(int page, int pages);
// Puts it on every page of the document.
void AddPageNumbers(ORODocument* doc);

// Builds the pages of the template over the rows. Templates whose pages
// depend on more than their rows and bands (a script, expressions, odd and
// even pages, groups) are built in one piece. nullptr with the reason.
// A slice holds about sliceRows rows (some 5 KB each while it is built).
std::unique_ptr<ORODocument> BuildPages(const QString& templateXml, TReportRows rows, const QString& sourceName,
                                        int sliceRows, QString* error);

#include "admin/reports/ReportPages.h"

#include <KReport3/KReportPreRenderer>
#include <KReport3/KReportRenderObjects>
#include <KReport3/KReportRendererBase>

#include <QDomDocument>

#include <memory>

#include "admin/reports/ReportSource.h"

namespace {
// A page holding more rows than this is not sliced (the probes stop there).
constexpr int kMostRowsPerPage = 512;

QString SectionType(const QDomElement& e) { return e.attribute(QStringLiteral("report:section-type")); }

// Whether the pages follow from the rows and bands alone, so that slices of
// rows can be built apart and their pages put one after another.
bool Sliceable(const QDomDocument& doc)
{
    QDomElement root = doc.documentElement();
    if (!root.firstChildElement(QStringLiteral("report:script")).text().trimmed().isEmpty())
        return false;
    const QDomNodeList fields = doc.elementsByTagName(QStringLiteral("report:field"));
    for (int i = 0; i < fields.size(); ++i)
        if (fields.at(i).toElement().attribute(QStringLiteral("report:item-data-source")).trimmed().startsWith('='))
            return false;
    const QDomNodeList sections = doc.elementsByTagName(QStringLiteral("report:section"));
    for (int i = 0; i < sections.size(); ++i) {
        const QString type = SectionType(sections.at(i).toElement());
        if (type.endsWith(QLatin1String("-odd")) || type.endsWith(QLatin1String("-even")))
            return false;
    }
    // Groups break pages and total by themselves.
    return doc.elementsByTagName(QStringLiteral("report:group")).isEmpty();
}

// The template for one slice: the report header and the first page's bands
// only in the first, the report footer and the last page's only in the last.
QDomDocument SliceTemplate(const QDomDocument& whole, bool first, bool last)
{
    QDomDocument doc = whole.cloneNode(true).toDocument();
    QStringList drop;
    if (!first)
        drop << QStringLiteral("header-report") << QStringLiteral("header-page-first")
             << QStringLiteral("footer-page-first");
    if (!last)
        drop << QStringLiteral("footer-report") << QStringLiteral("header-page-last")
             << QStringLiteral("footer-page-last");
    QDomNodeList sections = doc.elementsByTagName(QStringLiteral("report:section"));
    for (int i = sections.size() - 1; i >= 0; --i) {
        QDomElement e = sections.at(i).toElement();
        if (drop.contains(SectionType(e)))
            e.parentNode().removeChild(e);
    }
    return doc;
}

// One generated document; the pre-renderer owns it.
std::unique_ptr<KReportPreRenderer> Generate(const QDomDocument& xml, TRows rows, const QString& name,
                                             const TReportTotals& whole)
{
    auto pre = std::make_unique<KReportPreRenderer>(xml.documentElement());
    if (!pre->isValid())
        return nullptr;
    // The pre-renderer deletes the data source when it is done with it.
    pre->setDataSource(new TReportSource(std::move(rows), name, whole));
    if (!pre->generateDocument() || !pre->document())
        return nullptr;
    return pre;
}

// How many rows fill one page of this template, found by building a few
// rows at a time; 0 when more than kMostRowsPerPage do or it cannot be built.
int RowsPerPage(const QDomDocument& xml, const TRows& rows, const QString& name, const TReportTotals& whole)
{
    auto pages = [&](int n) {
        auto pre = Generate(xml, rows.mid(0, n), name, whole);
        return pre ? pre->document()->pageCount() : -1;
    };
    int low = 1, high = std::min<int>(kMostRowsPerPage + 1, rows.size());
    if (pages(high) <= 1)
        return 0;
    // pages(low) is 1, pages(high) is more.
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        const int n = pages(mid);
        if (n < 0)
            return 0;
        (n <= 1 ? low : high) = mid;
    }
    return low;
}

} // namespace

bool BuildPages(const QString& templateXml, TReportRows rows, const QString& sourceName, int sliceRows,
                TCompactPages* out, QString* error)
{
    QDomDocument whole;
    if (!whole.setContent(templateXml)) {
        *error = QStringLiteral("Шаблон отчета не читается.");
        return false;
    }
    const TReportTotals totals = TReportSource::Totals(rows);
    TRows all = std::move(rows.rows);

    // Slices that end where a page ends: the first holds the report header.
    int firstRows = 0, pageRows = 0;
    if (sliceRows > 0 && all.size() > sliceRows && Sliceable(whole)) {
        firstRows = RowsPerPage(SliceTemplate(whole, true, false), all, sourceName, totals);
        pageRows = RowsPerPage(SliceTemplate(whole, false, false), all, sourceName, totals);
    }
    if (firstRows <= 0 || pageRows <= 0) {
        auto pre = Generate(whole, std::move(all), sourceName, totals);
        if (!pre) {
            *error = QStringLiteral("Не удалось построить отчет.");
            return false;
        }
        out->Append(pre->document());
        return true;
    }
    const int pagesPerSlice = std::max(1, sliceRows / pageRows);
    int at = 0;
    for (bool first = true;; first = false) {
        const int want = first ? firstRows + pageRows * (pagesPerSlice - 1) : pageRows * pagesPerSlice;
        const bool last = at + want >= all.size();
        TRows slice = all.mid(at, want);
        // The slice's rows leave the whole list: freed with the slice.
        for (int i = at; i < at + slice.size(); ++i)
            all[i] = QSqlRecord();
        at += slice.size();
        auto pre = Generate(SliceTemplate(whole, first, last), std::move(slice), sourceName, totals);
        if (!pre) {
            *error = QStringLiteral("Не удалось построить отчет.");
            return false;
        }
        out->Append(pre->document());
        if (last)
            break;
    }
    return true;
}

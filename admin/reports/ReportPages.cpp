#include "admin/reports/ReportPages.h"

#include <KReport3/KReportItemBase>
#include <KReport3/KReportLineStyle>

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

QString PageNumberText(int page, int pages) { return QStringLiteral("Страница %1 из %2").arg(page).arg(pages); }

QRectF PageNumberBox(const ORODocument* doc)
{
    // The positions' units are the engine's own: measured on its pages.
    qreal left = 1e9, right = 0, bottom = 0;
    for (int p = 0; p < std::min(doc->pageCount(), 2); ++p)
        for (int i = 0; i < doc->page(p)->primitiveCount(); ++i) {
            const OROPrimitive* prim = doc->page(p)->primitive(i);
            left = std::min(left, prim->position().x());
            right = std::max(right, prim->position().x() + prim->size().width());
            bottom = std::max(bottom, prim->position().y() + prim->size().height());
        }
    if (right <= left)
        return {};
    return QRectF(left, bottom + 4, right - left, 16);
}

OROPrimitive* PageNumber(const QRectF& place, int page, int pages)
{
    KReportTextStyleData style;
    style.font = QFont(QStringLiteral("DejaVu Sans"));
    style.font.setPointSizeF(7);
    style.alignment = Qt::AlignRight | Qt::AlignVCenter;
    style.backgroundColor = Qt::white;
    style.foregroundColor = Qt::black;
    style.backgroundOpacity = 0;
    KReportLineStyle none;
    none.setPenStyle(Qt::NoPen);
    auto* box = new OROTextBox;
    box->setText(PageNumberText(page, pages));
    box->setTextStyle(style);
    box->setLineStyle(none);
    box->setFlags(int(Qt::AlignRight | Qt::AlignVCenter));
    box->setPosition(place.topLeft());
    box->setSize(place.size());
    return box;
}

void AddPageNumbers(ORODocument* doc)
{
    const QRectF place = PageNumberBox(doc);
    if (place.isEmpty())
        return;
    for (int i = 0; i < doc->pageCount(); ++i)
        doc->page(i)->insertPrimitive(PageNumber(place, i + 1, doc->pageCount()));
}

struct TCompactPages::TTextStyle {
    KReportTextStyleData text;
    KReportLineStyle line;
    int flags = 0;
    bool wordWrap = false;
};

struct TCompactPages::TRectStyle {
    QPen pen;
    QBrush brush;
};

int TCompactPages::TextStyle(const OROTextBox& box)
{
    // The style's fields in one key: texts share a handful of styles.
    const KReportTextStyleData t = box.textStyle();
    const KReportLineStyle line = box.lineStyle();
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                            .arg(t.font.key())
                            .arg(int(t.alignment))
                            .arg(t.backgroundColor.rgba())
                            .arg(t.foregroundColor.rgba())
                            .arg(t.backgroundOpacity)
                            .arg(line.weight())
                            .arg(line.color().rgba())
                            .arg(int(line.penStyle()))
                            .arg(box.flags() * 2 + int(box.wordWrap()));
    auto it = textStyleIndex_.constFind(key);
    if (it != textStyleIndex_.constEnd())
        return *it;
    if (textStyles_.size() >= 0xffff)
        return -1;
    auto style = std::make_shared<TTextStyle>();
    style->text = t;
    style->line = line;
    style->flags = box.flags();
    style->wordWrap = box.wordWrap();
    textStyles_.push_back(style);
    textStyleIndex_.insert(key, textStyles_.size() - 1);
    return textStyles_.size() - 1;
}

int TCompactPages::RectStyle(const ORORect& rect)
{
    // Bands draw a few backgrounds: the last one found is tried first.
    const QPen pen = rect.pen();
    const QBrush brush = rect.brush();
    if (lastRect_ < rectStyles_.size() && rectStyles_[lastRect_]->pen == pen && rectStyles_[lastRect_]->brush == brush)
        return lastRect_;
    for (int i = 0; i < rectStyles_.size(); ++i)
        if (rectStyles_[i]->pen == pen && rectStyles_[i]->brush == brush)
            return lastRect_ = i;
    if (rectStyles_.size() >= 64)
        return -1;  // not a band background: kept as it is
    rectStyles_.push_back(std::make_shared<TRectStyle>(TRectStyle{pen, brush}));
    return lastRect_ = rectStyles_.size() - 1;
}

TCompactPages& TCompactPages::operator=(TCompactPages&& other) noexcept
{
    if (this == &other)
        return *this;
    held_ -= pages_.size();
    pages_ = std::move(other.pages_);
    other.pages_.clear();
    textStyles_ = std::move(other.textStyles_);
    rectStyles_ = std::move(other.rectStyles_);
    textStyleIndex_ = std::move(other.textStyleIndex_);
    lastRect_ = other.lastRect_;
    others_ = std::move(other.others_);
    layout_ = other.layout_;
    laidOut_ = other.laidOut_;
    numbered_ = other.numbered_;
    numberBox_ = other.numberBox_;
    return *this;
}

void TCompactPages::Append(ORODocument* doc)
{
    if (!laidOut_) {
        layout_ = doc->pageLayout();
        numberBox_ = PageNumberBox(doc);
        laidOut_ = true;
    }
    for (int p = 0; p < doc->pageCount(); ++p) {
        const OROPage* page = doc->page(p);
        TPage compact;
        compact.items.reserve(page->primitiveCount());
        for (int i = 0; i < page->primitiveCount(); ++i) {
            const OROPrimitive* prim = page->primitive(i);
            TItem item{float(prim->position().x()), float(prim->position().y()), float(prim->size().width()),
                       float(prim->size().height()), 0, 0, 0, Other};
            auto* box = dynamic_cast<const OROTextBox*>(prim);
            auto* rect = box ? nullptr : dynamic_cast<const ORORect*>(prim);
            const int style = box && !box->canGrow() && !box->requiresPostProcessing() ? TextStyle(*box)
                              : rect                                                    ? RectStyle(*rect)
                                                                                        : -1;
            if (box && style >= 0) {
                item.kind = Text;
                item.text = compact.texts.size();
                item.length = box->text().size();
                item.style = quint16(style);
                compact.texts += box->text();
            } else if (rect && style >= 0) {
                item.kind = Rect;
                item.style = quint16(style);
            } else {
                item.text = others_.size();
                others_.push_back(std::shared_ptr<OROPrimitive>(prim->clone()));
            }
            compact.items.push_back(item);
        }
        compact.texts.squeeze();
        pages_.push_back(std::move(compact));
        ++held_;
    }
}

std::unique_ptr<ORODocument> TCompactPages::Page(int index) const
{
    auto doc = std::make_unique<ORODocument>();
    doc->setPageLayout(layout_);
    if (index < 0 || index >= pages_.size())
        return doc;
    auto* page = new OROPage(doc.get());
    doc->addPage(page);
    const TPage& compact = pages_[index];
    for (const TItem& item : compact.items) {
        OROPrimitive* prim = nullptr;
        if (item.kind == Text) {
            const TTextStyle& style = *textStyles_[item.style];
            auto* box = new OROTextBox;
            box->setText(compact.texts.mid(item.text, item.length));
            box->setTextStyle(style.text);
            box->setLineStyle(style.line);
            box->setFlags(style.flags);
            box->setWordWrap(style.wordWrap);
            prim = box;
        } else if (item.kind == Rect) {
            auto* rect = new ORORect;
            rect->setPen(rectStyles_[item.style]->pen);
            rect->setBrush(rectStyles_[item.style]->brush);
            prim = rect;
        } else {
            prim = others_[item.text]->clone();
        }
        prim->setPosition(QPointF(item.x, item.y));
        prim->setSize(QSizeF(item.w, item.h));
        if (auto* rect = dynamic_cast<ORORect*>(prim))
            rect->setRect(QRectF(item.x, item.y, item.w, item.h));
        page->insertPrimitive(prim);
    }
    if (numbered_ && !numberBox_.isEmpty())
        page->insertPrimitive(PageNumber(numberBox_, index + 1, pages_.size()));
    return doc;
}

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

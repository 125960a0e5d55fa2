/*
 * Keeps finished report pages in a compact form and rebuilds them one at a time on request. Append
 * breaks a document into small items: texts are joined into one string per page, and text and
 * rectangle styles are stored once and referred to by index. Whatever does not fit that scheme is
 * kept as a clone. Page reverses this into a one-page document. Page numbers can be added to a
 * whole document by AddPageNumbers or drawn by Page, both using the box measured by PageNumberBox.
 */
#include "admin/reports/CompactPages.h"

#include <KReport3/KReportItemBase>
#include <KReport3/KReportLineStyle>
#include <KReport3/KReportRenderObjects>

#include <algorithm>

QString PageNumberText(int page, int pages) { return QStringLiteral("Страница %1 из %2").arg(page).arg(pages); }

// Finds the extent of what is drawn on the first two pages at most and puts a strip 16 units high
// 4 units below it. Content from x 20 to 540 with its bottom at 800 gives a box at (20, 804), 520
// wide. Without primitives left stays above right, and the empty result means no numbering.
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
    // Zero opacity keeps the white background from covering what lies beneath.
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
    // Measured once before anything is inserted; the numbers themselves would otherwise push the
    // bottom edge down.
    const QRectF place = PageNumberBox(doc);
    if (place.isEmpty())
        return;
    for (int i = 0; i < doc->pageCount(); ++i)
        doc->page(i)->insertPrimitive(PageNumber(place, i + 1, doc->pageCount()));
}

// Holds what Page needs to restore a text box apart from its text and geometry. A field added here
// must also go into the key in TextStyle, or boxes that differ in it would share one style.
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
    // The last part packs two values: flags 130 give 261 with word wrap and 260 without, so they
    // cannot be confused.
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
    // An item stores its style in 16 bits, so the table stops at 65535 entries. With -1 the caller
    // keeps a clone instead.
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
    // The bounds test covers the empty table, where lastRect_ points at nothing.
    if (lastRect_ < rectStyles_.size() && rectStyles_[lastRect_]->pen == pen && rectStyles_[lastRect_]->brush == brush)
        return lastRect_;
    for (int i = 0; i < rectStyles_.size(); ++i)
        if (rectStyles_[i]->pen == pen && rectStyles_[i]->brush == brush)
            return lastRect_ = i;
    // The search is linear, so the limit also bounds its cost for each rectangle.
    if (rectStyles_.size() >= 64)
        return -1; // not a band background: kept as it is
    rectStyles_.push_back(std::make_shared<TRectStyle>(TRectStyle{pen, brush}));
    return lastRect_ = rectStyles_.size() - 1;
}

TCompactPages& TCompactPages::operator=(TCompactPages&& other) noexcept
{
    if (this == &other)
        return *this;
    // The count loses the pages replaced here, while those moved in are not counted again. Styles
    // and clones must travel with the pages, because the items refer to them by index.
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

// Can be called repeatedly to collect several documents. Page layout and number box come from the
// first one and then apply to all pages. The document is only read and stays with the caller.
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
            // Single precision halves the space that qreal coordinates take. The item starts as
            // Other, with its text, length and style at zero.
            TItem item{float(prim->position().x()),
                       float(prim->position().y()),
                       float(prim->size().width()),
                       float(prim->size().height()),
                       0,
                       0,
                       0,
                       Other};
            auto* box = dynamic_cast<const OROTextBox*>(prim);
            auto* rect = box ? nullptr : dynamic_cast<const ORORect*>(prim);
            // Text boxes that can grow or need post-processing are cloned, since Page does not
            // restore those properties.
            const int style = box && !box->canGrow() && !box->requiresPostProcessing() ? TextStyle(*box)
                              : rect                                                   ? RectStyle(*rect)
                                                                                       : -1;
            if (box && style >= 0) {
                item.kind = Text;
                // The offset is taken before the text is appended. "Total" followed by "120" is
                // stored as "Total120", with the items at offset 0, length 5 and offset 5, length
                // 3.
                item.text = compact.texts.size();
                item.length = box->text().size();
                item.style = quint16(style);
                compact.texts += box->text();
            } else if (rect && style >= 0) {
                item.kind = Rect;
                item.style = quint16(style);
            } else {
                // For this kind the text field is an index into others_, not an offset.
                item.text = others_.size();
                others_.push_back(std::shared_ptr<OROPrimitive>(prim->clone()));
            }
            compact.items.push_back(item);
        }
        // Releases the spare capacity left by the repeated appends.
        compact.texts.squeeze();
        pages_.push_back(std::move(compact));
        ++held_;
    }
}

// The caller owns the result. An index out of range gives a document that has the layout but no
// pages.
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
            // Cloned again so that the stored primitive remains for later requests of the same
            // page.
            prim = others_[item.text]->clone();
        }
        prim->setPosition(QPointF(item.x, item.y));
        prim->setSize(QSizeF(item.w, item.h));
        // ORORect keeps a rectangle of its own besides position and size, so it has to be set as
        // well, for cloned ones too.
        if (auto* rect = dynamic_cast<ORORect*>(prim))
            rect->setRect(QRectF(item.x, item.y, item.w, item.h));
        page->insertPrimitive(prim);
    }
    // The total is the number of pages held now: page 1 reads "1 из 3" after three pages and "1 из
    // 5" once two more are appended.
    if (numbered_ && !numberBox_.isEmpty())
        page->insertPrimitive(PageNumber(numberBox_, index + 1, pages_.size()));
    return doc;
}

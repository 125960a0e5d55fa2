// The pages of a report in a compact form for the preview, and the page
// numbers the engine's documents carry. Used only inside the report layer.
#pragma once

#include <QHash>
#include <QPageLayout>
#include <QRectF>
#include <QString>
#include <QVector>

#include <memory>

class ORODocument;
class OROPrimitive;

// The pages of a report in a compact form: per text its place, its text and
// the index of its style (the styles kept once), where the engine keeps an
// object of some 450 bytes with its own font, colours and line style. A page
// becomes an engine document again only to be painted or read.
class TCompactPages {
public:
    TCompactPages() = default;
    TCompactPages(TCompactPages&& other) noexcept { *this = std::move(other); }
    TCompactPages& operator=(TCompactPages&& other) noexcept;
    TCompactPages(const TCompactPages&) = delete;
    TCompactPages& operator=(const TCompactPages&) = delete;
    ~TCompactPages() { held_ -= pages_.size(); }
    // Pages held by all page sets alive (a closed preview holds none).
    static int Held() { return held_; }

    // Copies the pages of doc; the first document given sets the layout.
    void Append(ORODocument* doc);
    int Count() const { return pages_.size(); }
    const QPageLayout& Layout() const { return layout_; }
    // "Страница N из M" on every page (under the lowest band of a full page).
    void SetNumbered(bool numbered) { numbered_ = numbered; }
    // One page (0 for the first) as a document of its own.
    std::unique_ptr<ORODocument> Page(int index) const;

private:
    enum TKind : quint8 { Text, Rect, Other };
    struct TItem {
        float x, y, w, h;
        int text; // Text: offset in the page's texts; Other: index in others
        int length;
        quint16 style;
        TKind kind;
    };
    struct TPage {
        QVector<TItem> items;
        QString texts;
    };
    struct TTextStyle;
    struct TRectStyle;
    // The style's index, or -1 when there are too many to index.
    int TextStyle(const class OROTextBox& box);
    int RectStyle(const class ORORect& rect);

    QVector<TPage> pages_;
    QVector<std::shared_ptr<TTextStyle>> textStyles_;
    QVector<std::shared_ptr<TRectStyle>> rectStyles_;
    QHash<QString, int> textStyleIndex_;
    int lastRect_ = 0;
    QVector<std::shared_ptr<OROPrimitive>> others_;
    QPageLayout layout_;
    bool laidOut_ = false;
    bool numbered_ = false;
    QRectF numberBox_;
    static inline int held_ = 0;
};

// The text a numbered page carries at its foot ("Страница 3 из 10").
QString PageNumberText(int page, int pages);
// Puts it on every page of the document.
void AddPageNumbers(ORODocument* doc);
// Where it stands: under the lowest text of the first pages, across the bands.
QRectF PageNumberBox(const ORODocument* doc);
// The number's text box itself.
OROPrimitive* PageNumber(const QRectF& box, int page, int pages);

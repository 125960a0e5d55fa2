/*
 * Builds the statistics section and keeps its charts, tables and summary line on one loaded
 * period. Show turns the choice into a period, reads the buckets and the ranking, and redraws
 * everything; DrawBuckets serves three pages and DrawRanking the organisations page. The three
 * bucket tables are views of the one base model and differ just in their hidden columns. Changing
 * the ranking order reads the ranking again for the period last stored, not for the one now chosen
 * above.
 */
#include "admin/statistics/FrameStatistics.h"

#include <QHBoxLayout>
#include <QHeaderView>

#include "admin/base/Images.h"
#include "admin/base/Prompter.h"
#include "admin/statistics/StatisticsCharts.h"

namespace {
const QString kTitle = QStringLiteral("Статистика");

// The base list holds the figures per hour or day; the section fills it itself.
TListSetup BucketsSetup()
{
    TListSetup s;
    // Period must stay first, because BucketTable keeps column 0 visible on each page. The other
    // field names are what BucketTable's lists are matched against. MedianMinutes holds minutes
    // but takes the Percent kind, the same kind Number uses for it in the summary.
    s.columns = {{QStringLiteral("Period"), QStringLiteral("Период"), TColumnKind::Text, 130},
                 {QStringLiteral("Published"), QStringLiteral("Опубликовано"), TColumnKind::Integer, 110},
                 {QStringLiteral("Taken"), QStringLiteral("Принято"), TColumnKind::Integer, 90},
                 {QStringLiteral("Share"), QStringLiteral("Доля принятых, %"), TColumnKind::Percent, 130},
                 {QStringLiteral("MedianMinutes"), QStringLiteral("Медиана до принятия, мин"), TColumnKind::Percent,
                  180},
                 {QStringLiteral("Returns"), QStringLiteral("Возвраты"), TColumnKind::Integer, 90},
                 {QStringLiteral("Refusals"), QStringLiteral("Отказы клиентов"), TColumnKind::Integer, 120},
                 {QStringLiteral("Recalls"), QStringLiteral("Отозваны"), TColumnKind::Integer, 90}};
    s.keyField = QStringLiteral("Period");
    s.readOnly = true;
    // The constructor adds its own refresh action, which runs Show, and puts it in actRefresh.
    s.refreshAction = false;
    return s;
}

QVector<TColumn> RankingColumns()
{
    return {{QStringLiteral("ShortName"), QStringLiteral("Организация"), TColumnKind::Text, 200},
            {QStringLiteral("Published"), QStringLiteral("Опубликовано"), TColumnKind::Integer, 110},
            {QStringLiteral("Taken"), QStringLiteral("Принято"), TColumnKind::Integer, 90},
            {QStringLiteral("Share"), QStringLiteral("Доля своих принятых, %"), TColumnKind::Percent, 180},
            {QStringLiteral("Earned"), QStringLiteral("Комиссия публикатору"), TColumnKind::Money, 170},
            {QStringLiteral("Service"), QStringLiteral("Комиссия сервиса с принятых"), TColumnKind::Money, 230}};
}

// For the tables made here; the base grid does not pass through it. Titles are not clickable, so a
// click on one neither sorts nor selects.
void SetUpTable(QTableView* t)
{
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 8);
    t->horizontalHeader()->setStretchLastSection(false);
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    t->horizontalHeader()->setSectionsClickable(false);
}

// Every column at least as wide as its whole title.
void FitTitles(QTableView* t)
{
    QHeaderView* header = t->horizontalHeader();
    // Widens and does not narrow. The model must be set before the call, since a header without a
    // model has no sections to measure.
    for (int i = 0; i < header->count(); ++i)
        if (t->columnWidth(i) < header->sectionSizeHint(i))
            t->setColumnWidth(i, header->sectionSizeHint(i));
}

// A missing share or median reads as a dash, so it is not mistaken for a real zero.
QString Number(const QVariant& v)
{
    return v.isNull() ? QStringLiteral("—") : TRowsModel::Display(v, TColumnKind::Percent);
}
} // namespace

TFrameStatistics::TFrameStatistics(QWidget* parent) : TListFrame(parent, BucketsSetup())
{
    // Asked again on each Show, so a console left open past midnight UTC counts from the new day.
    today_ = [] { return QDateTime::currentDateTimeUtc().date(); };
    actShow = ToolBar()->addAction(Image(TImage::Refresh), QStringLiteral("Обновить"), this, [this] { Show(); });
    actShow->setObjectName(QStringLiteral("Show"));
    actShow->setToolTip(QStringLiteral("Прочитать статистику за период заново."));
    actRefresh = actShow; // F5

    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("Период:"), this));
    choice_ = new QComboBox(this);
    choice_->setObjectName(QStringLiteral("PeriodChoice"));
    // The order must match TPeriodChoice: Show casts the index to it, and ChoosePeriod casts back.
    choice_->addItems({QStringLiteral("сегодня"), QStringLiteral("вчера"), QStringLiteral("последние 7 дней"),
                       QStringLiteral("последние 30 дней"), QStringLiteral("этот месяц"),
                       QStringLiteral("прошлый месяц"), QStringLiteral("с даты по дату")});
    line->addWidget(choice_);
    first_ = new TDateField(this);
    first_->setObjectName(QStringLiteral("FirstDate"));
    last_ = new TDateField(this);
    last_->setObjectName(QStringLiteral("LastDate"));
    line->addWidget(first_);
    line->addWidget(new QLabel(QString(QChar(0x2013)), this));
    line->addWidget(last_);
    auto* show = new QPushButton(QStringLiteral("Показать"), this);
    show->setObjectName(QStringLiteral("ShowButton"));
    connect(show, &QPushButton::clicked, this, [this] { Show(); });
    line->addWidget(show);
    line->addStretch(1);
    TopArea()->addLayout(line);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("Summary"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TopArea()->addWidget(summary_);

    // A new choice just switches the date fields on or off; nothing is read until Show.
    auto onChoice = [this](int i) {
        const bool dates = i == int(TPeriodChoice::Dates);
        first_->setEnabled(dates);
        last_->setEnabled(dates);
    };
    connect(choice_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, onChoice);
    choice_->setCurrentIndex(int(TPeriodChoice::Today));
    // Setting an index that is already current emits no signal, so the fields' state is set by
    // hand here.
    onChoice(choice_->currentIndex());

    // The base grid becomes the table of the first page.
    Grid()->horizontalHeader()->setSectionsClickable(false);
    // The grid leaves the frame's own layout because the first chart page takes it over. The cast
    // below relies on that layout being a QVBoxLayout.
    layout()->removeWidget(Grid());
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("Pages"));
    layout()->addWidget(tabs_);
    static_cast<QVBoxLayout*>(layout())->setStretchFactor(tabs_, 1);

    // This must be the first page added: BucketTable hands out the base grid while tabs_ has no
    // tab, and its call is finished before AddPage adds one.
    pages_[OrdersPage] = AddPage(QStringLiteral("Заказы: опубликовано и принято"),
                                 BucketTable({QStringLiteral("Published"), QStringLiteral("Taken")}));
    pages_[SharePage] = AddPage(QStringLiteral("Доля принятых и время до принятия"),
                                BucketTable({QStringLiteral("Published"), QStringLiteral("Share"),
                                             QStringLiteral("MedianMinutes")}));

    // The ranking has a model of its own because its rows are organisations, not periods.
    rankModel_ = new TRowsModel(RankingColumns(), this);
    auto* rankTable = new QTableView;
    rankTable->setObjectName(QStringLiteral("RankingTable"));
    rankTable->setModel(rankModel_);
    SetUpTable(rankTable);
    for (int i = 0; i < rankModel_->Columns().size(); ++i)
        rankTable->setColumnWidth(i, rankModel_->Columns()[i].width);
    FitTitles(rankTable);
    pages_[OrganisationsPage] = AddPage(QStringLiteral("Организации"), rankTable);
    rankBy_ = new QComboBox(pages_[OrganisationsPage]);
    rankBy_->setObjectName(QStringLiteral("RankBy"));
    // The order must match both TRankBy and the keys table in DrawRanking. Filling the box changes
    // its index, so the handler is connected afterwards.
    rankBy_->addItems({QStringLiteral("по опубликованным"), QStringLiteral("по принятым"),
                       QStringLiteral("по комиссии публикатору")});
    pages_[OrganisationsPage]->AddToTitleLine(rankBy_);
    connect(rankBy_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        // Until Show has stored a valid period there is nothing to rank.
        if (!period_.valid)
            return;
        LoadRanking(); // a failure was shown and leaves the page empty
        DrawRanking();
    });

    pages_[ReturnsPage] = AddPage(QStringLiteral("Возвраты и отказы"),
                                  BucketTable({QStringLiteral("Returns"), QStringLiteral("Refusals"),
                                               QStringLiteral("Recalls")}));
}

QTableView* TFrameStatistics::BucketTable(const QStringList& shown)
{
    // The first page takes the base grid; the others are views of its rows.
    QTableView* t = tabs_->count() == 0 ? Grid() : new QTableView;
    if (t != Grid()) {
        // With the model shared, one SetRows in DrawBuckets updates the tables of all three pages.
        t->setModel(Model());
        SetUpTable(t);
    }
    // Figures stay beside their titles, not pushed to the far edge.
    t->horizontalHeader()->setStretchLastSection(false);
    const QVector<TColumn>& columns = Model()->Columns();
    for (int i = 0; i < columns.size(); ++i) {
        // Hiding belongs to the view, not the model. The returns page, for example, shows Period,
        // Returns, Refusals and Recalls, while the same rows show Published and Taken on the first
        // page.
        t->setColumnHidden(i, i > 0 && !shown.contains(columns[i].field));
        if (columns[i].width > 0)
            t->setColumnWidth(i, columns[i].width);
    }
    FitTitles(t);
    return t;
}

TChartPage* TFrameStatistics::AddPage(const QString& title, QTableView* table)
{
    auto* page = new TChartPage(title, table, tabs_);
    // The tab takes the part before the colon: "Заказы: опубликовано и принято" becomes "Заказы".
    // A title without a colon is used whole.
    tabs_->addTab(page, title.section(':', 0, 0));
    connect(page, &TChartPage::SaveRequested, this, [this, page] { SavePage(page); });
    return page;
}

// Moves the box without reading anything; call Show afterwards.
void TFrameStatistics::ChoosePeriod(TPeriodChoice choice) { choice_->setCurrentIndex(int(choice)); }

// Like ChoosePeriod, this needs a Show to take effect. Choosing Dates also enables both fields.
void TFrameStatistics::SetDates(const QDate& first, const QDate& last)
{
    ChoosePeriod(TPeriodChoice::Dates);
    first_->SetDate(first);
    last_->SetDate(last);
}

// Unlike the two setters above, this reads and redraws the ranking at once, provided the index
// changes and a valid period is stored.
void TFrameStatistics::RankBy(TRankBy by) { rankBy_->setCurrentIndex(int(by)); }

bool TFrameStatistics::Show()
{
    const auto choice = TPeriodChoice(choice_->currentIndex());
    const TStatPeriod period = MakePeriod(choice, today_(), first_->Date(), last_->Date());
    // Leaves before period_ is touched, so the pages keep the figures and titles of the previous
    // period.
    if (!period.valid) {
        Prompter().Message(this, kTitle, period.problem, TPrompter::Warning);
        return false;
    }
    TWaitCursor wait;
    // Stored before loading, because LoadRanking and both draw methods read period_ rather than
    // take it as an argument.
    period_ = period;
    // The ranking is not queried when the buckets failed.
    const bool ok = LoadBuckets(period_, &buckets_) && LoadRanking();
    if (!ok) {
        // If either query fails both results are dropped, so new buckets do not stand beside an
        // old ranking. The drawing below still runs and clears the old figures from the screen.
        // period_ stays valid, so a change of ranking order can read the ranking again.
        buckets_ = {};
        ranking_.clear();
    }
    DrawBuckets();
    DrawRanking();
    return ok;
}

void TFrameStatistics::DrawBuckets()
{
    // The table shows the period as a text: an hour, or a day.
    TRows shown = buckets_.rows;
    const QString format = period_.hourly ? QStringLiteral("dd.MM.yyyy HH:mm") : QStringLiteral("dd.MM.yyyy");
    // The texts go into the copy; the charts below get buckets_.rows, where Period is untouched.
    for (QSqlRecord& r : shown)
        r.setValue(QStringLiteral("Period"), r.value(QStringLiteral("Period")).toDateTime().toString(format));
    Model()->SetRows(shown);

    const QSqlRecord& t = buckets_.total;
    // After a failed read the total has no fields and the line is cleared. All eight texts go
    // through one arg call, so a percent sign inside an inserted text is not taken for a place
    // mark.
    summary_->setText(
        t.isEmpty()
            ? QString()
            : QStringLiteral("%1: опубликовано %2, принято %3 (%4 %), медиана до принятия %5 мин; "
                             "возвратов %6, отказов клиентов %7, отозвано %8")
                  .arg(PeriodText(period_), t.value(QStringLiteral("Published")).toString(),
                       t.value(QStringLiteral("Taken")).toString(), Number(t.value(QStringLiteral("Share"))),
                       Number(t.value(QStringLiteral("MedianMinutes"))), t.value(QStringLiteral("Returns")).toString(),
                       t.value(QStringLiteral("Refusals")).toString(), t.value(QStringLiteral("Recalls")).toString()));

    const bool hourly = period_.hourly;
    pages_[OrdersPage]->SetChart(LinesChart(buckets_.rows, hourly,
                                            {{"Published", QStringLiteral("Опубликовано")},
                                             {"Taken", QStringLiteral("Принято")}},
                                            QStringLiteral("Заказов")));
    // Two units meet in this chart, so it is given a second unit text, and the MedianMinutes
    // series carries a flag the others lack.
    pages_[SharePage]->SetChart(LinesChart(buckets_.rows, hourly,
                                           {{"Share", QStringLiteral("Доля принятых, %")},
                                            {"MedianMinutes", QStringLiteral("Медиана до принятия, мин"), true}},
                                           QStringLiteral("%"), QStringLiteral("мин"), false));
    pages_[ReturnsPage]->SetChart(LinesChart(buckets_.rows, hourly,
                                             {{"Returns", QStringLiteral("Возвраты")},
                                              {"Refusals", QStringLiteral("Отказы клиентов")},
                                              {"Recalls", QStringLiteral("Отозваны")}},
                                             QStringLiteral("Случаев")));
    // SetChart has just replaced the charts, so their titles must be set anew after it. The
    // organisations page is left out, since DrawRanking titles its own chart.
    for (TPage p : {OrdersPage, SharePage, ReturnsPage})
        pages_[p]->Chart()->setTitle(pages_[p]->Title() + QStringLiteral(", ") + PeriodText(period_));
    // Sent after a failed read too, and before Show redraws the ranking: a slot called directly
    // still finds the old ranking page, though Ranking() already returns the new rows.
    emit Refreshed();
}

bool TFrameStatistics::LoadRanking()
{
    // Needed here as well as in Show, because the ranking box calls this method directly.
    TWaitCursor wait;
    // The leading :: picks the free function; without it the name would mean this method, which
    // takes no arguments.
    return ::LoadRanking(period_, TRankBy(rankBy_->currentIndex()), &ranking_);
}

void TFrameStatistics::DrawRanking()
{
    rankModel_->SetRows(ranking_);
    // Indexed by the position in rankBy_, so a new order needs an entry here at the same place.
    // whole is true for the order counts and false for the commission, which is money and can have
    // a fraction.
    const struct {
        const char* field;
        QString name;
        bool whole;
    } keys[] = {{"Published", QStringLiteral("Опубликовано заказов"), true},
                {"Taken", QStringLiteral("Принято заказов"), true},
                {"Earned", QStringLiteral("Комиссия публикатору"), false}};
    const auto& key = keys[rankBy_->currentIndex()];
    TChartPage* page = pages_[OrganisationsPage];
    page->SetChart(RankingChart(ranking_, key.field, key.name, 10, key.whole));
    // Names the order in use, as in "Организации: принято заказов" followed by the period.
    page->Chart()->setTitle(QStringLiteral("Организации: %1, %2").arg(key.name.toLower(), PeriodText(period_)));
}

// Passes the period that was drawn, so the proposed file name fits the chart even if another
// period has been chosen since.
void TFrameStatistics::SavePage(TChartPage* page) { SaveChartAs(*page, PeriodText(period_), this); }

/*
 * Shows the orders of the exchange in a paged, read-only grid and narrows them by fixed views or
 * by a free filter. Both ways end as condition text in viewCondition_ with its bound values in
 * viewValues_, which AddConditions appends to the list's statement; ShowView and ApplyFilter set
 * them and then call Refresh. The filter is also bounded by a publication period held in
 * periodFirst_ and periodLast_, which counts only while periodOn_ is set. The constructor
 * registers the list as a report dataset whose callbacks read this frame, so the destructor has to
 * remove it again.
 */
#include "admin/orders/FrameVeltoOrders.h"

#include "admin/orders/FormAddVeltoOrder.h"
#include "admin/orders/FormFilter.h"
#include "admin/reports/FormReports.h"
#include "admin/base/Images.h"
#include "admin/reports/ReportEngine.h"

namespace {
const QString kDataset = QStringLiteral("FRXOrders");

// The closing WHERE 1=1 lets every later fragment begin with AND, however many follow. The joins
// are LEFT joins because an order may hold -1 or 0 as its acceptor, which matches no client: such
// an order stays in the list with an empty name instead of dropping out.
TListSetup OrdersSetup()
{
    TListSetup s;
    // The joined names are columns of the inner select, so that conditions
    // and the sort clause may name them like any order column.
    s.statement = QStringLiteral(
        "SELECT * FROM (SELECT p.\"ShortName\" AS \"PublisherName\", a.\"ShortName\" AS \"AcceptorName\", "
        "cf.\"CityName\" AS \"CityNameFrom\", ct.\"CityName\" AS \"CityNameTo\", s.\"StatusName\" AS \"StatusName\", "
        "t.\"CarTypeName\" AS \"CarTypeName\", o.* FROM \"velto_orders\" o "
        "LEFT JOIN \"velto_clients\" p ON p.\"id\" = o.\"Publisher\" "
        "LEFT JOIN \"velto_clients\" a ON a.\"id\" = o.\"Acceptor\" "
        "LEFT JOIN \"velto_city\" cf ON cf.\"id\" = o.\"CityIdFrom\" "
        "LEFT JOIN \"velto_city\" ct ON ct.\"id\" = o.\"CityIdTo\" "
        "LEFT JOIN \"velto_orders_status\" s ON s.\"id\" = o.\"StatusId\" "
        "LEFT JOIN \"velto_car_type\" t ON t.\"id\" = o.\"CarrierType\") AS \"orders\" WHERE 1=1");
    // Each field must be a column of the outer select, either an alias given above or one that o.*
    // brings in.
    s.columns = {{QStringLiteral("WriteTime"), QStringLiteral("Дата публикации"), TColumnKind::DateTime, 150},
                 {QStringLiteral("StatusName"), QStringLiteral("Статус заказа"), TColumnKind::Text, 140},
                 {QStringLiteral("PublisherName"), QStringLiteral("Публикатор"), TColumnKind::Text, 130},
                 {QStringLiteral("AcceptorName"), QStringLiteral("Акцептор"), TColumnKind::Text, 130},
                 {QStringLiteral("Price"), QStringLiteral("Цена"), TColumnKind::Money, 80},
                 {QStringLiteral("AcceptTime"), QStringLiteral("Дата приема"), TColumnKind::DateTime, 150},
                 {QStringLiteral("CityNameFrom"), QStringLiteral("Город Откуда"), TColumnKind::Text, 120},
                 {QStringLiteral("CityNameTo"), QStringLiteral("Город Куда"), TColumnKind::Text, 120},
                 {QStringLiteral("id"), QStringLiteral("Key"), TColumnKind::Integer, 60}};
    s.statusLine = true;
    s.readOnly = true;
    // The constructor puts its own refresh button on the second bar.
    s.refreshAction = false;
    // A busy exchange keeps hundreds of thousands of active orders: the grid
    // reads them a page at a time, newest first.
    s.pageSize = 200;
    // The id settles the order of rows published at the same moment, so that equal times cannot
    // change places from one page to the next.
    s.defaultOrder = {{QStringLiteral("WriteTime"), false}, {QStringLiteral("id"), false}};
    s.newRowsText = QStringLiteral("новых заказов: %1");
    return s;
}

// What the views test is what the server stores: -1 while nobody took the
// order, 0 after a forced return, the publisher itself after a recall, and
// the sentinel 1970-01-01 00:00:00 for an order without preliminary time.
const char* const kActive = " AND \"StatusId\" < 100";
// A NULL acceptor counts as 0 here. With publisher 7, the acceptors NULL, -1, 0 and 7 all pass,
// while acceptor 9 does not.
const char* const kNotAccepted = " AND (COALESCE(\"Acceptor\", 0) <= 0 OR \"Acceptor\" = \"Publisher\")";
// The exact complement of kNotAccepted. IS DISTINCT FROM keeps that true for a NULL publisher:
// acceptor 9 is then accepted here, where a plain <> would yield NULL and the order would show in
// neither view.
const char* const kAccepted = " AND \"Acceptor\" > 0 AND \"Acceptor\" IS DISTINCT FROM \"Publisher\"";
// The comparison is strict, so the sentinel itself stays out, and so does NULL.
const char* const kPreliminary = " AND \"PreliminaryTime\" > '1970-01-01 00:00:00'";

// A column whose last member is true takes its value from a list, so FilterChoices has to supply
// entries under the same column name. A new choice column needs a change in both functions.
QVector<TFilterColumn> FilterColumns()
{
    return {{QStringLiteral("Позывной"), QStringLiteral("CarCallNumber"), FilterInteger, false},
            {QStringLiteral("Полное описание ТС"), QStringLiteral("CarDescription"), FilterText, false},
            {QStringLiteral("Тип ТС"), QStringLiteral("CarrierType"), FilterInteger, true},
            {QStringLiteral("Дата создания"), QStringLiteral("WriteTime"), FilterDate, false},
            {QStringLiteral("Дата принятия"), QStringLiteral("AcceptTime"), FilterDate, false},
            {QStringLiteral("Улица (куда)"), QStringLiteral("StreetTo"), FilterText, false},
            {QStringLiteral("Улица (откуда)"), QStringLiteral("StreetFrom"), FilterText, false},
            {QStringLiteral("Регистрационный номер"), QStringLiteral("CarGovNumber"), FilterText, false},
            {QStringLiteral("Публикатор"), QStringLiteral("Publisher"), FilterInteger, true},
            {QStringLiteral("Акцептор"), QStringLiteral("Acceptor"), FilterInteger, true}};
}

// One flat list serves all choice columns; each entry carries the name of the column it belongs
// to.
QVector<TFilterChoice> FilterChoices()
{
    QVector<TFilterChoice> out;
    for (const QSqlRecord& r : DM().QVeltoCarTypes())
        out.push_back({QStringLiteral("CarrierType"), r.value(QStringLiteral("id")).toInt(),
                       r.value(QStringLiteral("CarTypeName")).toString()});
    // Publisher and Acceptor both hold client ids, so every client is entered twice, once under
    // each column name.
    for (const char* column : {"Publisher", "Acceptor"})
        for (const QSqlRecord& r : DM().QVeltoClients())
            out.push_back({QString::fromLatin1(column), r.value(QStringLiteral("id")).toInt(),
                           r.value(QStringLiteral("ShortName")).toString()});
    return out;
}
} // namespace

TFrameVeltoOrders::TFrameVeltoOrders(QWidget* parent) : TListFrame(parent, OrdersSetup())
{
    // The two bars built below take the place of the base frame's own tool bar.
    ToolBar()->hide();
    auto addBar = [this] {
        auto* bar = new QToolBar(this);
        bar->setIconSize(QSize(32, 32));
        bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        bar->setMovable(false);
        TopArea()->addWidget(bar);
        return bar;
    };
    // The marks are not exclusive by themselves: a click toggles the clicked action alone, and
    // CheckOnly or ShowFilter then puts the whole set right.
    auto checkable = [](QAction* a, const char* name) {
        a->setCheckable(true);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    QToolBar* first = addBar();
    actAllActive = checkable(first->addAction(Image(TImage::Orders), QStringLiteral("Все активные"), this,
                                              [this] { ShowView(AllActive); }),
                             "AllActive");
    actNotAccepted = checkable(first->addAction(Image(TImage::Orders), QStringLiteral("Непринятые"), this,
                                                [this] { ShowView(NotAccepted); }),
                               "NotAccepted");
    actAccepted = checkable(first->addAction(Image(TImage::Orders), QStringLiteral("Принятые"), this,
                                             [this] { ShowView(Accepted); }),
                            "Accepted");
    QToolBar* second = addBar();
    actPreliminary = checkable(second->addAction(Image(TImage::Orders), QStringLiteral("Предварительные"), this,
                                                 [this] { ShowView(Preliminary); }),
                               "Preliminary");
    actFilter = checkable(second->addAction(Image(TImage::Pick), QStringLiteral("Фильтр"), this,
                                            &TFrameVeltoOrders::ShowFilter),
                          "Filter");
    second->addSeparator();
    actRefresh = second->addAction(Image(TImage::Refresh), QStringLiteral("Обновить"), this, &TListFrame::Refresh);
    actRefresh->setToolTip(QStringLiteral("Обновить информацию с сервера."));
    actView = second->addAction(Image(TImage::Edit), QStringLiteral("Просмотр"), this, &TFrameVeltoOrders::ViewOrder);
    SetEnterAction(actView);
    actReports = second->addAction(Image(TImage::Reports), QStringLiteral("Отчеты"), this, &TFrameVeltoOrders::Reports);
    connect(Grid(), &QTableView::doubleClicked, this, [this] { ViewOrder(); });

    // The report templates of the orders folder print the whole list as the
    // grid shows it (view, filter, order), not only the pages read so far.
    DM().frReport().SetDataset(
        kDataset,
        [this] {
            // A list that is not open yields no rows but still its field names.
            TReportRows list;
            if (IsOpen()) {
                TWaitCursor wait;
                DM().SelectPainting(ReportStatement(DM().frReport().UsedFields()), &list.rows);
            }
            for (const TColumn& c : Model()->Columns())
                list.fields << c.field;
            return list;
        },
        [this]() -> qint64 {
            // Counted anew: the list may have grown since its refresh.
            if (!IsOpen())
                return 0;
            TWaitCursor wait;
            TRows counted;
            // -1 marks a count that failed, as distinct from 0 for a list that is not open.
            if (!DM().SelectPainting(CountStatement(), &counted) || counted.isEmpty())
                return -1;
            return counted.front().value(0).toLongLong();
        },
        [this] {
            // The designer needs the field names only: the first row read.
            TReportRows list;
            // Without any row read, the field names alone are handed over.
            if (RowCount() > 0)
                list.rows.push_back(Model()->Rows().front());
            for (const TColumn& c : Model()->Columns())
                list.fields << c.field;
            return list;
        });
}

// Rewrites only the outer column list of the last statement: "SELECT * FROM (...)" becomes, for
// instance, SELECT "Price", "WriteTime" FROM (...), with the conditions, the sort clause and the
// bound values left as they were.
TStatement TFrameVeltoOrders::ReportStatement(const QStringList& fields) const
{
    // Only the columns the template prints (and the grid's): a report of a
    // few hundred thousand rows would otherwise hold every column of every
    // order. The order stays the list's: it names the inner columns.
    TStatement st = LastStatement();
    static const QString kAll = QStringLiteral("SELECT * ");
    // The statement goes out unchanged when the template names no fields, when there is no row to
    // check names against, or when the text does not begin with the expected prefix.
    if (fields.isEmpty() || Model()->Rows().isEmpty() || !st.sql.startsWith(kAll))
        return st;
    // Names reach the statement only as columns the list itself has.
    const QSqlRecord& shape = Model()->Rows().front();
    QStringList columns;
    // A field the list does not have is dropped silently, and one asked for by both template and
    // grid is taken once.
    auto add = [&](const QString& field) {
        const QString quoted = TDM::Quoted(field);
        if (shape.contains(field) && !columns.contains(quoted))
            columns << quoted;
    };
    for (const QString& f : fields)
        add(f);
    for (const TColumn& c : Model()->Columns())
        add(c.field);
    // The prefix is 9 characters long with its trailing blank, so the remainder starts at FROM. No
    // placeholder is added in front, so the values still match their question marks.
    st.sql = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + ' ' + st.sql.mid(kAll.size());
    return st;
}

// The dataset's callbacks capture this frame and must not outlive it.
TFrameVeltoOrders::~TFrameVeltoOrders() { DM().frReport().RemoveDataset(kDataset); }

// Placeholders are matched by position, so text and values have to be appended in the same order:
// the view's first, then the period's.
void TFrameVeltoOrders::AddConditions(QString& sql, QVariantList& values) const
{
    sql += viewCondition_;
    values += viewValues_;
    if (periodOn_) {
        // Served by the index on the publication time: a filter costs what
        // its period holds, however long the history.
        sql += QStringLiteral(" AND \"WriteTime\" >= CAST(? AS timestamp) AND \"WriteTime\" < CAST(? AS timestamp)");
        // The upper bound is the start of the day after the last one, and exclusive. A period of 1
        // to 30 June reads from 06-01 00:00:00 up to, but not including, 07-01 00:00:00, so the
        // whole of 30 June is covered, fractions of its last second too.
        const QString format = QStringLiteral("yyyy-MM-dd 00:00:00");
        values << periodFirst_.toString(format) << periodLast_.addDays(1).toString(format);
    }
}

void TFrameVeltoOrders::DefaultPeriod()
{
    // The newest order's day: one step down the time index.
    TRows rows;
    QDate last;
    if (DM().Select({QStringLiteral("SELECT max(\"WriteTime\") AS \"t\" FROM \"velto_orders\""), {}}, &rows) &&
        !rows.isEmpty())
        last = rows.front().value(0).toDateTime().date();
    // An empty table gives one row holding NULL, which makes an invalid date just as a failed
    // query does; today's UTC date then stands in.
    if (!last.isValid())
        last = QDateTime::currentDateTimeUtc().date();
    // Both ends are included, hence the 1: with 30 days and a last day of 30 June, addDays(-29)
    // gives 1 June.
    SetFilterPeriod(last.addDays(1 - kDefaultFilterDays), last);
}

// Stores the days only. They reach the statement once ApplyFilter has set periodOn_ and the list
// is refreshed.
void TFrameVeltoOrders::SetFilterPeriod(const QDate& first, const QDate& last)
{
    periodFirst_ = first;
    periodLast_ = last;
}

// A null action clears all five marks. setChecked does not emit triggered, so no view is started
// from here.
void TFrameVeltoOrders::CheckOnly(QAction* action)
{
    for (QAction* a : {actAllActive, actNotAccepted, actAccepted, actPreliminary, actFilter})
        a->setChecked(a == action);
}

void TFrameVeltoOrders::ShowView(TView view)
{
    // Indexed by TView, as is the actions array below: both must keep the order of the enum.
    static const char* const conditions[] = {"", kNotAccepted, kAccepted, kPreliminary};
    viewCondition_ = QString::fromUtf8(conditions[view]) + QString::fromUtf8(kActive);
    viewValues_.clear();
    filterXml_.clear();
    filterOn_ = false;
    periodOn_ = false;
    // Invalid dates make the next filter work out its default period afresh.
    periodFirst_ = periodLast_ = QDate();
    Refresh();
    QAction* actions[] = {actAllActive, actNotAccepted, actAccepted, actPreliminary};
    CheckOnly(actions[view]);
}

void TFrameVeltoOrders::ShowFilter()
{
    TFormFilter filter(this);
    filter.SetColumns(FilterColumns());
    filter.SetChoices(FilterChoices());
    filter.Load(filterXml_, QStringLiteral("POSTGRESQL"));
    // The computed period is kept even if the dialog is cancelled, but does not bound the list,
    // since periodOn_ is left alone.
    if (!periodFirst_.isValid())
        DefaultPeriod();
    filter.SetPeriod(periodFirst_, periodLast_);
    if (filter.exec() != QDialog::Accepted) {
        // The click toggled the mark: it shows again whether a filter is in force.
        actFilter->setChecked(filterOn_ && !viewCondition_.isEmpty());
        return;
    }
    QVariantList values;
    QString condition = filter.BuildCondition(&values);
    // Has to come before ApplyFilter, which takes the period from the members.
    SetFilterPeriod(filter.PeriodFirst(), filter.PeriodLast());
    ApplyFilter(condition, values, filter.DocumentText());
}

void TFrameVeltoOrders::ApplyFilter(const QString& condition, const QVariantList& values, const QString& xml)
{
    // Covers a caller that has set no period; ShowFilter arrives here with one.
    if (!periodFirst_.isValid())
        DefaultPeriod();
    periodOn_ = true;
    // Without conditions the filter still shows everything in the period. The active-only
    // restriction goes too, as it was part of viewCondition_, and no action stays marked.
    if (condition.isEmpty()) {
        viewCondition_.clear();
        viewValues_.clear();
        filterOn_ = false;
        CheckOnly(nullptr);
    } else {
        // The parentheses hold OR groups together. Without them, a OR b followed by the period's
        // AND would let rows matching a through from outside the period.
        viewCondition_ = QStringLiteral(" AND (") + condition + ')';
        viewValues_ = values;
        filterOn_ = true;
        CheckOnly(actFilter);
    }
    Refresh();
    filterXml_ = xml;
}

void TFrameVeltoOrders::ViewOrder()
{
    // Rows are read by pages, so the current row may exist in the grid without its record being
    // loaded yet.
    if (!IsOpen() || RowCount() == 0 || CurrentRow() < 0 || !Model()->Loaded(CurrentRow()))
        return;
    TFormAddVeltoOrder dialog(this);
    dialog.SetOrderKey(CurrentKey().toInt(), true);
    dialog.Fill(Model()->Record(CurrentRow()));
    dialog.exec();
}

void TFrameVeltoOrders::Reports() { RunReport(DM().frReport().ReportFolder(QStringLiteral("orders")), this, kDataset); }

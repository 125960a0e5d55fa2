// The console's orders section on a large exchange: fills a fresh database on
// the test cluster (scripts/dev-pg) with 1 000 000 orders, 200 000 of them
// active and spread over the whole key range, then times what the operator
// waits for (each step until its first screen is painted) and reads the
// resident memory. Runs offscreen; prints one line per step.
//
//   eval "$(scripts/dev-pg start bench)"; build/bin/velto-console-bench [--previews] [--older-millions N]
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTableView>

#include <algorithm>
#include <cstdio>

#include "TestDb.h"
#include "admin/base/DataModule.h"
#include "admin/orders/FrameVeltoOrders.h"
#include "admin/reports/ReportEngine.h"
#include "admin/reports/ReportPreview.h"
#include "admin/statistics/FrameStatistics.h"

namespace {
// "VmRSS" or "VmHWM" of this process in MB.
double MemoryMb(const char* which)
{
    // Exists on Linux; where it cannot be opened, or the line is absent, the result is -1 and the
    // figures printed from it mean nothing.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The kernel reports kilobytes: "VmRSS: 204800 kB" loses its first six characters, is trimmed
    // and split, and 204800 / 1024 gives 200 MB. Both names in use are five letters plus a colon,
    // which is what the fixed offset relies on.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(which))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return -1;
}

// Peak memory counted from here on (VmHWM starts again at the current size).
void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Runs step, then lets the window paint its first screen.
template <class F> double Timed(QWidget& window, F step)
{
    // repaint() draws at once instead of queueing, and processEvents() then handles what the step
    // posted, so deferred work falls inside the measured time. Nanoseconds divided by 1e6 give
    // milliseconds with a fraction.
    QElapsedTimer clock;
    clock.start();
    step();
    window.repaint();
    QApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

void Print(const char* what, double ms, const TFrameVeltoOrders& frame)
{
    std::printf("%-44s %8.0f ms  rows read %6d of %7d  rss %6.1f MB\n", what, ms, frame.LoadedCount(),
                frame.TotalCount(), MemoryMb("VmRSS:"));
    std::fflush(stdout);
}

// Each value is computed from i, so runs are comparable. Every fifth order gets a status below
// 100, which makes the 200 000 active ones. Orders are 25 seconds apart, so the millionth falls 25
// 000 000 seconds after the start, on 17 October at 08:26:40. Order 5, for example, has status 2,
// publisher 3 and acceptor 1, is written at 00:02:05 and accepted a minute later. Multiples of
// three have acceptor -1 and no acceptance time; in the others acceptor and publisher differ.
const char* const kFill = R"SQL(
INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "StreetTo", "CarrierType", "Price",
    "StatusId", "OrderState", "ClientPhone", "WriteTime", "Publisher", "Acceptor", "ServiceComission",
    "PublisherComission", "PreliminaryTime", "AcceptTime", "Comment", "CarDescription", "CarGovNumber",
    "CarCallNumber", "TimeToLiveSec")
SELECT i, 1 + i % 4, 1 + (i / 4) % 4, 'Улица ' || (i % 997), 'Проспект ' || (i % 991), 1 + i % 3,
    100 + (i * 37) % 2000,
    CASE WHEN i % 5 = 0 THEN (ARRAY[1, 2, 10, 11])[1 + (i / 5) % 4] ELSE 100 END,
    0, '+7900' || lpad((i % 10000000)::text, 7, '0'),
    timestamp '2026-01-01' + make_interval(secs => i * 25),
    1 + i % 3,
    CASE WHEN i % 3 = 0 THEN -1 ELSE 1 + (i + 1) % 3 END,
    10, 5,
    CASE WHEN i % 50 = 0 THEN timestamp '2026-12-31' ELSE timestamp '1970-01-01' END,
    CASE WHEN i % 3 = 0 THEN NULL ELSE timestamp '2026-01-01' + make_interval(secs => i * 25 + 60) END,
    'бенчмарк', (ARRAY['белый седан', 'серый универсал', 'черный минивэн'])[1 + i % 3], 'А' || (i % 1000) || 'ВС77',
    i % 500, 600
FROM generate_series(1, 1000000) AS i;
)SQL";
// The history the exchange writes beside the orders: every publication and
// acceptance, and now and then a return by the taker, a customer's refusal of
// a taken order and a recall of a free one (what the statistics count).
const char* const kHistory = R"SQL(
INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState",
    "ServiceComission", "PublisherComission")
SELECT o."id", e."at", e."status", e."client", e."state", e."service", e."publisher"
FROM "velto_orders" o
CROSS JOIN LATERAL (VALUES
    (o."WriteTime", 1, o."Publisher", 0, 0::numeric, 0::numeric, true),
    (o."AcceptTime", 1, o."Acceptor", 3, 10, 5, o."Acceptor" > 0),
    (o."AcceptTime" + interval '5 minutes', 10, 0, 0, 3, 2, o."Acceptor" > 0 AND o."id" % 50 = 7),
    (o."AcceptTime", 12, o."Acceptor", 2, -10, -5, o."Acceptor" > 0 AND o."id" % 40 = 1),
    (o."WriteTime" + interval '2 minutes', 11, o."Publisher", 2, 0, 0, o."Acceptor" < 0 AND o."id" % 60 = 3)
) AS e("at", "status", "client", "state", "service", "publisher", "wanted")
WHERE e."wanted";
)SQL";

// --older-millions N: years of closed orders before the ten months above, 10 000
// a day going back from 2026-01-01, with 1.7 history rows each, so that the same
// steps run on a long history. The indexes of the two order tables are dropped
// while the rows go in and built again after, with the same definitions.
const char* const kSaveIndexes = R"SQL(
CREATE TABLE "bench_saved_indexes" AS SELECT "indexname", "indexdef" FROM pg_indexes
WHERE "tablename" IN ('velto_orders', 'velto_orders_log') AND "indexname" NOT LIKE '%pkey';
DO $$ DECLARE r record; BEGIN
    FOR r IN SELECT "indexname" FROM "bench_saved_indexes" LOOP EXECUTE format('DROP INDEX %I', r."indexname"); END LOOP;
END $$;
)SQL";
const char* const kRestoreIndexes = R"SQL(
SET maintenance_work_mem = '1GB';
DO $$ DECLARE r record; BEGIN
    FOR r IN SELECT "indexdef" FROM "bench_saved_indexes" LOOP EXECUTE r."indexdef"; END LOOP;
END $$;
DROP TABLE "bench_saved_indexes";
)SQL";
// One million older orders; the chunk's number is the setting velto.chunk (1, 2, ...).
const char* const kOlderChunk = R"SQL(
INSERT INTO "velto_orders" ("id", "CityIdFrom", "CityIdTo", "StreetFrom", "StreetTo", "CarrierType", "Price",
    "StatusId", "OrderState", "ClientPhone", "WriteTime", "Publisher", "Acceptor", "ServiceComission",
    "PublisherComission", "PreliminaryTime", "AcceptTime", "Comment", "CarDescription", "CarGovNumber",
    "CarCallNumber", "TimeToLiveSec")
SELECT g, 1 + g % 4, 1 + (g / 4) % 4, 'Улица ' || (g % 997), 'Проспект ' || (g % 991), 1 + g % 3,
    100 + (g * 37) % 2000, 100, CASE WHEN g % 10 < 7 THEN 3 ELSE 2 END, '+7900' || lpad((g % 10000000)::text, 7, '0'),
    w, 1 + g % 3, CASE WHEN g % 10 < 7 THEN 1 + (g + 1) % 3 ELSE -1 END, 10, 5, timestamp '1970-01-01',
    CASE WHEN g % 10 < 7 THEN w + interval '1 minute' END,
    'история', (ARRAY['белый седан', 'серый универсал', 'черный минивэн'])[1 + g % 3], 'А' || (g % 1000) || 'ВС77',
    g % 500, 600
FROM (SELECT c * 1000000 + i AS g FROM generate_series(1, 1000000) AS i,
          (SELECT current_setting('velto.chunk')::bigint AS c) AS s) AS n,
     LATERAL (SELECT timestamp '2026-01-01' - make_interval(secs => (n.g - 1000000) * 8.64) AS w) AS t;
INSERT INTO "velto_orders_log" ("OrderId", "DateUpdate", "StatusId", "ClientId", "OrderState",
    "ServiceComission", "PublisherComission")
SELECT o."id", e."at", e."status", e."client", e."state", e."service", e."publisher"
FROM "velto_orders" o
CROSS JOIN LATERAL (VALUES
    (o."WriteTime", 1, o."Publisher", 0, 0::numeric, 0::numeric, true),
    (o."AcceptTime", 1, o."Acceptor", 3, 10, 5, o."Acceptor" > 0)
) AS e("at", "status", "client", "state", "service", "publisher", "wanted")
WHERE e."wanted" AND o."id" > current_setting('velto.chunk')::bigint * 1000000
    AND o."id" <= (current_setting('velto.chunk')::bigint + 1) * 1000000;
)SQL";

// The views, sorts, filters and scrolling of the orders section.
void BrowseOrders(TFrameVeltoOrders& frame)
{
    Print("view: not accepted", Timed(frame, [&] { frame.actNotAccepted->trigger(); }), frame);
    Print("view: accepted", Timed(frame, [&] { frame.actAccepted->trigger(); }), frame);
    Print("view: preliminary", Timed(frame, [&] { frame.actPreliminary->trigger(); }), frame);
    Print("view: all active", Timed(frame, [&] { frame.actAllActive->trigger(); }), frame);
    const struct {
        int column;
        const char* what;
    } sorts[] = {{4, "sort: price ascending"},
                 {4, "sort: price descending"},
                 {7, "sort: destination city ascending"},
                 {2, "sort: publisher ascending"},
                 {5, "sort: accept time ascending"},
                 {5, "sort: accept time descending"},
                 {0, "sort: publication time ascending"}};
    for (const auto& s : sorts)
        Print(s.what, Timed(frame, [&] { frame.ClickTitle(s.column); }), frame);
    while (frame.SortState() != TListFrame::SortNone)
        frame.ClickTitle(0);
    Print("filter: description contains \"седан\"",
          Timed(frame,
                [&] {
                    frame.ApplyFilter(QStringLiteral(" \"CarDescription\" LIKE ?"), {QStringLiteral("%седан%")}, {});
                }),
          frame);
    Print("filter: publisher = 2",
          Timed(frame, [&] { frame.ApplyFilter(QStringLiteral(" \"Publisher\" = ?"), {2}, {}); }), frame);
    frame.actAllActive->trigger();
    // Pages by key: down from the top, and the end read from the other end.
    Print("scroll down 50 pages (by key)",
          Timed(frame,
                [&] {
                    for (int i = 0; i < 50; ++i)
                        frame.Model()->FetchDown();
                }),
          frame);
    frame.actAllActive->trigger();
    Print("Ctrl+End: the last page (from the other end)",
          Timed(frame,
                [&] {
                    frame.Grid()->setFocus();
                    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
                    QApplication::sendEvent(frame.Grid(), &end);
                    for (int i = 0; i < 5; ++i)
                        QApplication::processEvents();
                }),
          frame);
    frame.ClickTitle(4);
    Print("sort: price ascending, Ctrl+End",
          Timed(frame,
                [&] {
                    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
                    QApplication::sendEvent(frame.Grid(), &end);
                    for (int i = 0; i < 5; ++i)
                        QApplication::processEvents();
                }),
          frame);
    while (frame.SortState() != TListFrame::SortNone)
        frame.ClickTitle(0);
    Print("count the new orders (the announcement)", Timed(frame, [&] { frame.CheckNewRows(); }), frame);
}

// The orders report on a list of 200 000 rows, as "Отчеты" runs it (a
// filter period over the whole year, so that all of them are in it), three
// times in a row, each preview closed before the next: the time of each,
// the peak while open, and what stays after the third is closed.
bool PreviewThreeTimes(TFrameVeltoOrders& frame, TReportEngine& engine)
{
    frame.SetFilterPeriod(QDate(2026, 1, 1), QDate(2026, 12, 31));
    frame.ApplyFilter(QStringLiteral(" \"id\" > ?"), {800000}, {});
    QString error;
    if (!engine.LoadFromFile(engine.ReportFolder(QStringLiteral("orders")) + QStringLiteral("Список заказов.fr3"),
                             &error)) {
        std::fprintf(stderr, "report: %s\n", qPrintable(error));
        return false;
    }
    ResetPeak();
    const double before = MemoryMb("VmRSS:");
    double peak = 0;
    double ms[3] = {};
    double beforeLast = 0;
    double open = 0;
    int pages = 0;
    for (double& t : ms) {
        beforeLast = MemoryMb("VmRSS:");
        QDialog* preview = nullptr;
        t = Timed(frame, [&] {
            preview = engine.OpenPreview(nullptr, false);
            if (preview)
                preview->show();
        });
        if (!preview)
            return false;
        QApplication::processEvents();
        pages = static_cast<TReportPreview*>(preview)->PageCount();
        open = std::max(open, MemoryMb("VmRSS:"));
        delete preview;
        QApplication::processEvents();
        peak = std::max(peak, MemoryMb("VmHWM:"));
    }
    const double after = MemoryMb("VmRSS:");
    std::printf("%-44s %8.0f ms  %.0f / %.0f / %.0f ms, %d pages; rss before %.1f MB, peak %.1f MB, "
                "open %.1f MB, before the third %.1f MB, after it %.1f MB (%+.1f%%)\n",
                "three previews of 200 000 rows", ms[0] + ms[1] + ms[2], ms[0], ms[1], ms[2], pages, before, peak, open,
                beforeLast, after, 100.0 * (after - beforeLast) / beforeLast);
    std::fflush(stdout);
    return true;
}

// Takes the count from the totals row, so it covers the whole period whatever the bucket size.
void PrintStatistics(const char* what, double ms, const TFrameStatistics& frame)
{
    std::printf("%-44s %8.0f ms  orders %7d  rss %6.1f MB\n", what, ms,
                frame.Buckets().total.value(QStringLiteral("Published")).toInt(), MemoryMb("VmRSS:"));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --previews: only the report previews (the longest and largest step).
    const bool previewsOnly = app.arguments().contains(QStringLiteral("--previews"));
    int olderMillions = 0;
    if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--older-millions")); at >= 0) {
        bool ok = false;
        olderMillions = at + 1 < app.arguments().size() ? app.arguments().at(at + 1).toInt(&ok) : 0;
        if (!ok || olderMillions < 0 || olderMillions > 100) {
            std::fprintf(stderr, "--older-millions takes a whole number from 0 to 100\n");
            return 2;
        }
    }
    if (!TestDbAvailable()) {
        std::fprintf(stderr, "no test cluster: run eval \"$(scripts/dev-pg start bench)\" first\n");
        return 2;
    }
    TestDatabase db;
    db.LoadDemo();
    QElapsedTimer fill;
    fill.start();
    db.Exec(kFill);
    db.Exec("VACUUM ANALYZE \"velto_orders\"");
    std::printf("filled 1 000 000 orders (%s active) in %.1f s\n",
                db.Scalar("SELECT count(*) FROM velto_orders WHERE \"StatusId\" < 100").c_str(),
                fill.elapsed() / 1000.0);
    fill.restart();
    if (!previewsOnly)
        db.Exec(kHistory);
    if (olderMillions > 0) {
        fill.restart();
        db.Exec(kSaveIndexes);
        for (int chunk = 1; chunk <= olderMillions; ++chunk) {
            db.Exec("SELECT set_config('velto.chunk', '" + std::to_string(chunk) + "', false)");
            db.Exec(kOlderChunk);
        }
        db.Exec(kRestoreIndexes);
        db.Exec("VACUUM ANALYZE \"velto_orders\"");
        std::printf("filled %d million older orders in %.1f s\n", olderMillions, fill.elapsed() / 1000.0);
    }
    db.Exec("VACUUM ANALYZE \"velto_orders_log\"");
    std::printf("filled %s history rows in %.1f s\n", db.Scalar("SELECT count(*) FROM velto_orders_log").c_str(),
                fill.elapsed() / 1000.0);

    TDM dm;
    const PgParams& p = db.params();
    TDataLink link;
    link.host = QString::fromStdString(p.host);
    link.port = QString::fromStdString(p.port);
    link.database = QString::fromStdString(p.dbname);
    dm.SetDataLink(link);
    dm.UserName = QString::fromStdString(p.user);
    dm.Password = QString::fromStdString(p.password);
    QString error;
    if (!dm.Connect(&error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }
    dm.RefreshLookups();
    dm.frReport().ReportRoot = QStringLiteral(VELTO_SOURCE_DIR "/reports");
    std::printf("console connected: rss %.1f MB\n", MemoryMb("VmRSS:"));

    TFrameVeltoOrders frame;
    frame.resize(1280, 800);
    frame.show();
    QApplication::processEvents();
    Print("open the section (all active)", Timed(frame, [&] { frame.InitialLoad(); }), frame);
    if (!previewsOnly)
        BrowseOrders(frame);

    if (!PreviewThreeTimes(frame, dm.frReport()))
        return 1;
    if (previewsOnly)
        return 0;

    // The statistics section over the last month of the orders (they end
    // on 2026-10-17), a week and a day.
    {
        TFrameStatistics stats;
        stats.resize(1280, 800);
        stats.show();
        QApplication::processEvents();
        const QDate last(2026, 10, 16);
        const struct {
            int days;
            const char* what;
        } periods[] = {{30, "statistics: 30 days (per day)"},
                       {7, "statistics: 7 days (per day)"},
                       {1, "statistics: 1 day (per hour)"},
                       {30, "statistics: 30 days again"}};
        for (const auto& p : periods) {
            stats.SetDates(last.addDays(1 - p.days), last);
            PrintStatistics(p.what, Timed(stats, [&] { stats.Show(); }), stats);
        }
        stats.SetDates(last.addDays(-29), last);
        stats.Show();
        PrintStatistics("statistics: rank by commission (30 days)",
                        Timed(stats, [&] { stats.RankBy(TRankBy::Earned); }), stats);
    }
    std::printf("peak resident memory of the run: %.1f MB\n", MemoryMb("VmHWM:"));
    return 0;
}

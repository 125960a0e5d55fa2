// Pictures of the orders section on a large list, the report chooser, the
// designer with the orders template and a preview page, written into VELTO_SCREENSHOT_DIR when it is set (run under
// Xvfb with QT_QPA_PLATFORM=xcb for real window decorations).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidget>

#include "OrdersFixture.h"
#include "admin/reports/FormReports.h"
#include "admin/orders/FrameVeltoOrders.h"
#include "admin/MainForm.h"
#include "admin/reports/ReportEngine.h"

namespace {
// Handling one event often posts others, a show leading to a layout and that to a paint, so
// several passes are made before a widget is taken as finished.
void Settle()
{
    for (int i = 0; i < 30; ++i)
        QApplication::processEvents();
}

// Pending layouts are worked off first, or the picture could catch a half-built window. A failed
// save, for instance into a folder that does not exist, is reported with its path and the
// remaining pictures are still tried.
void Save(QWidget* w, const QString& dir, const char* name)
{
    Settle();
    QString path = dir + '/' + name;
    EXPECT_TRUE(w->grab().save(path)) << Std(path);
}
} // namespace

TEST_F(OrdersTest, ReportScreenshots)
{
    QString dir = qEnvironmentVariable("VELTO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "VELTO_SCREENSHOT_DIR not set";
    StoreStandardOrders();
    TempDir root;
    TReportEngine& engine = dm->frReport();
    engine.ReportRoot = Str(root.path());
    QString folder = engine.ReportFolder("orders");
    QDir().mkpath(folder);
    QString source = QStringLiteral(VELTO_SOURCE_DIR) + "/reports/orders/Список заказов.fr3";
    ASSERT_TRUE(QFile::copy(source, folder + "Список заказов.fr3"));
    // The same template under a second name gives the chooser two rows to show.
    ASSERT_TRUE(QFile::copy(source, folder + "Заказы для бухгалтерии.fr3"));

    TFrameVeltoOrders frame;
    frame.resize(1000, 600);
    frame.InitialLoad();

    // Registered before Choose, because the modal chooser holds the test until this handler
    // presses Cancel.
    OnNextModal([&](QWidget* w) {
        auto* chooser = static_cast<TFormReports*>(w);
        chooser->List()->setCurrentRow(0);
        Save(w, dir, "report-chooser.png");
        PressCancel(w);
    });
    TFormReports chooser(&frame);
    chooser.Choose(folder, "*.fr3", true);

    ASSERT_TRUE(engine.LoadFromFile(folder + "Список заказов.fr3"));
    engine.ReportName = "Список заказов.fr3";
    std::unique_ptr<QDialog> designer(engine.CreateDesigner(nullptr));
    designer->resize(1280, 800);
    // Shown with show and not exec, so control comes back at once and the picture can be taken.
    // With no parent given, the unique_ptr is the owner.
    designer->show();
    Save(designer.get(), dir, "report-designer.png");
    designer->close();

    // The pages are prepared before the preview is created on them, while the frame with the
    // loaded orders is still in scope.
    ASSERT_TRUE(engine.PrepareReport());
    std::unique_ptr<QDialog> preview(engine.CreatePreview(nullptr));
    preview->resize(900, 1000);
    preview->show();
    Save(preview.get(), dir, "report-preview.png");
    preview->close();
}

// The main window on the orders section of a busy exchange: 200 000 orders,
// 40 000 of them active, newest first, read a page at a time.
TEST_F(OrdersTest, OrdersSectionScreenshot)
{
    QString dir = qEnvironmentVariable("VELTO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "VELTO_SCREENSHOT_DIR not set";
    // Every fifth order gets one of the four active states, 200000 / 5 = 40000, and the others get
    // 100. SQL arrays count from 1: order 5 takes element 1 + 1 % 4 = 2. Every third order has no
    // acceptor and no accept time; elsewhere publisher and acceptor differ, as order 1 has 2 and
    // 3.
    db->Exec("INSERT INTO velto_orders (id, \"CityIdFrom\", \"CityIdTo\", \"StreetFrom\", \"StreetTo\", "
             "\"CarrierType\", \"Price\", \"StatusId\", \"OrderState\", \"WriteTime\", \"Publisher\", "
             "\"Acceptor\", \"PreliminaryTime\", \"AcceptTime\", \"CarDescription\") "
             "SELECT i, 1 + i % 4, 1 + (i / 4) % 4, 'Улица ' || (i % 97), 'Проспект ' || (i % 89), 1 + i % 3, "
             "150 + (i * 37) % 900, CASE WHEN i % 5 = 0 THEN (ARRAY[1, 2, 10, 11])[1 + (i / 5) % 4] ELSE 100 END, 0, "
             "timestamp '2026-12-01' + make_interval(secs => i * 12), 1 + i % 3, "
             "CASE WHEN i % 3 = 0 THEN -1 ELSE 1 + (i + 1) % 3 END, timestamp '1970-01-01', "
             "CASE WHEN i % 3 = 0 THEN NULL ELSE timestamp '2026-12-01' + make_interval(secs => i * 12 + 90) END, "
             "'белый седан' FROM generate_series(1, 200000) AS i");
    // Gives the query planner statistics that match the rows just inserted.
    db->Exec("ANALYZE velto_orders");
    TMainForm form;
    form.resize(1200, 700);
    form.show();
    form.Action(TSection::Orders)->trigger();
    auto* orders = qobject_cast<TFrameVeltoOrders*>(form.Frame());
    ASSERT_NE(orders, nullptr);
    // The total covers all active orders, not just the page read so far.
    EXPECT_EQ(orders->StatusText(), "Всего: 40000");
    Save(&form, dir, "admin-orders.png");
}

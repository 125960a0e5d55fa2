// End to end: the live connections a running exchange server records on an
// accept are what the console's connections section lists.
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include "AdminFixture.h"
#include "ExchangeServer.h"
#include "admin/server/FrameVeltoConnected.h"
#include "admin/MainForm.h"

TEST(ConsoleConnections, ListAfterAServerAccept)
{
    REQUIRE_TEST_DB();
    ExchangeServer ex;
    ex.Start();
    TFakePrompter prompter;
    SetPrompter(&prompter);
    TDM dm;
    QString error;
    ASSERT_TRUE(ConnectConsole(dm, ex.db().params(), &error)) << Std(error);
    dm.RefreshLookups();

    auto taxi2 = ex.Login("taxi2", "demo2");
    ASSERT_TRUE(taxi2);
    // The next accept rewrites the table: the logged-in client and the new connection.
    auto fresh = ex.Connect();
    ASSERT_TRUE(fresh);

    TMainForm form;
    form.show(); // the console opens on the connections section
    ASSERT_EQ(form.CurrentSection(), TSection::Connected);
    auto* frame = qobject_cast<TFrameVeltoConnected*>(form.Frame());
    ASSERT_NE(frame, nullptr);
    QElapsedTimer clock;
    clock.start();
    while (frame->RowCount() < 2 && clock.elapsed() < 5000) {
        QThread::msleep(50);
        frame->actRefresh->trigger();
    }
    ASSERT_EQ(frame->RowCount(), 2);
    ASSERT_TRUE(frame->SetCurrentKey(2));
    EXPECT_EQ(frame->CurrentValue("OrgShortName").toString(), "Такси-2");
    EXPECT_EQ(frame->CurrentValue("FromAddr").toString(), "127.0.0.1");
    EXPECT_TRUE(frame->CurrentValue("ConnectTime").toDateTime().isValid());
    EXPECT_EQ(frame->Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Название");
    EXPECT_TRUE(frame->SetCurrentKey(-1)) << "the connection not yet logged in";
    EXPECT_TRUE(prompter.messages.isEmpty()) << Std(prompter.Texts().join("; "));
    SetPrompter(nullptr);
}

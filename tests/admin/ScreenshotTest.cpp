// Writes a picture of the main window with the cities section open when
// VELTO_SCREENSHOT names the file (run under Xvfb for real window decorations).
#include <QApplication>
#include <QFileInfo>

#include "AdminFixture.h"
#include "admin/MainForm.h"
#include "admin/base/ListFrame.h"

TEST_F(AdminTest, MainWindowWithCities)
{
    QString path = qEnvironmentVariable("VELTO_SCREENSHOT");
    TMainForm form;
    form.resize(1100, 640);
    form.show();
    form.Action(TSection::Cities)->trigger();
    ASSERT_EQ(form.Frame()->RowCount(), 4);
    form.Frame()->SetCurrentKey(2);
    if (path.isEmpty())
        return;
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    ASSERT_TRUE(form.grab().save(path)) << Std(path);
    EXPECT_TRUE(QFileInfo(path).size() > 0);
}

// Start-up: data-link file, login dialog, connection, first section.
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLineEdit>
#include <QPointer>
#include <sys/stat.h>

#include "AdminFixture.h"
#include "TestEnv.h"
#include "admin/Console.h"
#include "admin/base/DataLink.h"
#include "admin/base/FormLogin.h"
#include "admin/base/ListFrame.h"
#include "admin/MainForm.h"
#include "admin/QtTranslations.h"

namespace {
// Starts the console on a fresh data module with the given .udl.
struct TStart {
    // Stands before form because members are destroyed in reverse order: the window goes first,
    // while the data module it was started on still exists.
    TDM dm;
    // Begins at -1, so the checks for 0 pass just when StartConsole has written the code itself.
    int exitCode = -1;
    int logins = 0;
    std::unique_ptr<TMainForm> form;
};

// Writes host, port and database but no user or password; those reach the console through the
// login dialog. Comma lists in p.host and p.port go into the file unchanged, and the leading #
// line makes the reader pass over a comment too.
QString WriteUdl(const TempDir& dir, const PgParams& p)
{
    QString path = Str(dir.file("VeltoAdmin.udl"));
    WriteWholeFile(Std(path), "# test database\nhost=" + p.host + "\nport=" + p.port + "\ndatabase=" + p.dbname + "\n");
    return path;
}

// Answers the login dialog with these credentials (or "Выход" when user is null).
void AnswerLogin(TStart& s, const QString& user, const QString& password)
{
    // Must be armed before StartConsole, which runs the dialog modally and returns after it has
    // closed. User and password are captured by copy because this function has returned by then; s
    // is captured by reference and has to outlive the dialog.
    OnNextModal([&s, user, password](QWidget* w) {
        ++s.logins;
        auto* login = qobject_cast<TFormLogin*>(w);
        // A fatal assertion here leaves just the handler; the test that armed it runs on.
        ASSERT_NE(login, nullptr);
        // Null and empty differ: QString() leaves through Exit, while "" would be typed in as a
        // user name.
        if (user.isNull()) {
            Child<QPushButton>(w, "Exit")->click();
            return;
        }
        Child<QLineEdit>(w, "UserName")->setText(user);
        Child<QLineEdit>(w, "Password")->setText(password);
        Child<QPushButton>(w, "Login")->click();
    });
}
} // namespace

TEST_F(AdminTest, MissingDataLinkFileEndsWithItsFullPath)
{
    TempDir dir;
    TStart s;
    bool loginShown = false;
    // Watches for a dialog that must not come. It rejects whatever modal dialog it meets, so an
    // unexpected login fails the check below instead of blocking the run.
    OnNextModal([&loginShown](QWidget* w) {
        loginShown = qobject_cast<TFormLogin*>(w) != nullptr;
        static_cast<QDialog*>(w)->reject();
    });
    s.form = StartConsole(s.dm, Str(dir.file("VeltoAdmin.udl")), &s.exitCode);
    // Copied before the spare dialog opens, because the watcher assigns loginShown again for that
    // one.
    bool shownDuringStart = loginShown;
    QDialog spare; // takes the unused watcher
    spare.exec();
    EXPECT_FALSE(shownDuringStart);
    EXPECT_EQ(s.form, nullptr);
    EXPECT_NE(s.exitCode, 0);
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(Std(prompter.messages[0].text), "Ошибка! Не найден файл: " + dir.file("VeltoAdmin.udl"));
}

// Which data-link file wins: beside the executable, then the operator's own, then the system's.
TEST(DataLinkPath, BesideTheExecutableThenUserThenSystem)
{
    // The flags say in which of the three folders the file exists. With none present the path
    // beside the executable is still returned, so the message about a missing file has a full path
    // to name.
    struct Case {
        bool beside, user, system;
        const char* chosen;
    } cases[] = {
        {true, true, true, "bin"},    {false, true, true, "user"}, {false, false, true, "etc"},
        {false, false, false, "bin"}, {true, false, true, "bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        TempDir dir;
        // The three folders are made in every case; just the file inside them varies.
        for (const char* sub : {"bin", "user", "etc"})
            ::mkdir(dir.file(sub).c_str(), 0755);
        // Same order as subs below, since one index reads both arrays.
        const bool present[] = {c.beside, c.user, c.system};
        const char* subs[] = {"bin", "user", "etc"};
        for (int i = 0; i < 3; ++i)
            if (present[i])
                WriteWholeFile(dir.file(std::string(subs[i]) + "/VeltoAdmin.udl"), "host=127.0.0.1\n");
        QString path = DataLinkPath(Str(dir.file("bin")), Str(dir.file("user")), Str(dir.file("etc")));
        EXPECT_EQ(Std(path), dir.file(std::string(c.chosen) + "/VeltoAdmin.udl"));
    }
    // A folder of that name is not a file.
    TempDir dir;
    ::mkdir(dir.file("user").c_str(), 0755);
    ::mkdir(dir.file("user/VeltoAdmin.udl").c_str(), 0755);
    // The bin folder was not created this time: the fallback path is built without asking whether
    // its folder exists.
    EXPECT_EQ(Std(DataLinkPath(Str(dir.file("bin")), Str(dir.file("user")), Str(dir.file("etc")))),
              dir.file("bin/VeltoAdmin.udl"));
}

TEST_F(AdminTest, LoginDialogOpensWithPostgresAndRefusesEmptyUser)
{
    TStart s;
    bool checked = false;
    // The checks sit in the handler because ShowLogin blocks until the dialog closes. Capturing by
    // reference is fine here, as the call is made from this same scope.
    OnNextModal([&](QWidget* w) {
        auto* user = Child<QLineEdit>(w, "UserName");
        auto* password = Child<QLineEdit>(w, "Password");
        EXPECT_EQ(Std(user->text()), "postgres");
        EXPECT_EQ(Std(password->text()), "");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(Std(w->windowTitle()), "Tamrix");
        user->clear();
        // click() runs the button's slots before it returns, so the refusal and its message can be
        // checked on the next lines.
        Child<QPushButton>(w, "Login")->click();
        EXPECT_TRUE(w->isVisible()) << "an empty user name must keep the dialog open";
        ASSERT_EQ(prompter.messages.size(), 1);
        EXPECT_EQ(Std(prompter.messages[0].title), "Tamrix");
        EXPECT_EQ(Std(prompter.messages[0].text), "Не введено имя пользователя! ");
        // An empty password is accepted.
        user->setText("operator");
        Child<QPushButton>(w, "Login")->click();
        // Set last, so an assertion that leaves the handler early also fails the check of this
        // flag after ShowLogin.
        checked = true;
    });
    EXPECT_TRUE(s.dm.ShowLogin());
    EXPECT_TRUE(checked);
    EXPECT_EQ(Std(s.dm.UserName), "operator");
    EXPECT_EQ(Std(s.dm.Password), "");
}

TEST_F(AdminTest, StartOpensOnConnectionsAfterLogin)
{
    TempDir dir;
    TStart s;
    AnswerLogin(s, Str(db->params().user), Str(db->params().password));
    s.form = StartConsole(s.dm, WriteUdl(dir, db->params()), &s.exitCode);
    ASSERT_NE(s.form, nullptr);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.logins, 1);
    EXPECT_TRUE(prompter.messages.isEmpty());
    // Fixed counts of the test data. The 4 cities are expected again by the frame's RowCount below
    // and by the start with a listed host, so a change to that data touches them too.
    EXPECT_EQ(s.dm.QVeltoCities().size(), 4);
    EXPECT_EQ(s.dm.QVeltoCarTypes().size(), 3);
    EXPECT_EQ(s.dm.QVeltoClients().size(), 3);
    EXPECT_EQ(s.dm.QServerProp().size(), 1);
    s.form->show();
    EXPECT_EQ(s.form->CurrentSection(), TSection::Connected);
    EXPECT_TRUE(s.form->Action(TSection::Connected)->isChecked());

    // Another section replaces the frame: the old one is destroyed, only its action is checked.
    QPointer<TListFrame> first = s.form->Frame();
    s.form->Action(TSection::Cities)->trigger();
    // QPointer turns null when its object is destroyed. Checked right after trigger(), this needs
    // the old frame deleted during the switch, not left to a later pass of the event loop.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(s.form->Frame()->RowCount(), 4);
    EXPECT_TRUE(s.form->Action(TSection::Cities)->isChecked());
    EXPECT_FALSE(s.form->Action(TSection::Connected)->isChecked());
    // Sorts the cities, then goes through Regions and back so that the cities frame is built anew;
    // a sort order kept outside the frame would show up in the last check.
    s.form->Frame()->ClickTitle(1);
    s.form->Action(TSection::Regions)->trigger();
    s.form->Action(TSection::Cities)->trigger();
    EXPECT_EQ(s.form->Frame()->SortState(), TListFrame::SortNone) << "a new frame starts unsorted";
}

// host and port may list a primary and its standbys, as the server's DBAddr and DBPort.
TEST(DataLink, HostAndPortListsMatchOrAreRefused)
{
    struct Case {
        const char* text;
        int rc;
        const char* host;
        const char* port;
    } cases[] = {
        {"host=db1\nport=5433\n", 0, "db1", "5433"},
        {"host=db1,db2\nport=5432,5433\n", 0, "db1,db2", "5432,5433"},
        {"host=db1,db2,db3\nport=5432\n", 0, "db1,db2,db3", "5432"},
        {"host=db1,db2\n", 0, "db1,db2", "5432"},
        {"host=db1,db2\nport=5432,5433,5434\n", -2, "", ""},
        {"host=db1,db2,db3\nport=5432,5433\n", -2, "", ""},
        {"host=db1,,db2\n", -2, "", ""},
        {"host=db1, db2\n", -2, "", ""},
        {"host=a,b,c,d,e,f,g,h,i\n", -2, "", ""},
        {"port=5432,\n", -2, "", ""},
        {"port=5432,0\n", -2, "", ""},
        {"port=5432,+5433\n", -2, "", ""},
        {"port=5432;host=x\n", -2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        WriteWholeFile(dir.file("VeltoAdmin.udl"), c.text);
        // Fresh for each case, so a port or host read from the previous text cannot pass for a
        // default.
        TDataLink link;
        EXPECT_EQ(ReadDataLink(Str(dir.file("VeltoAdmin.udl")), link), c.rc);
        // After a refusal the fields of link are not compared; the empty strings in those rows
        // just fill the table.
        if (c.rc == 0) {
            EXPECT_EQ(Std(link.host), c.host);
            EXPECT_EQ(Std(link.port), c.port);
        }
    }
}

// reportrows: the rows above which a report asks first; a whole number, 0 never asks.
TEST(DataLink, ReportRowsIsAWholeNumberWithItsDefault)
{
    // A missing key gives 50000, but a key with nothing after the equals sign is an error. 5e4 is
    // refused too, although as a floating-point number it would be the default value.
    const struct {
        const char* text;
        int rc;
        qint64 rows;
    } cases[] = {{"host=db1\n", 0, 50000},   {"reportrows=200000\n", 0, 200000}, {"reportrows=0\n", 0, 0},
                 {"reportrows=-5\n", -2, 0}, {"reportrows=5e4\n", -2, 0},        {"reportrows=\n", -2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        WriteWholeFile(dir.file("VeltoAdmin.udl"), c.text);
        TDataLink link;
        EXPECT_EQ(ReadDataLink(Str(dir.file("VeltoAdmin.udl")), link), c.rc);
        if (c.rc == 0)
            EXPECT_EQ(link.reportRows, c.rows);
    }
}

// A listed host nobody listens on before the real one: the console connects to the second.
TEST_F(AdminTest, StartWithAListedHostThatIsDownTakesTheNextOne)
{
    TempDir dir;
    TStart s;
    PgParams p = db->params();
    // Changes a copy: the login below still uses the fixture's own parameters. Both lists get one
    // entry in front, so they keep equal lengths as the data-link file requires.
    p.host = "127.0.0.1," + p.host;
    p.port = std::to_string(FreeLocalPort()) + "," + p.port;
    AnswerLogin(s, Str(db->params().user), Str(db->params().password));
    s.form = StartConsole(s.dm, WriteUdl(dir, p), &s.exitCode);
    ASSERT_NE(s.form, nullptr);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_TRUE(prompter.messages.isEmpty());
    EXPECT_EQ(s.dm.QVeltoCities().size(), 4);
    s.dm.Disconnect();
    // PGPORT belongs to the whole process and is libpq's default port; left set, it would reach
    // tests that run later.
    qunsetenv("PGPORT");
}

TEST_F(AdminTest, FailedConnectionShowsOneMessageAndEnds)
{
    TempDir dir;
    TStart s;
    // Relies on a server that checks passwords for this user; under trust authentication the login
    // would succeed.
    AnswerLogin(s, Str(db->params().user), "wrong password");
    s.form = StartConsole(s.dm, WriteUdl(dir, db->params()), &s.exitCode);
    EXPECT_EQ(s.form, nullptr);
    EXPECT_NE(s.exitCode, 0);
    EXPECT_EQ(s.logins, 1) << "there is no second attempt";
    ASSERT_EQ(prompter.messages.size(), 1);
    QString text = prompter.messages[0].text;
    // Just the fixed first line is compared. The rest comes from the failed connection and can
    // vary, so the length check below merely asks that something follows.
    EXPECT_TRUE(text.startsWith("Ошибка: Невозможно войти в систему.\r\n")) << Std(text);
    EXPECT_GT(text.size(), QString("Ошибка: Невозможно войти в систему.\r\n").size()) << "the error text follows";
}

TEST_F(AdminTest, LoginCancelledEndsQuietly)
{
    TempDir dir;
    TStart s;
    // The data-link file is valid, so the start gets as far as the dialog. Leaving it there is a
    // normal end with code 0, unlike the failed connection above.
    AnswerLogin(s, QString(), QString());
    s.form = StartConsole(s.dm, WriteUdl(dir, db->params()), &s.exitCode);
    EXPECT_EQ(s.form, nullptr);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_TRUE(prompter.messages.isEmpty());
}

// Qt's standard buttons follow the desktop's language; a language Qt has no
// texts for keeps them English.
TEST(QtTranslations, StandardButtonsSpeakTheDesktopsLanguage)
{
    struct TCase {
        const char* locale;
        bool loaded;
        const char* cancel;
    };
    // The rows share one application, so each install has to replace the texts of the row before:
    // en_US comes after uk_UA and must read Cancel, not Скасувати.
    const TCase cases[] = {
        {"ru_RU", true, "Отмена"}, {"uk_UA", true, "Скасувати"}, {"en_US", true, "Cancel"}, {"C", false, "Cancel"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(InstallQtTranslations(QLocale(QString::fromLatin1(c.locale))) > 0, c.loaded);
        // Built after the install call, because the button takes its text when it is created.
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        EXPECT_EQ(Std(box.button(QDialogButtonBox::Cancel)->text()), c.cancel);
    }
}

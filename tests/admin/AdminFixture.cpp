/*
 * Drives modal dialogs from a timer and gives each test a database with a connected data module. A
 * modal dialog holds up the code that opens it, so OnNextModal has to be called before the action
 * that opens one; its callback can then use PressOk or PressCancel.
 */
#include "AdminFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

void OnNextModal(std::function<void(QWidget*)> fn)
{
    // A dialog already open does not count as the next one. QPointer turns null if that dialog is
    // destroyed, so a new one at the same address is still recognised.
    QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, before, fn] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w != before.data() && w->isVisible()) {
            // Stopped before fn runs, because fn may start an event loop in which the timer would
            // fire again. The timer is inside its own signal, hence deleteLater.
            timer->stop();
            timer->deleteLater();
            delete clock;
            fn(w);
        } else if (clock->elapsed() > 15000) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            ADD_FAILURE() << "no modal dialog appeared";
        }
    });
    timer->start();
}

namespace {
void Press(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        // findChildren also returns boxes of nested widgets; only the dialog's own count.
        if (box->parentWidget() != dialog)
            continue;
        if (QPushButton* b = box->button(which)) {
            b->click();
            return;
        }
    }
    ADD_FAILURE() << "dialog has no such button";
}
} // namespace

void PressOk(QWidget* dialog) { Press(dialog, QDialogButtonBox::Ok); }
void PressCancel(QWidget* dialog) { Press(dialog, QDialogButtonBox::Cancel); }

QString Str(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.toStdString(); }

bool ConnectConsole(TDM& dm, const PgParams& p, QString* error)
{
    TDataLink link;
    link.host = Str(p.host);
    link.port = QString::fromStdString(p.port);
    link.database = Str(p.dbname);
    dm.SetDataLink(link);
    dm.UserName = Str(p.user);
    dm.Password = Str(p.password);
    return dm.Connect(error);
}

void AdminTest::SetUp()
{
    // The skip leaves db and dm null. TearDown still runs then, and resetting a null pointer does
    // nothing.
    if (!TestDbAvailable())
        GTEST_SKIP() << "no test PostgreSQL (run scripts/test or scripts/dev-pg)";
    db = std::make_unique<TestDatabase>();
    if (WithDemo())
        db->LoadDemo();
    SetPrompter(&prompter);
    dm = std::make_unique<TDM>();
    QString error;
    ASSERT_TRUE(ConnectConsole(*dm, db->params(), &error)) << Std(error);
    dm->RefreshLookups();
}

void AdminTest::TearDown()
{
    // The module goes before the database it is connected to.
    dm.reset();
    SetPrompter(nullptr);
    db.reset();
}

void AdminTest::AddOrder(int id, int publisher, int acceptor, int cityFrom, int cityTo, int carType)
{
    db->Query(
        "INSERT INTO \"velto_orders\" (\"id\", \"Publisher\", \"Acceptor\", \"CityIdFrom\", \"CityIdTo\", "
        "\"CarrierType\", \"StatusId\", \"OrderState\", \"WriteTime\") VALUES ($1, $2, $3, $4, $5, $6, 1, 0, now())",
        {std::to_string(id), std::to_string(publisher), std::to_string(acceptor), std::to_string(cityFrom),
         std::to_string(cityTo), std::to_string(carType)});
}

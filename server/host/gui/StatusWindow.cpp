#include "host/gui/StatusWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <algorithm>
#include <QTimer>

#include "host/base/ProcessInfo.h"
#include "host/gui/SettingsDialog.h"
#include "host/gui/StatusPictures.h"

namespace {
const QColor kConnected(0, 255, 0);
const QColor kDisconnected(255, 0, 0);
const QRect kStatusBox(300, 60, 100, 20);
const QPoint kTimeAt(220, 20);
const QPoint kSqlAt(220, 60);
const QPoint kConnectionsAt(220, 100);
const int kProblemTop = 140;

// Text with its top left at the point, on white.
void TextOnWhite(QPainter& p, QPoint at, const QString& text)
{
    const QFontMetrics fm(p.font());
    p.fillRect(QRect(at, QSize(fm.horizontalAdvance(text), fm.height())), Qt::white);
    // drawText takes the baseline, so the ascent is added to keep the top left of the text at the
    // point.
    p.drawText(at.x(), at.y() + fm.ascent(), text);
}
} // namespace

class TStatusWindow::TCanvas : public QWidget {
public:
    explicit TCanvas(TStatusWindow* owner) : QWidget(owner), owner_(owner)
    {
        setFixedSize(kWidth, kHeight);
        // Qt no longer clears the canvas before a paint, so paintEvent has to cover the whole area
        // itself; that is why a null background is replaced by a plain fill.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (owner_->background_.isNull())
            p.fillRect(rect(), palette().window());
        else
            p.drawPixmap(0, 0, owner_->background_);
        owner_->PaintStatus(p);
        owner_->paints_.fetch_add(1);
    }

private:
    TStatusWindow* owner_;
};

TStatusWindow::TStatusWindow(TStatusSource source, QWidget* parent)
    : QMainWindow(parent), source_(std::move(source)), background_(StatusBackground()), jobs_([this] {
          if (source_.stop)
              source_.stop();
      })
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(kWindowName) + ' ' + QString::fromStdString(VersionText()));
    setWindowIcon(ServerIcon());
    // The program ends through the close question, not when a window goes away.
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Меню"));
    menu->addAction(QStringLiteral("Настройки"), this, [this] { OpenSettings(); });
    // Exit asks like the close box does.
    menu->addAction(QStringLiteral("Выход"), this, [this] { QTimer::singleShot(0, this, [this] { close(); }); });

    canvas_ = new TCanvas(this);
    setCentralWidget(canvas_);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The running time moves on by itself; nobody asks for that repaint.
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, canvas_, [this] { canvas_->update(); });
    tick->start(1000);
}

// Jobs capture this, so they are finished while source_ and the other members still exist.
TStatusWindow::~TStatusWindow() { jobs_.Finish(); }

TStatusTexts TStatusWindow::Texts() const
{
    TStatusTexts t;
    const int64_t now = source_.now ? source_.now() : 0;
    t.runningTime = RunningTimeText(now - source_.startTime);
    t.connections = "Connections:" + std::to_string(source_.connectionCount ? source_.connectionCount() : 0);
    const bool up = source_.databaseConnected && source_.databaseConnected();
    t.colour = up ? kConnected : kDisconnected;
    if (source_.exchangeProblem)
        t.problem = source_.exchangeProblem();
    return t;
}

void TStatusWindow::PaintStatus(QPainter& p) const
{
    const TStatusTexts t = Texts();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    p.setBrush(t.colour);
    // Corner ellipses of 5 by 5 pixels.
    p.drawRoundedRect(kStatusBox, 2.5, 2.5);
    p.setPen(t.colour);
    TextOnWhite(p, kSqlAt, QStringLiteral("SQL Server"));
    TextOnWhite(p, kConnectionsAt, QString::fromStdString(t.connections));
    TextOnWhite(p, kTimeAt, QString::fromStdString(t.runningTime));
    if (!t.problem.empty()) {
        // In the column of the other texts where it fits, further left when long.
        const QString text = QString::fromStdString(t.problem);
        const int x = std::max(10, std::min(220, kWidth - 10 - QFontMetrics(p.font()).horizontalAdvance(text)));
        p.setPen(kDisconnected);
        TextOnWhite(p, QPoint(x, kProblemTop), text);
    }
    p.restore();
}

void TStatusWindow::RequestRepaint()
{
    // One queued update at a time; the caller never waits for this thread.
    if (repaintPosted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the paint: a request that comes after this point queues an update of
            // its own.
            repaintPosted_.store(false);
            canvas_->update();
        },
        Qt::QueuedConnection);
}

void TStatusWindow::Quit()
{
    quit_.store(true);
    // Run does not enter the loop once quit_ is set; a quit that comes just
    // after that check arrives in the loop through this queued call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (looping_.load())
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

int TStatusWindow::Run()
{
    int code = 0;
    looping_.store(true);
    if (!quit_.load())
        code = QApplication::exec();
    looping_.store(false);
    hide();
    // No stop may run beside a start-up or restart that is still under way.
    jobs_.Finish();
    return code;
}

void TStatusWindow::StartJob(std::function<void()> job) { jobs_.Post(std::move(job)); }

void TStatusWindow::OpenSettings()
{
    TSettingsDialog dialog(source_.settings, this);
    if (dialog.exec() != TSettingsDialog::Saved || quit_.load())
        return;
    source_.settings = dialog.Edited();
    if (source_.save)
        source_.save(source_.settings);
    else
        SaveSettings(source_.settings, source_.settingsFolder);
    const ServerSettings settings = source_.settings;
    jobs_.Post([this, settings] {
        if (source_.restart)
            source_.restart(settings);
    });
}

void TStatusWindow::closeEvent(QCloseEvent* event)
{
    if (quit_.load()) {
        event->accept();
        return;
    }
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kWindowName), QStringLiteral("Close the program?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // A quit that came while the question was open ends the loop by itself, so confirmedClose is
    // not called on top of it.
    if (box.exec() != QMessageBox::Ok || quit_.load()) {
        event->ignore();
        return;
    }
    if (source_.confirmedClose)
        source_.confirmedClose();
    event->accept();
}

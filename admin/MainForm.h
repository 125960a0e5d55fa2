// The main window: the section tool bar on the left, one section at a time
// in the main panel, and the "Меню" menu.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QMap>

#include <functional>

class TListFrame;

enum class TSection { Cities, Regions, CarTypes, Connected, Clients, Orders, Updates, Statistics, PersonalData };

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Destroys the section shown, opens the chosen one and checks its action.
    void OpenSection(TSection section);
    TListFrame* Frame() const { return frame_; }
    TSection CurrentSection() const { return current_; }
    QAction* Action(TSection section) const { return actions_.value(section); }

    // Sections built by later work plug their frames in here.
    using TFactory = std::function<TListFrame*(QWidget* parent)>;
    void SetSectionFactory(TSection section, TFactory factory) { factories_[section] = std::move(factory); }

    QAction* actServerProp = nullptr;
    QAction* actReports = nullptr;
    QAction* actReportDesign = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QAction* AddSection(TSection section, const QString& name, const QString& caption, int image);

    QWidget* panel_ = nullptr;
    QVBoxLayout* panelLayout_ = nullptr;
    QLabel* caption_ = nullptr;
    TListFrame* frame_ = nullptr;
    TSection current_ = TSection::Connected;
    bool shown_ = false;
    QMap<TSection, QAction*> actions_;
    QMap<TSection, TFactory> factories_;
};

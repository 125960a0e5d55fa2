// Message boxes and yes/no questions go through one seam, so that tests can
// read the messages and answer the questions instead of a person.
#pragma once

#include <QString>

class QWidget;

class TPrompter {
public:
    enum TKind { Info, Warning, Error };
    virtual ~TPrompter() = default;
    virtual void Message(QWidget* parent, const QString& title, const QString& text, TKind kind) = 0;
    // Question icon, Yes and No; true on Yes.
    virtual bool Question(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The prompter in use: the QMessageBox one unless a test installed its own.
TPrompter& Prompter();
// Installs a replacement (not owned); nullptr restores the message boxes.
void SetPrompter(TPrompter* prompter);

// Title of the console's own confirmations.
inline const char* const kConfirmTitle = "ФАРВО";

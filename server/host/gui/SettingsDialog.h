// The settings dialog: edits a copy of the server's settings. Save and Cancel
// are its only ways out; Escape and the caption's close box do nothing.
#pragma once

#include <QDialog>
#include <QString>

#include "host/base/Settings.h"

class QCheckBox;
class QLineEdit;

class TSettingsDialog : public QDialog {
public:
    enum Result { Saved = 1, Cancelled = 2 };

    TSettingsDialog(const ServerSettings& current, QWidget* owner);
    // The settings as Save reads them from the controls.
    ServerSettings Edited() const;

    // The reading rules: digits only; anything else, or a number too large, reads 0.
    static int ReadNumber(const QString& text);
    // Text cut to the field's limit, in characters.
    static std::string ReadText(const QString& text, int limit);

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    ServerSettings base_;
    QLineEdit* dbAddr_ = nullptr;
    QLineEdit* dbPort_ = nullptr;
    QLineEdit* dbTimeout_ = nullptr;
    QLineEdit* dbName_ = nullptr;
    QLineEdit* dbLogin_ = nullptr;
    QLineEdit* dbPassword_ = nullptr;
    QLineEdit* serverPort_ = nullptr;
    QLineEdit* tlsPort_ = nullptr;
    QLineEdit* tlsCert_ = nullptr;
    QLineEdit* tlsKey_ = nullptr;
    QLineEdit* readTimeout_ = nullptr;
    QLineEdit* sndBuf_ = nullptr;
    QLineEdit* rcvBuf_ = nullptr;
    QLineEdit* metricsPort_ = nullptr;
    QLineEdit* metricsAddr_ = nullptr;
    QCheckBox* netExcept_ = nullptr;
    QCheckBox* advancedLog_ = nullptr;
    QCheckBox* keepAlive_ = nullptr;
};

// Field limits, in characters.
constexpr int kDbAddrLimit = 1023;
constexpr int kDbPortLimit = 127;
constexpr int kDbNameLimit = 127;
constexpr int kDbLoginLimit = 31;
constexpr int kDbPasswordLimit = 31;
constexpr int kTlsPathLimit = 1023;
constexpr int kMetricsAddrLimit = 45; // the longest IPv6 text

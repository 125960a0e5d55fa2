// Cities section: quick search by the beginning of the name.
#pragma once

#include <QLineEdit>

#include "admin/base/ListFrame.h"

class TFrameVeltoCities : public TListFrame {
    Q_OBJECT
public:
    explicit TFrameVeltoCities(QWidget* parent);
    QLineEdit* QuickSearch() const { return search_; }

protected:
    void AddConditions(QString& sql, QVariantList& values) const override;
    void NewRecord() override;
    void EditRecord() override;
    TBatch DeleteBatch(const QVariant& key) const override;
    void Changed() override;

private:
    QLineEdit* search_ = nullptr;
};

// The city picker: the chosen key, or 0.
int SelectCity(QWidget* parent = nullptr);

// Organisation dialog, tab "Отношения": its exchange settings towards others.
#pragma once

#include "admin/base/ListFrame.h"

class TFormAddVeltoDispRelation;

class TFrameClientRelations : public TListFrame {
    Q_OBJECT
public:
    TFrameClientRelations(QWidget* parent, int clientKey);

protected:
    void NewRecord() override;
    void EditRecord() override;
    TBatch DeleteBatch(const QVariant& key) const override;

private:
    int client_;
};

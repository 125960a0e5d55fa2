// Vehicle types section.
#pragma once

#include "admin/base/ListFrame.h"

// List section for vehicle types: TListFrame supplies the list, the overrides supply its dialogs
// and delete statements.
class TFrameVeltoCarTypes : public TListFrame {
    Q_OBJECT
public:
    explicit TFrameVeltoCarTypes(QWidget* parent);

protected:
    void NewRecord() override;
    void EditRecord() override;
    TBatch DeleteBatch(const QVariant& key) const override;
    void Changed() override;
};

// Regions section.
#pragma once

#include "admin/base/ListFrame.h"

// List section for regions: the overrides add the dialogs and delete statements to the TListFrame
// list.
class TFrameVeltoRegions : public TListFrame {
    Q_OBJECT
public:
    explicit TFrameVeltoRegions(QWidget* parent);

protected:
    void NewRecord() override;
    void EditRecord() override;
    TBatch DeleteBatch(const QVariant& key) const override;
};

// The file dropper: a dropper (see Dropper.h) that carries a file path for the application.
#pragma once

#include "Device/ZIRurivarov/Controls/Dropper.h"

namespace HY {

class LFileDropper : public LControl {
public:
    explicit LFileDropper(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // Set and read by the application; the framework never looks at it.
    void SetPath(const WideString& path) { path_ = path; }
    const WideString& GetPath() const { return path_; }

    HRESULT UpdateLayout() override { return DropperBehaviour::UpdateLayout(*this); }
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    HRESULT EndDrag() override;

private:
    WideString path_;
};

} // namespace HY

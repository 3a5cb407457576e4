// A status bar with a label that records every text it is given, as the root control of a
// window over scripted window services.
#pragma once

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY::ControlTesting {

// UI thread only, as every label.
class RecordingLabel : public LControl {
public:
    using LControl::LControl;
    HRESULT SetText(const WideString& text) override
    {
        shown.emplace_back(text.GetBuffer(), text.GetLength());
        return LControl::SetText(text);
    }
    std::vector<std::u16string> shown;
};

class StatusBarFixture {
protected:
    StatusBarFixture()
    {
        bar = RCPtr<LStatusBar>(new LStatusBar(nullptr, u"status"));
        label = RCPtr<RecordingLabel>(new RecordingLabel(RCPtr<LControl>(bar.Get()), u"label1"));
        LStringTable::EntryMap entries;
        entries[u"LABEL"].texts[LStringTable::kEnglish] = u"Ready";
        label->SetStringTable(LStringTable::Create(entries));
        bar->Initialize();
        bar->UpdateLayout();
        bar->SetCreated(true);
        root->SetRootControl(RCPtr<LControl>(bar.Get()));
    }
    ~StatusBarFixture()
    {
        root->SetRootControl(nullptr);
        bar->Dispose();
    }

    Testing::FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    RCPtr<LStatusBar> bar;
    RCPtr<RecordingLabel> label;
};

} // namespace HY::ControlTesting

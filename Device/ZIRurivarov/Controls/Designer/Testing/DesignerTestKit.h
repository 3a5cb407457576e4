// What the designer's tests share: an application over the headless window layer whose control
// factory holds a main skin and the designer skin read from the program's embedded document
// through the real JSON storage; scripted message boxes (queued answers, every box recorded);
// a scripted modal driver (a step runs when a dialog's modal loop first waits, sets values and
// presses a button); the wait cursor and status texts recorded; idle passes run by the test.
// The clock is the test's own (Platform::VirtualClockScope) where a test moves time.
// Tests that use it link DesignerSkin themselves, so that the embedded document is in the
// program.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/ApplicationBase.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Platform/Base/Utf.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY::DesignerTesting {

// The designer skin as the program carries it, read through the JSON storage; null when the
// document is missing or does not read (reason says why).
RCPtr<LAppSkin> LoadEmbeddedDesignerSkin(std::string* reason = nullptr);

// A page's skin is only read where a layout embeds it. For a test of the page alone: a copy of
// the designer skin with one top-level layout of that name wearing the page's class and skin,
// width x height, so that the page can be the root control of a window of its own.
struct PageHost {
    const char16_t* layoutName;
    const char16_t* className;
    const char16_t* skinName;
    int32_t width = 320;
    int32_t height = 480;
};
RCPtr<LAppSkin> LoadDesignerSkinHosting(const std::vector<PageHost>& pages, std::string* reason = nullptr);

class DesignerTestApp : public LApplicationBase {
public:
    using LApplicationBase::LApplicationBase;
};

class DesignerEnvironment {
public:
    // How the windows draw: into recording renderers, or with GDI+ into the pixels of the
    // headless screen (SystemScreen), text measured by GDI+ as in the program.
    enum class Drawing { Recorded, Pixels };

    // A main skin "Main" with a 400 x 300 panel "mainControl" and the designer skin; start-up
    // run and the main window made. Settings go to a folder of its own.
    explicit DesignerEnvironment(Drawing drawing = Drawing::Recorded);
    ~DesignerEnvironment();
    DesignerEnvironment(const DesignerEnvironment&) = delete;
    DesignerEnvironment& operator=(const DesignerEnvironment&) = delete;

    // Idle passes until they report no more work, at most maxPasses; answers how many ran.
    int32_t RunIdle(int32_t maxPasses = 16);

    // The next message box answers this (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7); unqueued boxes
    // answer IDOK.
    void AnswerNextMessageBox(int32_t answer) { system.QueueMessageBoxAnswer(answer); }
    const std::vector<Platform::Ui::HeadlessWindowSystem::MessageBoxCall>& MessageBoxes() const
    {
        return system.GetMessageBoxes();
    }

    // The top-level descriptor of the designer skin made into a dialog window (the small
    // dialogs' flags: owned, system menu only); null when it does not make one.
    RCPtr<LDialog> CreateDesignerDialog(const WideString& controlName);
    // The root control of a new window made for the top-level layout of that name in skin.
    RCPtr<LControl> CreateHostedPage(const RCPtr<LAppSkin>& skin, const WideString& layoutName);

    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<LControlFactory> factory;
    RCPtr<DesignerTestApp> app;
    RCPtr<LAppSkin> designerSkin;

private:
    RCPtr<LRenderer> measuring_; // with Drawing::Pixels
    std::filesystem::path settings_;
    std::string previousConfigHome_;
    bool hadConfigHome_ = false;
};

// Drives modal dialogs: each queued step runs once, for the next dialog whose modal loop waits
// for input (the headless layer's idle script), with that dialog. A modal loop that nothing
// closes ends when the headless layer runs out of work.
class ScriptedModalDriver {
public:
    using Step = std::function<void(LDialog& dialog)>;

    explicit ScriptedModalDriver(DesignerEnvironment& environment);
    ~ScriptedModalDriver();

    void Queue(Step step) { steps_.push_back(std::move(step)); }
    size_t GetPendingSteps() const { return steps_.size(); }
    int32_t GetDrivenCount() const { return driven_; }

    // Clicks the dialog's enabled button of that name (found at any depth): the click that a
    // press and release over it end in reaches its clients. False when there is none.
    static bool PressButton(LDialog& dialog, const WideString& buttonName);

private:
    bool OnIdle();

    DesignerEnvironment& environment_;
    std::deque<Step> steps_;
    RCPtr<LDialog> current_;
    int32_t driven_ = 0;
};

// Texts between the tests' UTF-8 and the framework's strings.
std::string ToUtf8(const WideString& text);
WideString FromUtf8(const std::string& text);
// Types the text into the combo box's own field and lets the field validate it, as leaving the
// field does; false when the combo box has no field.
bool TypeIntoCombo(LComboBox& box, const std::string& text);
// The click a press and release over the button end in, delivered to its clients.
void ClickButton(LButton& button);
// The descendant of that name (the deepest match of the last child first) as class T; a missing
// one, or one of another class, throws (gtest reports the test failed).
template <class T>
T& FindDescendant(const LControl& root, const WideString& name)
{
    RCPtrArray<LControl> found;
    root.FindDescendantsByName(name, found);
    T* control = found.GetCount() != 0 ? dynamic_cast<T*>(found[0].Get()) : nullptr;
    if (control == nullptr)
        throw std::runtime_error("no descendant " + Platform::Utf16ToUtf8(std::u16string_view(name.GetBuffer())) +
                                 " of the class asked for");
    return *control;
}

// The cursor services of the application recorded: every status text and cursor asked for.
class RecordingWaitCursorServices : public IWaitCursorServices {
public:
    RecordingWaitCursorServices();
    ~RecordingWaitCursorServices();

    // A window that records the cursors it is given.
    RCPtr<ICursorOwner> GetActiveOrFirstRootWindow() override;
    CursorHandle GetCursor(const WideString& name) override;
    HRESULT SetStatusText(const WideString& text, bool immediate) override;
    HRESULT RestoreStatusText(bool immediate) override;
    bool ProcessIdle(bool) override { ++idlePasses; return false; }

    // "cursor NAME" (looked up), "set cursor" / "put cursor back", "status TEXT", "restore".
    std::vector<std::u16string> log;
    int32_t idlePasses = 0;

private:
    IWaitCursorServices* previous_;
};

} // namespace HY::DesignerTesting

/*
 * Builds the headless application that designer tests run in, and the helpers that drive it. The
 * embedded designer document is parsed once and kept; each skin is read from it anew, and
 * DesignerEnvironment puts one beside a small main skin in a control factory, starts the
 * application and undoes its process-wide settings on destruction. ScriptedModalDriver hooks the
 * window system's idle script to run queued steps against modal dialogs.
 * RecordingWaitCursorServices replaces the installed cursor services while it lives and logs the
 * calls in order.
 */
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/Utf.h"

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Platform/Base/Utf.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY::DesignerTesting {

namespace {

using Json = JsonFormat::Json;

// The designer skin's embedded document, read and parsed once for the whole test program: under
// the sanitizers the parse took a third of the making of a designer window, which nearly every
// case does. Each skin is built from it as the program's load builds one from what it parsed.
const Json* EmbeddedDesignerDocument(std::string* reason)
{
    // Holds either a document or the failure text that explains its absence.
    struct Parsed {
        std::optional<Json> document;
        std::string failure;
    };
    // A function-local static is initialised once, even with several threads calling. A failure is
    // kept too: later calls do not try again but report the same reason.
    static const Parsed parsed = [] {
        Parsed result;
        std::vector<char> bytes;
        if (SkinUtils::ReadDocument(SkinFolderNames::ResourceLocation(),
                                    SkinFolderNames::FrameworkSkinName() + SkinFolderNames::AppSkinExtension(),
                                    bytes) < 0) {
            result.failure = "the designer skin is not embedded";
            return result;
        }
        try {
            result.document = JsonFormat::ParseDocument(bytes.data(), bytes.data() + bytes.size());
        } catch (const std::exception& failure) {
            result.failure = failure.what();
        }
        return result;
    }();
    if (!parsed.document && reason != nullptr)
        *reason = parsed.failure;
    // Points into the static above, so it stays valid until the program ends and the caller does
    // not own it.
    return parsed.document ? &*parsed.document : nullptr;
}

} // namespace

RCPtr<LAppSkin> LoadEmbeddedDesignerSkin(std::string* reason)
{
    const Json* root = EmbeddedDesignerDocument(reason);
    if (root == nullptr)
        return nullptr;
    try {
        JsonDescriptorReader::LoadContext context;
        JsonDescriptorReader reader(SkinFolderNames::ResourceLocation(), *root, context);
        RCPtr<LAppSkin> skin = reader.ReadAppSkinDocument(SkinFolderNames::FrameworkSkinName());
        skin->ownDocument = true;
        return skin;
    } catch (const std::exception& failure) {
        if (reason != nullptr)
            *reason = failure.what();
        return nullptr;
    }
}

// Adds the pages to the designer document before it is read, so they go through the same reader as
// the skin's own layouts. A missing document or an exception while building or reading gives null,
// with the text in reason when one is passed.
RCPtr<LAppSkin> LoadDesignerSkinHosting(const std::vector<PageHost>& pages, std::string* reason)
{
    const Json* document = EmbeddedDesignerDocument(reason);
    if (document == nullptr)
        return nullptr;
    try {
        // A copy, because the parsed document is shared: pages added to it directly would show up
        // in every skin loaded afterwards.
        Json root = *document;
        // Describes one axis: undocked at offset 0 of the parent, with the given size as an
        // absolute offset. A width of 320 gives size.absOffset 320 and relOffset 0.0, while
        // minSize and maxSize both keep absOffset 0.
        auto axis = [](int32_t size) {
            const Json none = {{"reference", "self"}, {"relOffset", 0.0}, {"absOffset", 0}};
            return Json{{"position",
                         {{"anchor", 0.0}, {"docked", false}, {"reference", "parent"}, {"relOffset", 0.0}, {"absOffset", 0}}},
                        {"size", {{"reference", "self"}, {"relOffset", 0.0}, {"absOffset", size}}},
                        {"minSize", none},
                        {"maxSize", none}};
        };
        for (const PageHost& page : pages) {
            root["subControls"].push_back(
                Json{{"name", Platform::Utf16ToUtf8(page.layoutName)},
                     {"class", Platform::Utf16ToUtf8(page.className)},
                     {"skin", Platform::Utf16ToUtf8(page.skinName)},
                     {"layout",
                      {{"clip", true}, {"zOrder", 0}, {"lOrder", 0}, {"tabStop", -1}, {"visible", true},
                       {"xPlacement", axis(page.width)}, {"yPlacement", axis(page.height)}}}});
        }
        JsonDescriptorReader::LoadContext context;
        JsonDescriptorReader reader(SkinFolderNames::ResourceLocation(), root, context);
        return reader.ReadAppSkinDocument(SkinFolderNames::FrameworkSkinName());
    } catch (const std::exception& failure) {
        if (reason != nullptr)
            *reason = failure.what();
        return nullptr;
    }
}

DesignerEnvironment::DesignerEnvironment(Drawing drawing)
{
    // mkdtemp writes the unique name over the six X characters, so it needs this writable string
    // and not a temporary.
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-designer-XXXXXX").string();
    settings_ = ::mkdtemp(pattern.data());
    // Copied before setenv changes the variable, since the pointer from getenv may not survive
    // that. The flag tells a variable that was set but empty from one that was not set, so the
    // destructor can restore either state.
    if (const char* home = std::getenv("XDG_CONFIG_HOME")) {
        hadConfigHome_ = true;
        previousConfigHome_ = home;
    }
    ::setenv("XDG_CONFIG_HOME", settings_.c_str(), 1);

    // May be null. The environment is then built with the main skin alone, and
    // CreateDesignerDialog answers null.
    designerSkin = LoadEmbeddedDesignerSkin();
    RCPtrArray<LControlDescriptor> mainControls;
    mainControls.Add(Testing::PlacedDescriptor(u"Framework.Panel", u"mainControl", 0, 0, 400, 300).Get());
    RCPtrArray<LAppSkin> skins;
    // The program's skin names Arial at 9 points; without it the windows would draw in the
    // desktop's interface font instead of the face the program shows.
    RCPtr<LFontDescriptor> mainFont = LFontDescriptor::Create();
    mainFont->family = u"Arial";
    mainFont->size = 9.0f;
    mainFont->style = 0;
    skins.Add(LAppSkin::Create(AppSkinName(u"Main"), mainFont, nullptr, mainControls));
    if (designerSkin)
        skins.Add(designerSkin);
    // The JSON store answers the image names and paths of the configured skin folder.
    factory = LControlFactory::Create(u"", nullptr, std::make_unique<JsonSkinStorageBackend>());
    factory->InstallLoadedDescriptor(LApplicationDescriptor::Create(u"Test", skins), LControlFactory::kJsonStore,
                                     LStringTable::kEnglish);
    app = RCPtr<DesignerTestApp>(new DesignerTestApp(system, factory, FillFrameworkStringTable(), u"designer-tests"));
    if (drawing == Drawing::Pixels) {
        // As the program draws with GDI+: text measured before the first window by a renderer
        // of its own.
        measuring_ = RCPtr<LRenderer>(new LGDIRenderer);
        LFrameworkApp::SetMeasurementRenderer(RCPtr<LMeasurementRenderer>(measuring_.Get()));
        LFont::SetMeasuringRendererSource([r = measuring_.Get()] { return static_cast<LMeasurementRenderer*>(r); });
        app->SetRendererMaker([](int32_t, const RectL&, WindowHandle) { return RCPtr<LRenderer>(new LGDIRenderer); });
    } else {
        app->SetRendererMaker(
            [](int32_t, const RectL&, WindowHandle) { return RCPtr<LRenderer>(new Testing::RecordingRenderer()); });
    }
    app->RunApplicationStartup();
    app->CreateMainWindow(kRendererGdiplus);
}

// Takes things down against the order they were built in: whatever refers to an object is detached
// before the object is released, and the environment variable and settings folder come last.
DesignerEnvironment::~DesignerEnvironment()
{
    system.SetIdleScript(nullptr);
    LControlEditDlg::ReleaseBranchedSkins();
    if (app) {
        // Done while the application still exists; its reference to the factory is dropped before
        // the application and the factory are released here.
        app->ReleaseFrameworkObjects();
        app->SetControlFactory(nullptr);
    }
    app = nullptr;
    // Both measuring hooks are cleared before the renderer goes, otherwise the lambda would be
    // left with a dangling pointer.
    if (measuring_) {
        LFont::SetMeasuringRendererSource(nullptr);
        LFrameworkApp::SetMeasurementRenderer(nullptr);
        measuring_ = nullptr;
    }
    designerSkin = nullptr;
    factory = nullptr;
    if (hadConfigHome_)
        ::setenv("XDG_CONFIG_HOME", previousConfigHome_.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // The overload with an error code does not throw on a file system error, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(settings_, ignored);
}

// The pass that reports no more work is counted too: answers of true, true, false give 3. Only the
// first pass gets first as true, and a maxPasses of 0 runs nothing.
int32_t DesignerEnvironment::RunIdle(int32_t maxPasses)
{
    int32_t passes = 0;
    bool first = true;
    while (passes < maxPasses) {
        ++passes;
        if (!app->ProcessIdle(first))
            break;
        first = false;
    }
    return passes;
}

RCPtr<LDialog> DesignerEnvironment::CreateDesignerDialog(const WideString& controlName)
{
    RCPtr<LRootWindow> window;
    LFrameworkApp::RootWindowFlags flags;
    flags.systemMenu = true;
    if (!designerSkin || app->CreateRootWindowForSkin(window, controlName, designerSkin, flags) < 0 || !window)
        return nullptr;
    // The cast gives null when the root control is not a dialog, so the caller sees the same
    // answer as for a window that was not made.
    return RCPtr<LDialog>(dynamic_cast<LDialog*>(window->GetRootControl().Get()));
}

RCPtr<LControl> DesignerEnvironment::CreateHostedPage(const RCPtr<LAppSkin>& skin, const WideString& layoutName)
{
    RCPtr<LRootWindow> window;
    LFrameworkApp::RootWindowFlags flags;
    if (!skin || app->CreateRootWindowForSkin(window, layoutName, skin, flags) < 0 || !window)
        return nullptr;
    return window->GetRootControl();
}

// The script captures this driver, so the destructor has to remove it from the window system, and
// the environment must outlive the driver.
ScriptedModalDriver::ScriptedModalDriver(DesignerEnvironment& environment) : environment_(environment)
{
    environment_.system.SetIdleScript([this] { return OnIdle(); });
}

ScriptedModalDriver::~ScriptedModalDriver()
{
    environment_.system.SetIdleScript(nullptr);
    current_ = nullptr;
}

// Answers true when a step ran and false when there was nothing to do. A dialog gets one step
// while it stays the waiting one, even if more steps are queued.
bool ScriptedModalDriver::OnIdle()
{
    // The dialog whose modal loop waits: the last root window running modally.
    LDialog* waiting = nullptr;
    const RCPtrArray<LRootWindow>& roots = environment_.app->GetRootWindows();
    // Goes from the newest root window to the oldest; testing i before the decrement ends the
    // unsigned count at 0 without wrapping. A modal window whose root is no LDialog is passed
    // over.
    for (uint32_t i = roots.GetCount(); i-- > 0 && waiting == nullptr;) {
        IWindowOSServices* window = roots[i] ? roots[i]->GetOSWindow() : nullptr;
        if (window != nullptr && window->IsModal())
            waiting = dynamic_cast<LDialog*>(roots[i]->GetRootControl().Get());
    }
    if (waiting != current_.Get())
        current_ = nullptr; // the dialog driven last has ended its run
    if (waiting == nullptr || waiting == current_.Get() || steps_.empty())
        return false;
    // Held while it is the one driven, so that a later dialog never shares its address.
    current_ = RCPtr<LDialog>(waiting);
    ++driven_;
    // A second reference, because the step may close the dialog, and a modal loop nested inside
    // the step can change current_.
    RCPtr<LDialog> held(waiting);
    // Taken off the queue before it runs. A step that opens another dialog re-enters this method
    // from the inner modal loop, which must find the next step at the front and not this one
    // again.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(*held);
    // What the step did reaches the loop as input does: a message, after which the modal loop
    // runs its idle passes (where a closing dialog's end is carried out).
    if (IWindowOSServices* window = held->GetRootWindow() != nullptr ? held->GetRootWindow()->GetOSWindow() : nullptr)
        environment_.system.PostMessage(window->GetHandle(), Platform::Ui::WM_NULL, 0, 0);
    return true;
}

// Looks at the first match only. A button that is disabled itself or through an ancestor is not
// clicked, and the false answer lets a test tell this from a press.
bool ScriptedModalDriver::PressButton(LDialog& dialog, const WideString& buttonName)
{
    RCPtrArray<LControl> found;
    dialog.FindDescendantsByName(buttonName, found);
    auto* button = found.GetCount() != 0 ? dynamic_cast<LButton*>(found[0].Get()) : nullptr;
    if (button == nullptr || !button->IsEnabledWithAncestors())
        return false;
    ClickButton(*button);
    return true;
}

// Does not ask whether the button is enabled; PressButton checks that first. The temporary RCPtr
// holds a reference to the button while its click handlers run.
void ClickButton(LButton& button)
{
    RCPtr<LMouseButtonParam> param;
    LMouseButtonParam::Create(param, 1, 0, 0, 0, false, 0, 0);
    RCPtr<LControl>(&button)->OnLeftClick(param);
}

std::string ToUtf8(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// The length is passed along, so the string does not end early at an embedded null character.
WideString FromUtf8(const std::string& text)
{
    const std::u16string wide = Platform::Utf8ToUtf16(text);
    return WideString(wide.c_str(), static_cast<int32_t>(wide.size()));
}

bool TypeIntoCombo(LComboBox& box, const std::string& text)
{
    RCPtr<LTextBox> field(box.GetTextBox());
    if (!field)
        return false;
    field->SetTextAndNotify(FromUtf8(text), false);
    field->Validate();
    return true;
}

namespace {

// Logs each cursor it is given. A wait cursor's round trip is SetCursor(kWait), logged as "set
// cursor" and answered with kSaved, then SetCursor(kSaved), logged as "put cursor back".
class RecordingCursorOwner : public ICursorOwner {
public:
    // Keeps a reference to the log of the services that made it, so it must not be used after they
    // are gone.
    explicit RecordingCursorOwner(std::vector<std::u16string>& log) : log_(log) {}
    CursorHandle SetCursor(CursorHandle cursor) override
    {
        log_.push_back(cursor == kWait ? u"set cursor" : u"put cursor back");
        return kSaved;
    }
    // Stand-ins for the wait cursor and the cursor it replaced.
    static inline int waitCursor = 0;
    static inline int savedCursor = 0;
    // The addresses of two separate statics serve as handles: they are distinct and not null, and
    // no real cursor is needed.
    static inline const CursorHandle kWait = &waitCursor;
    static inline const CursorHandle kSaved = &savedCursor;

private:
    std::vector<std::u16string>& log_;
};

} // namespace

// Makes a new owner on each call, but all of them write to the same log, so cursor changes and
// status texts stay in one sequence.
RCPtr<ICursorOwner> RecordingWaitCursorServices::GetActiveOrFirstRootWindow()
{
    return RCPtr<ICursorOwner>(new RecordingCursorOwner(log));
}

// The installed services are read in the initialiser, before Install replaces them. Nested
// recorders therefore have to be destroyed in reverse order for the first one to come back.
RecordingWaitCursorServices::RecordingWaitCursorServices() : previous_(IWaitCursorServices::Get())
{
    IWaitCursorServices::Install(this);
}

RecordingWaitCursorServices::~RecordingWaitCursorServices()
{
    IWaitCursorServices::Install(previous_);
}

// Answers the same handle for every name, so SetCursor logs "set cursor" for whichever cursor was
// looked up here; the name itself appears only in this entry.
CursorHandle RecordingWaitCursorServices::GetCursor(const WideString& name)
{
    log.push_back(u"cursor " + std::u16string(name.GetBuffer(), name.GetLength()));
    return RecordingCursorOwner::kWait;
}

HRESULT RecordingWaitCursorServices::SetStatusText(const WideString& text, bool)
{
    log.push_back(u"status " + std::u16string(text.GetBuffer(), text.GetLength()));
    return S_OK;
}

HRESULT RecordingWaitCursorServices::RestoreStatusText(bool)
{
    log.push_back(u"restore");
    return S_OK;
}

} // namespace HY::DesignerTesting

// What the tests of the panel's pages share: the whole main control built from the shipped skin
// by the panel's application object, on the headless desktop and the virtual clock, with a real
// device-control engine over the working device-control library (libTessarc.so, built beside
// the tests) whose units the test plugs in. The engine records every write the panel sends it;
// the library's binding counts those that reach the device. Input arrives as window messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/EngineTestValues.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/WorkingLibrary.h"
#include "Device/DeviceControl/Tessarc/DeviceAccess.h"
#include "Device/Panel/Panel/UI/Common/DriverStandardPropertiesPanel.h"
#include "Device/Panel/Panel/UI/Common/MainControl.h"
#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/Panel/Panel/UI/Tests/PanelTestSupport.h"
#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY::PagesTesting {

// The library's binding, counting the writes that reach the device.
class CountingBinding : public TessarcInterface {
public:
    CountingBinding(const char16_t* path, std::atomic<int32_t>& writes) : TessarcInterface(path), writes_(writes) {}
    int32_t SetParamValue(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor,
                          const IVariant* value) override
    {
        ++writes_;
        return TessarcInterface::SetParamValue(device, descriptor, value);
    }

private:
    std::atomic<int32_t>& writes_;
};

struct Write {
    int32_t id;
    VariantFast value;
};

// The engine over the working library (or a file that does not exist), recording the writes the
// panel hands it (UI thread) and the parameter IDs it is asked for.
class RecordingEngine : public LRootModuleEngine {
public:
    RecordingEngine(const RCPtr<LNotificationCenter>& center, std::string library)
        : LRootModuleEngine(center), library_(std::move(library))
    {
    }
    RCPtr<LDeviceCommunication> CreateDeviceCommunication() override
    {
        RCPtr<LDeviceCommunication> communication = LDeviceCommunication::Create();
        const std::u16string path(library_.begin(), library_.end());
        communication->AttachInterface(std::make_unique<CountingBinding>(path.c_str(), deviceWrites));
        return communication;
    }
    int32_t SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override
    {
        writes.push_back({descriptor.id, value});
        return LRootModuleEngine::SetParamValue(descriptor, value);
    }
    int32_t GetParamValue(const ParamDescriptor& descriptor, VariantFast& value) override
    {
        queried.push_back(descriptor.id);
        return LRootModuleEngine::GetParamValue(descriptor, value);
    }

    std::vector<Write> writes;
    std::vector<int32_t> queried;
    std::atomic<int32_t> deviceWrites{0};

private:
    std::string library_;
};

// The panel's application object with the recording engine, drawing with the recording
// renderer unless the test wants pixels.
class PagesApplication : public LApplication {
public:
    PagesApplication(Platform::Ui::WindowSystem& system, const RCPtr<LControlFactory>& factory, std::string library,
                     int32_t firstParamID, bool realRenderer)
        : LApplication(system, factory, FrameworkStrings(), u"zq5100-panel"), library_(std::move(library)),
          firstParamID_(firstParamID)
    {
        if (realRenderer)
            SetRendererMaker([&system](int32_t kind, const RectL& clientRect, WindowHandle window) {
                RCPtr<LRenderer> renderer;
                LRenderer::Create(renderer, kind, clientRect, window, &system);
                return renderer;
            });
        else
            SetRendererMaker(
                [](int32_t, const RectL&, WindowHandle) { return RCPtr<LRenderer>(new Testing::RecordingRenderer()); });
    }
    RecordingEngine& Engine() const { return static_cast<RecordingEngine&>(*GetEngine()); }

protected:
    RCPtr<LRootModuleEngine> CreateDeviceControlEngine() override
    {
        RCPtr<RecordingEngine> engine(new RecordingEngine(GetApplicationCenter(), library_));
        engine->Initialize(firstParamID_);
        return RCPtr<LRootModuleEngine>(engine.Get());
    }

private:
    static RCPtr<LStringTable> FrameworkStrings()
    {
        RCPtr<LStringTable> strings;
        LControlFactory::GetFrameworkStringTable(strings);
        return strings;
    }
    std::string library_;
    int32_t firstParamID_;
};

// How a test starts the panel: the library the engine binds, the engine's first parameter ID,
// whether the window draws pixels, and the units plugged in before the start.
struct PagesOptions {
    std::string library = EngineTesting::WorkingLibraryFile();
    int32_t firstParamID = 0;
    bool realRenderer = false;
    std::vector<std::string> units = {"P1"};
};

class PagesTest : public ::testing::Test {
protected:
    static constexpr const char* kUnit = "P1";

    PagesTest()
    {
        factory_ = Testing::LoadPanelFactory();
        LDeviceView::ResetConnectionCheck();
    }
    ~PagesTest() override
    {
        StopPanel();
        for (const std::string& serial : plugged_)
            control_->UnplugDevice(serial.c_str(), false);
    }

    using Options = PagesOptions;
    // The program's start-up with its main window shown, and the device's reports applied.
    void StartPanel(const Options& options = {})
    {
        ASSERT_NE(control_, nullptr) << "the working library is missing";
        ASSERT_TRUE(factory_);
        for (const std::string& serial : options.units) {
            control_->PlugDevice(serial.c_str(), false);
            plugged_.push_back(serial);
        }
        app_ = RCPtr<PagesApplication>(
            new PagesApplication(system_, factory_, options.library, options.firstParamID, options.realRenderer));
        LApplication::SetCurrent(RCPtr<LApplication>(app_.Get()));
        if (options.realRenderer) {
            // Text is measured as the program measures it, before the first window too.
            LRenderer::Create(measuring_, kRendererGdiplus, RectL{}, nullptr);
            LFrameworkApp::SetMeasurementRenderer(RCPtr<LMeasurementRenderer>(measuring_.Get()));
            LFont::SetMeasuringRendererSource([] {
                LFrameworkApp* current = LFrameworkApp::GetApplication();
                return current != nullptr ? current->GetMeasurementRenderer().Get() : nullptr;
            });
        }
        ASSERT_GE(app_->RunApplicationStartup(), 0);
        ASSERT_GE(app_->CreateMainWindow(1), 0);
        app_->GetMainWindow()->Show(Platform::Ui::SW_SHOW_COMMAND);
        if (options.units.empty() || options.library != EngineTesting::WorkingLibraryFile()) {
            Settle();
            return;
        }
        // The unit's values have arrived once its rates and clock sources are listed.
        ASSERT_TRUE(SettleUntil([&] {
            const LListBox* clocks = ClockCombo().GetListBox();
            return Narrow(View().GetChild(u"labelAttachedState")->GetText()) == "Hardware Connected" &&
                   RateCombo().GetListBox()->GetItemCount() == 2 && clocks != nullptr &&
                   clocks->GetItemCount() == 1 && clocks->GetItemText(0) == WideString(u"Internal");
        })) << "the unit's values never arrived";
    }
    void StopPanel()
    {
        if (!app_)
            return;
        // The engine's polling loop may be inside a scan that pauses on the clock: the clock
        // moves on while the engine stops, as time would.
        std::atomic<bool> stopped{false};
        std::thread clockDriver([&] {
            while (!stopped)
                if (Platform::Clock::WaitForSleepers(1, std::chrono::milliseconds(5)))
                    clock_.Advance(std::chrono::milliseconds(250));
        });
        if (measuring_) {
            LFont::SetMeasuringRendererSource(nullptr);
            LFrameworkApp::SetMeasurementRenderer(nullptr);
            measuring_ = nullptr;
        }
        app_->ReleaseFrameworkObjects();
        LApplication::SetCurrent(nullptr);
        app_ = nullptr;
        stopped = true;
        clockDriver.join();
    }

    // Lets the library's reports through the engine's threads and applies what they posted.
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            control_->WaitUntilDelivered();
            if (const RCPtr<LRootModuleEngine>& engine = app_->GetEngine()) {
                if (const RCPtr<LDeviceCommunication> communication = engine->GetDeviceCommunication())
                    while (communication->GetQueuedCount() != 0)
                        std::this_thread::yield();
                // A delivery in progress holds the root module's guard, which a read waits for.
                VariantFast value;
                engine->LRootModuleEngine::GetParamValue(ParamDescriptor{engine->GetFirstParamID(), VariantFast()},
                                                         value);
            }
            Pump();
        }
    }
    // Settles until the condition holds (other threads deliver in real time); false after 10 s.
    template <class Condition>
    bool SettleUntil(Condition done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            Settle();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Dispatches the window messages that are due, then the application's idle work.
    void Pump()
    {
        Platform::Ui::Message message{};
        while (system_.PeekMessage(message, true) && message.message != Platform::Ui::WM_QUIT)
            system_.DispatchMessage(message);
        app_->ProcessIdle(true);
    }
    // Moves the virtual clock in steps, settling after each: what the other threads deliver
    // within a step (the device's report of a value just written) arrives before the next one,
    // as it does in real time.
    void Advance(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(10))
    {
        for (std::chrono::milliseconds done{0}; done < total; done += step) {
            clock_.Advance(step);
            Settle();
        }
    }

    // --- the pages ------------------------------------------------------------------------------
    LRootWindow& Root() const
    {
        return static_cast<LRootWindow&>(*app_->GetMainWindow()->GetRootWindow());
    }
    LMainControl& Main() const { return dynamic_cast<LMainControl&>(*Root().GetRootControl()); }
    LDeviceView& View() const { return *Main().GetDeviceView(); }
    LDriverStandardPropertiesPanel& Properties() const
    {
        return dynamic_cast<LDriverStandardPropertiesPanel&>(*View().GetChild(u"panelDriverStandardProperties"));
    }
    LControl& SampleRatePanel() const { return *Properties().GetChild(u"panelSampleRate"); }
    LControl& BufferSizePanel() const { return *Properties().GetChild(u"panelBufferSize"); }
    LComboBox& RateCombo() const { return dynamic_cast<LComboBox&>(*SampleRatePanel().GetChild(u"comboBoxSampleRate")); }
    LComboBox& BufferCombo() const { return dynamic_cast<LComboBox&>(*BufferSizePanel().GetChild(u"comboBoxBuffer")); }
    LComboBox& ClockCombo() const { return dynamic_cast<LComboBox&>(*Properties().GetChild(u"comboBoxClockSource")); }
    RecordingEngine& Engine() const { return app_->Engine(); }
    int32_t First() const { return Main().IRootModule::GetFirstParamID(); }

    // A value as the engine reports it from the device.
    void Report(int32_t id, const VariantFast& value)
    {
        ParamValueList values;
        values.SetCount(1);
        values.GetAt(0).id = id;
        values.GetAt(0).value = value;
        Engine().PostParamModuleStateChange(values);
        Pump();
    }

    // --- input ----------------------------------------------------------------------------------
    PointL CentreOf(const LControl& control) const
    {
        const PointD at = control.GetRootPosition();
        return {static_cast<int32_t>(at.x + control.GetWidth() / 2), static_cast<int32_t>(at.y + control.GetHeight() / 2)};
    }
    void Mouse(uint32_t message, const PointL& at, bool down)
    {
        OSWindow& window = *app_->GetMainWindow();
        const PointL screen = window.ClientToScreen(at);
        system_.MoveCursor({screen.x, screen.y});
        system_.SetKeyDown(Platform::Ui::VK_LBUTTON, down);
        system_.PostMessage(window.GetHandle(), message, down ? Platform::Ui::MK_LBUTTON : 0,
                            Platform::Ui::MakeLParam(at.x, at.y));
        Pump();
    }
    void MoveTo(const PointL& at) { Mouse(Platform::Ui::WM_MOUSEMOVE, at, false); }
    void PressAt(const PointL& at) { Mouse(Platform::Ui::WM_LBUTTONDOWN, at, true); }
    // A press soon after the last one, near it: the desktop reports a double click.
    void DoublePressAt(const PointL& at) { Mouse(Platform::Ui::WM_LBUTTONDBLCLK, at, true); }
    void DragTo(const PointL& at) { Mouse(Platform::Ui::WM_MOUSEMOVE, at, true); }
    void ReleaseAt(const PointL& at) { Mouse(Platform::Ui::WM_LBUTTONUP, at, false); }
    void Click(const LControl& control)
    {
        const PointL at = CentreOf(control);
        MoveTo(at);
        PressAt(at);
        ReleaseAt(at);
    }
    // The row of the open combo box's list that shows the text.
    PointL RowOf(const LComboBox& combo, const WideString& text) const
    {
        const LListBox* list = combo.GetListBox();
        EXPECT_NE(list, nullptr);
        if (list == nullptr)
            return {};
        for (uint32_t k = 0; k < list->GetItemControlCount(); ++k) {
            const RCPtr<LListBoxItem> row = list->GetItemControl(k);
            const int32_t index = list->GetItemIndexOfControl(row);
            if (index >= 0 && list->GetItemText(static_cast<uint32_t>(index)) == text)
                return CentreOf(*row);
        }
        ADD_FAILURE() << "no row shows the text";
        return {};
    }
    // Presses the combo box, drags onto the row of the text and lets go there.
    void Choose(const LComboBox& combo, const WideString& text)
    {
        const PointL at = CentreOf(combo);
        MoveTo(at);
        PressAt(at);
        ASSERT_TRUE(combo.IsDropDownOpen()) << "the press opens the list";
        const PointL row = RowOf(combo, text);
        DragTo({at.x, at.y + 5});
        DragTo(row);
        ReleaseAt(row);
    }

    // Values as the engine carries them.
    static VariantFast Int(int32_t value) { return EngineTesting::Int(value); }
    static VariantFast Bool(bool value) { return EngineTesting::Bool(value); }
    static VariantFast Double(double value) { return EngineTesting::Double(value); }
    static VariantFast List(std::initializer_list<VariantFast> items) { return EngineTesting::List(items); }

    static std::string Narrow(const WideString& text)
    {
        return std::string(StringT<char, char16_t>(text).GetBuffer());
    }

    Platform::VirtualClockScope clock_;
    Platform::RegistryScope registry_;
    Testing::PanelTestFolders folders_;
    Platform::Ui::HeadlessWindowSystem system_;
    EngineTesting::WorkingLibrary library_;
    Tessarc::ITestControl* control_ = library_.Control();
    RCPtr<LControlFactory> factory_;
    RCPtr<PagesApplication> app_;
    RCPtr<LRenderer> measuring_;
    std::vector<std::string> plugged_;
};

} // namespace HY::PagesTesting

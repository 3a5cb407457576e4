// The control panel's application object (LApplication): the panel's settings files in the
// company's folder under the driver family's class identifier, the renderer it draws with (the
// "RendererType" setting, which "/renderer_gdi" sets), the panel's five control classes, the
// device-control engine, and the cursors of its own. The one instance of a run is the current
// application, through which the panel's views reach the engine.
#pragma once

#include <cstdint>
#include <span>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/ZIRurivarov/Application/ApplicationBase.h"

namespace HY {

// "{8D61740A-65A6-442B-8519-347F21027D95}": the driver family's class identifier.
inline constexpr const char16_t* kPanelFamilyClassId = u"{8D61740A-65A6-442B-8519-347F21027D95}";
// The panel's identity: its main window's class, the stem of its single-instance guard and the
// profile section of its window placement. The ASIO driver finds the panel by it.
inline constexpr const char* kPanelIdentityText = "{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel";

class LApplication : public LApplicationBase {
public:
    LApplication(Platform::Ui::WindowSystem& system, const RCPtr<LControlFactory>& factory,
                 const RCPtr<LStringTable>& frameworkStrings, const WideString& commandLine);
    ~LApplication() override;

    // The run's application, null outside its run.
    static const RCPtr<LApplication>& GetCurrent();
    static void SetCurrent(const RCPtr<LApplication>& application);

    // Options after "-" or "/", in any case, each ending at the next "-", "/" or blank:
    // "renderer_gdi" stores RendererType 1 in the shared settings. Always 0.
    HRESULT ParseCommandLine(const WideString& commandLine) override;
    // Another start's command line: one that names a skin folder other than this run's is not
    // taken (the designer would export where the user did not ask): a box names the folder this
    // run edits and says the other was not opened. S_FALSE then; else the command line is taken.
    HRESULT OnCopyData(const WideString& text) override;
    // The renderer kind (0 OpenGL, 1 GDI+, 2 Direct3D 9): "RendererType" of the shared settings,
    // read once per run; when it is missing, 1, which is then stored.
    int32_t GetRendererType();
    // Whether the user is still to be told that the renderer `kind` of the settings cannot start
    // here: true the first time for that kind, which "RendererTypeNotice" in the shared settings
    // then remembers, so that every later start draws with GDI+ without asking again. The
    // setting itself stays as the user left it.
    bool TellRendererUnavailable(int32_t kind);

    // The framework's start-up, then the panel's classes registered and the engine started.
    HRESULT RunApplicationStartup() override;
    // The panel's drag cursors from its resources; the cursors it has no picture for (splits,
    // rotation, magnifiers) are none; the rest are the system's.
    CursorHandle GetCursor(const char16_t* name) override;
    // The main control decides; a main control that is not the panel's own has no objection.
    bool CanExit() override;

    const RCPtr<LRootModuleEngine>& GetEngine() const { return engine_; }

    // The panel's control classes, registered in this order.
    struct PanelClass {
        const char16_t* name;
        ControlCreateFunction creator;
    };
    static std::span<const PanelClass> GetPanelClasses();

protected:
    // The engine on the application center, initialised; tests may supply their own or none.
    virtual RCPtr<LRootModuleEngine> CreateDeviceControlEngine();

private:
    RCPtr<LRootModuleEngine> engine_;
    int32_t rendererType_ = -1;
};

} // namespace HY

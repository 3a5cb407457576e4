// zq5100-panel: the ZQ5100 control panel. One runs per user: a second start hands its command
// line to the running panel, brings it to the front and ends. The panel reaches the device through
// the device-control library, which reaches the driver through the driver service when
// ZQ5100_DRIVER_TRANSPORT=service (Scripts/run panel starts one when none runs); without the
// service it says so at start, as it says when the library does not load.
#include <ctime>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Device/Panel/Panel/UI/PanelProgram.h"
#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Device/ZIRurivarov/Application/Version.h"
#include "Platform/Base/AddressSpace.h"
#include "Platform/Base/Utf.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Resources/Resources.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Win32/Process/CommandLine.h"

namespace {

Platform::CommandLine::ProgramDescription Description()
{
    return {"zq5100-panel", "[-DEBUG_CONSOLE[:PORT[:HOST]]] [/RENDERER_GDI] [ARGUMENT...]",
            "The ZQ5100 control panel: the device, its sample rate and buffer size, and the driver's state.\n"
            "A second start hands its command line to the running panel and brings it to the front.",
            {},
            "Windows-style options, in any case, after \"-\" or \"/\":\n"
            "  -DEBUG_CONSOLE              the trace goes to standard error\n"
            "  -DEBUG_CONSOLE:PORT[:HOST]  the trace goes as UDP datagrams to HOST (this machine) and PORT\n"
            "  /RENDERER_GDI               draw with the GDI+ renderer from now on (RendererType 1)\n"
            "environment: ZQ5100_DRIVER_TRANSPORT=service reaches the driver through the driver service (the\n"
            "panel needs it: without it the panel says so and its settings stay disabled);\n"
            "ZQ5100_WINDOW_SCOPE=NAME keeps panels of different scopes from seeing each other (tests);\n"
            "ZQ5100_PANEL_WITHHOLD=TYPE:NAME,... runs without those embedded resources (tests of the fallbacks);\n"
            "ZQ5100_PANEL_FIRST_FRAME=report|exit says \"first frame presented\" on standard output once the\n"
            "main window has shown its first frame, and with \"exit\" then ends (start-up measurements).\n"
            "exit status: 0 (also after a start-up error, which a message box tells), 1 without a display,\n"
            "2 usage error",
            0, static_cast<size_t>(-1)};
}

// The version block as the program carries it: one English translation in Unicode.
std::vector<HY::VersionString>& VersionStrings()
{
    static std::vector<HY::VersionString> strings;
    return strings;
}

void WithholdResources(const char* list)
{
    std::string_view rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos)
            Platform::Resources::SetWithheld(Platform::Utf8ToUtf16(item.substr(0, colon)),
                                             Platform::Utf8ToUtf16(item.substr(colon + 1)), true);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
}

} // namespace

// SDL's video opens a D-Bus connection whose library keeps a buffer for the life of the process;
// the leak checker of the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    Platform::FitAllocatorToAddressSpace();
    using namespace Platform::CommandLine;
    // The panel's own options are Windows words ("-DEBUG_CONSOLE", "/RENDERER_GDI"); only the
    // double-dash form goes through the shared reader, which answers --help and mistakes.
    std::vector<std::string> checked;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.rfind("--", 0) == 0 || argument == "-h")
            checked.emplace_back(argument);
    }
    const ProgramDescription program = Description();
    if (const auto answered = Answer(program, ReadCommandLine(program, checked)))
        return *answered;

    Platform::Win32::SetProcessArguments(argc, argv);
    // The panel is a 32-bit Windows program: its registry reads without a view of their own see
    // the 32-bit view, where its installer writes the family's values.
    Platform::SetRegistryDefaultView(Platform::RegistryView::Wow32);
    for (const HY::PanelSkin::VersionValue& value : HY::PanelSkin::GetVersionValues())
        VersionStrings().push_back({value.name, value.value});
    static const HY::VersionTranslation translation{0x0409, 1200, VersionStrings()};
    HY::Version::SetProgramVersionBlock({&translation, 1});
    WithholdResources(std::getenv("ZQ5100_PANEL_WITHHOLD"));

    const std::string identity = HY::kPanelIdentityText;
    const auto step = [](const char* name) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::cout << "step " << name << " " << int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec << std::endl;
    };
    const bool measuring = std::getenv("ZQ5100_PANEL_FIRST_FRAME") != nullptr;
    Platform::Ui::SdlWindowSystem system(identity);
    if (measuring)
        step("video");
    if (!system.IsAvailable()) {
        const std::string why = system.WhyUnavailable();
        std::cerr << "zq5100-panel: no display to show the panel on: " << why << "\n";
        return 1;
    }
    HY::PanelProgram panel(system, identity);
    if (const char* firstFrame = std::getenv("ZQ5100_PANEL_FIRST_FRAME"); firstFrame != nullptr) {
        const bool exit = std::string_view(firstFrame) == "exit";
        panel.onStartupStep = step;
        panel.reportUnreachableDevice = !exit;
        panel.onMainWindowShown = [exit](HY::LApplication& app) {
            std::cout << "first frame presented" << std::endl;
            if (exit)
                app.PostExitRequest();
        };
    }
    return panel.Main();
}

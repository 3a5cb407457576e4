// What the panel's tests share: settings folders of the test's own (XDG variables pointing into
// a temporary folder), the program's version block, the control factory loaded from the embedded
// skin, and an application whose exit answer the test sets and which starts no engine.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Device/Panel/Panel/UI/PanelApplication.h"
#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Application/Version.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY::Testing {

// The program's version block, as the program registers it.
inline void RegisterPanelVersionBlock()
{
    static const std::vector<VersionString> strings = [] {
        std::vector<VersionString> list;
        for (const PanelSkin::VersionValue& value : PanelSkin::GetVersionValues())
            list.push_back({value.name, value.value});
        return list;
    }();
    static const VersionTranslation translation{0x0409, 1200, strings};
    Version::SetProgramVersionBlock({&translation, 1});
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// XDG_CONFIG_HOME and XDG_CONFIG_DIRS in a temporary folder for the test's life.
class PanelTestFolders {
public:
    PanelTestFolders()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-panel-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "user").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_ / "common").c_str(), 1);
        RegisterPanelVersionBlock();
    }
    ~PanelTestFolders()
    {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    std::filesystem::path AppSettings() const { return root_ / "common" / kFolder / "AppSettings.ini"; }
    std::filesystem::path UserSettings() const { return root_ / "user" / kFolder / "UserSettings.ini"; }
    const std::filesystem::path& Root() const { return root_; }

private:
    static constexpr const char* kFolder = "Kavro DJ/{8D61740A-65A6-442B-8519-347F21027D95}";
    std::filesystem::path root_;
};

// The factory as the program makes it, loaded from the embedded resources in English.
inline RCPtr<LControlFactory> LoadPanelFactory()
{
    RCPtr<LControlFactory> factory = LControlFactory::Create(u"::", std::make_unique<XmlSkinStorageBackend>(u"ZQ5100"),
                                                             std::make_unique<JsonSkinStorageBackend>());
    if (factory->LoadSkinsAndStringTables(u"::", 0x0409) < 0)
        return nullptr;
    return factory;
}

class TestApplication : public LApplication {
public:
    TestApplication(Platform::Ui::WindowSystem& system, const RCPtr<LControlFactory>& factory,
                    const WideString& commandLine)
        : LApplication(system, factory, FrameworkStrings(), commandLine)
    {
        SetRendererMaker([](int32_t, const RectL&, WindowHandle) { return RCPtr<LRenderer>(new RecordingRenderer()); });
    }
    bool CanExit() override { return !refuseExit && LApplication::CanExit(); }
    bool refuseExit = false;
    bool startEngine = false;

protected:
    RCPtr<LRootModuleEngine> CreateDeviceControlEngine() override
    {
        return startEngine ? LApplication::CreateDeviceControlEngine() : nullptr;
    }

private:
    static RCPtr<LStringTable> FrameworkStrings()
    {
        RCPtr<LStringTable> strings;
        LControlFactory::GetFrameworkStringTable(strings);
        return strings;
    }
};

} // namespace HY::Testing

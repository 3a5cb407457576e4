// Builds a skin folder from arbitrary bytes and loads it: the input is cut at lines "--" into
// the application descriptor, the framework's skin document, a skin document that descriptors
// may refer to as "Extra", and the document every control skin stored by itself finds. The load
// must end (no control skin may recurse without end) and a failure must leave the outputs alone.
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& Folder()
{
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("zq-json-reader-fuzz-" + std::to_string(getpid()));
        fs::create_directories(path / "SharedComponents" / "Skins");
        fs::create_directories(path / "AppSkins");
        return path;
    }();
    return folder;
}

// Every class has a candidate folder, and the chooser always answers the one control-skin file.
HY::WideString ControlSkinFile(const HY::WideString&, const HY::StringArray&, const HY::StringArray&)
{
    return HY::WideString((Folder() / "Control.skn").string().c_str());
}

void Place(const fs::path& file, std::string_view content, bool present)
{
    std::error_code ignored;
    if (!present) {
        fs::remove(file, ignored);
        return;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const HY::SkinUtils::FileQueries queries{&HY::File::IsFile, [](const HY::WideString&) { return true; }};
    static const HY::SkinUtils::FileQueriesScope scope(queries);
    static const bool installed = (HY::SkinUtils::SetConfiguredPath(HY::WideString(Folder().string().c_str())),
                                   HY::SkinUtils::SetSkinFileChooser(&ControlSkinFile), true);
    (void)installed;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const fs::path files[] = {Folder() / "Application.dsc",
                              Folder() / "SharedComponents" / "Skins" / "Framework.Skinning.appskin",
                              Folder() / "AppSkins" / "Extra.appskin", Folder() / "Control.skn"};
    for (const fs::path& file : files) {
        const size_t cut = rest.find("\n--\n");
        const bool present = !rest.empty() || cut != std::string_view::npos;
        Place(file, rest.substr(0, cut), present);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 4);
    }

    HY::RCPtr<HY::LApplicationDescriptor> descriptor;
    HY::ControlSkinMap controlSkins;
    const HRESULT result = HY::ReadApplicationDescriptorJson(descriptor, controlSkins, HY::WideString(Folder().string().c_str()),
                                                             HY::WideString(u"Application.dsc"));
    if (result == S_OK && !descriptor) std::abort(); // success without a descriptor
    if (result != S_OK && (descriptor || !controlSkins.empty())) std::abort(); // a failure changed the outputs
    return 0;
}

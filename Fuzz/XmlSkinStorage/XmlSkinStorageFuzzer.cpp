// Loads a skin folder made from arbitrary bytes through the XML storage: the input is cut at a
// line "--" into the application's string-table document and the skins document (the
// framework's string table is fixed). Whatever the documents hold, the load must end without a
// fault, and a failed load must leave the descriptor alone.
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"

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
        fs::path path = fs::temp_directory_path() / ("zq-xml-skins-fuzz-" + std::to_string(getpid()));
        fs::create_directories(path);
        std::ofstream(path / "FrameworkStrings.xml")
            << "<F><StringTable ID=\"|Framework\"><String ID=\"OK\"><Locale LCID=\"9\">OK</Locale></String>"
               "</StringTable></F>";
        return path;
    }();
    return folder;
}

void Write(const fs::path& file, std::string_view content)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find("\n--\n");
    Write(Folder() / "StringTables.xml", input.substr(0, cut));
    Write(Folder() / "Skins.xml", cut == std::string_view::npos ? std::string_view() : input.substr(cut + 4));

    HY::XmlSkinStorageBackend backend(u"Fuzz");
    HY::RCPtr<HY::LApplicationDescriptor> descriptor;
    const HRESULT result = backend.LoadApplication(HY::WideString(Folder().string().c_str()), 7, descriptor);
    if (result < 0 && descriptor) std::abort();
    return 0;
}

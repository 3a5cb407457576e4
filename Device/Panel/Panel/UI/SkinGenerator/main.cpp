// zq5100-panel-skin-generator: writes the control panel's skin files into a folder (the
// repository's Device/Panel/Panel/UI/Skin when run through the panel-skin target): the JSON
// application descriptor, its atlas, the XML fallback documents, the icon and the cursors.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinArt.h"
#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinModel.h"

namespace {

// Builds the skin model once and hands that same model to the writers that need it, then adds the
// pictures, so the descriptor and the XML documents agree. WriteText opens in binary mode to keep
// line ends as built, and a failed open or write leaves the stream false. main turns the first
// failure into a message and exit code 1.
bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] is read only when it exists. Asking for help exits
    // with 0, a wrong number of arguments with 2.
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cerr << "usage: zq5100-panel-skin-generator FOLDER\n"
                     "Writes the control panel's skin (Application.dsc, the atlas, the XML fallback, icon and "
                     "cursors) into FOLDER.\n";
        return argc == 2 ? 0 : 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const SkinGenerator::Model model = SkinGenerator::BuildPanelModel();
    std::string error;
    // The chain stops at the first failure, and files written before it stay in the folder.
    const bool ok = WriteText(folder / "Application.dsc", SkinGenerator::WriteDescriptorJson(model)) &&
                    WriteText(folder / "Skins.xml", SkinGenerator::WriteSkinsXml(model)) &&
                    WriteText(folder / "StringTables.xml", SkinGenerator::WriteAppStringsXml(model)) &&
                    WriteText(folder / "FrameworkStrings.xml", SkinGenerator::WriteFrameworkStringsXml()) &&
                    SkinGenerator::WriteAtlas((folder / SkinGenerator::kAtlasFile).string(), error) &&
                    SkinGenerator::WriteIcon((folder / "ZQ5100.ico").string(), error) &&
                    SkinGenerator::WriteDropCursor((folder / "DropMove.cur").string(), false, error) &&
                    SkinGenerator::WriteDropCursor((folder / "DropCopy.cur").string(), true, error);
    if (!ok) {
        // Only the picture writers are given the error string, so after a failed text file it is
        // empty and the folder is named instead.
        std::cerr << "zq5100-panel-skin-generator: " << (error.empty() ? "cannot write into " + folder.string() : error)
                  << "\n";
        return 1;
    }
    return 0;
}

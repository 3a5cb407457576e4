// What the JSON reader, writer and skin-folder back end tests share: a temporary skin folder
// to write documents into, whole files read back, and the skin root (and control-skin file
// chooser) set for a test's lifetime.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::SkinStorageTesting {

inline WideString Wide(const std::string& text) { return WideString(text.c_str()); }
inline std::string Narrow(const WideString& text) { return NarrowString(text).GetBuffer(); }

inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A fresh folder below the system's temporary folder, removed with the object, also when a
// test has taken the write permission from it or from anything in it.
class TempFolder {
public:
    TempFolder() = default;
    ~TempFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes the file at the relative path, making the folders on the way.
    void Write(const std::string& relative, const std::string& content) const { folder_.MakeFile(relative, content); }
    WideString Path() const { return Wide(folder_.Path()); }
    const std::filesystem::path& FsPath() const { return path_; }

private:
    Platform::Testing::TempFolder folder_;
    std::filesystem::path path_{folder_.Path()};
};

// The skin root, and the chooser of control-skin files when one is given, for the object's
// lifetime.
class SkinRootScope {
public:
    explicit SkinRootScope(const std::filesystem::path& root, SkinUtils::SkinFileChooser chooser = nullptr)
        : previousRoot_(SkinUtils::SetConfiguredPath(Wide(root.string()))), setsChooser_(chooser != nullptr)
    {
        if (setsChooser_)
            previousChooser_ = SkinUtils::SetSkinFileChooser(chooser);
    }
    ~SkinRootScope()
    {
        SkinUtils::SetConfiguredPath(previousRoot_);
        if (setsChooser_)
            SkinUtils::SetSkinFileChooser(previousChooser_);
    }
    SkinRootScope(const SkinRootScope&) = delete;
    SkinRootScope& operator=(const SkinRootScope&) = delete;

private:
    WideString previousRoot_;
    bool setsChooser_;
    SkinUtils::SkinFileChooser previousChooser_ = nullptr;
};

} // namespace HY::SkinStorageTesting

// A fresh folder under the system's temporary folder for one test, removed with its contents.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/Utf.h"

namespace Platform::Testing {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq5100-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The folder in the Windows form callers use: backslashes after the Linux root.
    std::u16string WindowsPath() const
    {
        std::u16string text = Platform::Utf8ToUtf16(path_);
        for (char16_t& c : text) {
            if (c == u'/')
                c = u'\\';
        }
        return text;
    }
    std::string MakeFolder(const std::string& relative) const
    {
        const std::string full = path_ + "/" + relative;
        std::filesystem::create_directories(full);
        return full;
    }
    std::string MakeFile(const std::string& relative, const std::string& contents = "") const
    {
        const std::string full = path_ + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << contents;
        return full;
    }

private:
    std::string path_;
};

} // namespace Platform::Testing

#include "Device/Streaming/Service/ServiceLog.h"

#include <cstdio>
#include <string>

namespace DriverServiceParts {

void Log(const char* message) { std::fprintf(stderr, "zq5100-driverd: %s\n", message); }

// The file name a process was started by (its first argument without the
// folder), as printable text; its kernel name when that cannot be read. The
// first argument is read whole, however long its path: cut short, it would
// end in the name of a folder on the way.
std::string ProgramName(pid_t process)
{
    // The longest one argument can be (MAX_ARG_STRLEN).
    constexpr size_t MostArgumentBytes = 32 * 4096;
    std::string name;
    for (const char* file : {"cmdline", "comm"}) {
        const std::string path = "/proc/" + std::to_string(process) + "/" + file;
        if (FILE* stream = std::fopen(path.c_str(), "rb")) {
            std::string text;
            char chunk[4096];
            for (size_t got; text.find('\0') == std::string::npos && text.size() < MostArgumentBytes &&
                             (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
                text.append(chunk, got);
            std::fclose(stream);
            name = text.substr(0, text.find('\0'));
            while (!name.empty() && name.back() == '\n')
                name.pop_back();
            if (const size_t slash = name.rfind('/'); slash != std::string::npos)
                name.erase(0, slash + 1);
        }
        if (!name.empty())
            break;
    }
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return name.empty() ? "a program" : name;
}

} // namespace DriverServiceParts

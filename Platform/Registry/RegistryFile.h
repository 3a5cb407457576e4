// The registry's file: a line-based UTF-8 text form of the whole key tree, its reader (strict,
// with the line and the reason of the first error) and its writer. The file is shared by
// several programs and replaced whole (SharedFile.h).
//
//   ZQ5100 REGISTRY 1
//   # lines starting with '#' or ';' and empty lines are ignored
//   [Machine\Software\Velmora\Audio\Drivers]
//   @=sz:"the key's default value"
//   "DriverName"=sz:"ZQ5100"
//   "Count"=dword:00000003
//   "Big"=qword:0000000100000000
//   "Path"=expand_sz:"%ProgramFiles%\\Velmora"
//   "Names"=multi_sz:"MIDI 1","MIDI 2"
//   "Blob"=hex:00,7f,ff
//   "Other"=hex(4):01,02,03
//
// A key line names a key from "\Registry" on ("Machine\..." or "User\..."); missing parents
// are created, and a key may appear more than once. In key lines '%' starts an escape: "%XX"
// for an ASCII unit (written for '%' and control characters) and "%uXXXX" for an unpaired
// surrogate. Quoted strings escape with '\': \\ \" \n \r \t \0 and \uXXXX (any UTF-16 unit).
// dword/qword hold exactly 4/8 bytes; sz/expand_sz hold the text and one terminating zero;
// multi_sz holds non-empty strings, each terminated, and a final zero; any other data is
// written as hex(type), so that every value comes back byte for byte. A UTF-8 byte-order mark
// before the first line, as some editors save one, is skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Registry/SharedFile.h"

namespace Platform {

struct RegistryKeyNode;

struct RegistryFileError {
    size_t line = 0; // 1-based; 0 when the error is not about one line
    std::string message;
};

constexpr std::string_view kRegistryFileHeader = "ZQ5100 REGISTRY 1";
// The largest file the reader takes; the writer refuses to write a larger one, so that what
// it writes can always be read back.
constexpr size_t kMaxRegistryFileSize = 64u << 20;

// Reads the text into `top`, a fresh top key (MakeRegistryTop). On an error `top` may hold
// part of the file and is to be discarded.
std::optional<RegistryFileError> ParseRegistryText(std::string_view text, RegistryKeyNode& top);

std::string FormatRegistryText(const RegistryKeyNode& top);

struct RegistryValue;
// The bytes the value's line takes in the file, its line end included.
size_t RegistryValueTextSize(const RegistryValue& value);

// "path:line: message" (or "path: message").
std::string DescribeRegistryFileError(const std::string& path, const RegistryFileError& error);

// Reads and parses the file into `top`. A missing file sets `missing` and is not an error.
// Anything but a regular file (a folder, a FIFO, a device) is refused without blocking, and so
// is a file that another user could have put or changed (OwnedPaths.h: its folders, the links
// to it, its owner and mode), missing or not.
std::optional<RegistryFileError> LoadRegistryFile(const std::string& path, RegistryKeyNode& top, bool& missing);

} // namespace Platform

// The one place where the descriptor parser and the driver configuration write
// their diagnostics: each message is formatted with the project formatter (so
// "%ws" takes a UTF-16 string) and handed to the kernel debug print.
#pragma once

#include <string>
#include <string_view>

void DescriptorLog(const char* format, ...);

// UTF-16 to UTF-8 for callers that show names as text; an unpaired surrogate
// becomes U+FFFD.
std::string Narrow(std::u16string_view text);

// The process's numeric locale set, for the life of the object, to German (de_DE.UTF-8), which
// writes a comma before the decimals as many users' locales do; the one before is put back
// after. Scripts/setup generates that locale; Problem says why it could not be set, and the
// test fails with it.
#pragma once

#include <string>

namespace Platform::Testing {

class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // Why the locale is not in force, or empty.
    const std::string& Problem() const { return problem_; }

private:
    std::string previous_;
    std::string problem_;
};

} // namespace Platform::Testing

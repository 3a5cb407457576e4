// Folders that a test makes scarce for the programs it runs: a small file system of its own,
// which the test fills (a full disk), and a folder that no program may write (closed by its
// mode for an ordinary user; a read-only file system for the superuser, whom modes do not
// stop). A file system of the test's own needs the superuser's right to mount: Problem says
// why a test skips.
#pragma once

#include <cstddef>
#include <string>

namespace Platform::Testing {

class ScarceFolder {
public:
    enum class Kind { Small, ReadOnly };

    // `folder` must exist and be empty. A small one has room for `bytes`.
    ScarceFolder(std::string folder, Kind kind, size_t bytes = 64 * 1024);
    ~ScarceFolder(); // unmounted (lazily) or given its mode back
    ScarceFolder(const ScarceFolder&) = delete;
    ScarceFolder& operator=(const ScarceFolder&) = delete;

    // Why the folder could not be made so (the test skips with it), or empty.
    const std::string& Problem() const { return problem_; }
    // Takes what room is left, with a file of its own ("filler").
    void Fill();
    // Gives the filler's room back, as a user who makes room does.
    void MakeRoom();

private:
    std::string folder_;
    std::string problem_;
    bool mounted_ = false;
    bool closed_ = false;
};

} // namespace Platform::Testing

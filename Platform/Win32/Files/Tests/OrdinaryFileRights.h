// The file-system rights of an ordinary user ("nobody") for the calling thread, for the
// object's lifetime: tests that check what a read-only folder does run as the superuser too,
// who would otherwise write through every permission. Only the thread's file-system user and
// group change (setfsuid, setfsgid), which also drops the superuser's power over permissions;
// everything else of the process stays as it was.
#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

namespace Platform::Testing {

class OrdinaryFileRights {
public:
    OrdinaryFileRights()
    {
        if (::geteuid() != 0)
            return; // an ordinary user already: permissions hold
        previousGroup_ = ::setfsgid(kNobody);
        previousUser_ = ::setfsuid(kNobody);
        // setfsuid answers the previous value whatever happened: a second call tells.
        taken_ = static_cast<unsigned>(::setfsuid(kNobody)) == kNobody;
    }
    ~OrdinaryFileRights()
    {
        if (::geteuid() != 0)
            return;
        ::setfsuid(previousUser_);
        ::setfsgid(previousGroup_);
    }
    OrdinaryFileRights(const OrdinaryFileRights&) = delete;
    OrdinaryFileRights& operator=(const OrdinaryFileRights&) = delete;

    // Whether permissions now hold for this thread.
    bool Taken() const { return taken_ || ::geteuid() != 0; }

private:
    static constexpr unsigned kNobody = 65534;
    int previousUser_ = 0;
    int previousGroup_ = 0;
    bool taken_ = false;
};

} // namespace Platform::Testing

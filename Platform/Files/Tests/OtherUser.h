// Entries of another user ("nobody") for tests of what such a user can and cannot do to this
// one's files: made by the superuser, who may hand an entry to anyone. Without that right the
// tests skip with a message.
#pragma once

#include <linux/capability.h>
#include <string>
#include <sys/acl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace Platform::Testing {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Why another user's entries cannot be made here, or empty.
inline std::string CannotActAsAnotherUser()
{
    return ::geteuid() == 0 ? std::string() : std::string("needs the superuser to make entries of another user");
}

// Hands the entry (a link itself, not what it points at) to another user.
inline bool GiveToAnotherUser(const std::string& path)
{
    return ::lchown(path.c_str(), kOtherUser, kOtherGroup) == 0;
}

// Gives the entry the access control list written as `text` ("u::rwx,u:65534:rwx,g::r-x,m::rwx,
// o::r-x"), as setfacl does; any user may do so to their own entries. Links libacl.
inline bool SetAccessList(const std::string& path, const char* text)
{
    const acl_t acl = ::acl_from_text(text);
    if (acl == nullptr)
        return false;
    const bool set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    return set;
}

// While it lives, the calling thread is held to files' permissions as an ordinary user is, also
// as the superuser: the rights to pass over them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leave the
// thread's effective set, and come back at the end. Other threads keep theirs.
class PermissionsHoldThisThread {
public:
    PermissionsHoldThisThread()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        held_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~PermissionsHoldThisThread()
    {
        if (held_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsHoldThisThread(const PermissionsHoldThisThread&) = delete;
    PermissionsHoldThisThread& operator=(const PermissionsHoldThisThread&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool held_ = false;
};

} // namespace Platform::Testing

// Entries of another user ("nobody") for tests of what such a user can and cannot do to this
// one's files: made by the superuser, who may hand an entry to anyone. Without that right the
// tests skip with a message.
#pragma once

#include <string>
#include <sys/acl.h>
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

} // namespace Platform::Testing

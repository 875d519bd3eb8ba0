// Folder permissions as a user meets them. Tests run as root, to whom every folder is writable:
// while this lives the process acts as "nobody" (its effective uid and gid 65534; glibc applies
// the change to every thread). Run without root it changes nothing, as the user already meets
// the permissions.
#pragma once

#include <unistd.h>

class UnprivilegedUser {
public:
    UnprivilegedUser() : switched_(::geteuid() == 0)
    {
        if (switched_)
            ok_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    }
    ~UnprivilegedUser()
    {
        if (switched_) {
            // The user first: only root may change the group back.
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    UnprivilegedUser(const UnprivilegedUser&) = delete;
    UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

    bool ok() const { return ok_; }

private:
    bool switched_;
    bool ok_ = true;
};

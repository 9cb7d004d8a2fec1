#pragma once
// For tests about a user without ICMP rights: run as root in the lab, they become nobody
// before anything else runs.
#include <grp.h>
#include <unistd.h>

namespace lab {

// True when the process runs as an ordinary user now (it was one, or root gave itself up).
inline bool dropRootToNobody()
{
    if (geteuid() != 0)
        return true;
    const gid_t nogroup = 65534;
    const uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(nogroup, nogroup, nogroup) == 0 &&
           setresuid(nobody, nobody, nobody) == 0;
}

} // namespace lab

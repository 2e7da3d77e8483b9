#include "nice_capability.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

/*
 * Through the capget and capset system calls: glibc declares neither, and
 * the three sets of one capability are all this needs of libcap.
 */

namespace {

struct capability_sets {
    __user_cap_header_struct header;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
};

constexpr unsigned nice_word = CAP_TO_INDEX(CAP_SYS_NICE);
constexpr __u32 nice_bit = CAP_TO_MASK(CAP_SYS_NICE);

bool read_sets(capability_sets &sets)
{
    sets = capability_sets{};
    sets.header.version = _LINUX_CAPABILITY_VERSION_3;
    sets.header.pid = 0;
    return syscall(SYS_capget, &sets.header, sets.data) == 0;
}

bool write_sets(capability_sets &sets)
{
    return syscall(SYS_capset, &sets.header, sets.data) == 0;
}

// Root keeps its capabilities: dropping one of them bounds nothing.
bool ours_to_manage(capability_sets &sets)
{
    return geteuid() != 0 && read_sets(sets);
}

// Before anything of the program runs (its options are read in main), the
// capability leaves the effective set that a file's cap_sys_nice=ep or an
// ambient capability put it in; cap_sys_nice=p never put it there.
__attribute__((constructor)) void lower_nice_capability()
{
    capability_sets sets;
    if (!ours_to_manage(sets) || (sets.data[nice_word].effective & nice_bit) == 0)
        return;
    sets.data[nice_word].effective &= ~nice_bit;
    write_sets(sets);
}

} // namespace

bool raise_nice_capability()
{
    capability_sets sets;
    if (!ours_to_manage(sets) || (sets.data[nice_word].permitted & nice_bit) == 0)
        return false;
    sets.data[nice_word].effective |= nice_bit;
    return write_sets(sets);
}

void drop_nice_capability()
{
    capability_sets sets;
    if (!ours_to_manage(sets))
        return;
    auto &word = sets.data[nice_word];
    if (((word.effective | word.permitted | word.inheritable) & nice_bit) == 0)
        return;
    // The kernel takes it out of the ambient set with the inheritable one.
    word.effective &= ~nice_bit;
    word.permitted &= ~nice_bit;
    word.inheritable &= ~nice_bit;
    write_sets(sets);
}

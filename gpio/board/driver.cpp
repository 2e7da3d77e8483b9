#include "driver.h"

#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

namespace {

const char *kind_of(mode_t mode)
{
    return S_ISDIR(mode)    ? "directory"
           : S_ISFIFO(mode) ? "FIFO"
           : S_ISSOCK(mode) ? "socket"
           : S_ISBLK(mode)  ? "block device"
                            : "file of no known kind";
}

} // namespace

const char *open_hint(int error)
{
    return error == EACCES || error == EPERM ? "add your user to the gpio group, or run as root"
                                             : nullptr;
}

int open_device(const char *path)
{
    return open(path, O_RDWR | O_SYNC | O_CLOEXEC);
}

// Anything but a character device or a long enough file could not be mapped
// as registers: a file too short faults on the first store past its end
// (SIGBUS), or keeps no store made past it within its last page.
bool map_device(int fd, const char *what, size_t size, uint64_t offset, const char *mmap_hint,
                state *s)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        report_error(nullptr, "%s: %s", what, strerror(errno));
        return false;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISREG(st.st_mode)) {
        report_error(nullptr, "%s: it is a %s, not a character device", what, kind_of(st.st_mode));
        return false;
    }
    const uint64_t end = offset + size; // the callers keep offset below INT64_MAX - size
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < end) {
        report_error(nullptr,
                     "%s: it is a regular file of %llu bytes, too short for the %llu the "
                     "registers need",
                     what, static_cast<unsigned long long>(st.st_size),
                     static_cast<unsigned long long>(end));
        return false;
    }
    void *block =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (block == MAP_FAILED) {
        report_error(mmap_hint, "%s: %s", what, strerror(errno));
        return false;
    }
    s->registers = static_cast<volatile uint32_t *>(block);
    s->size = size;
    return true;
}

} // namespace board

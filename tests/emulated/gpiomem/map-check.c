/*
 * Tries one mapping of a device and prints how it went: "mapped", or the
 * system's reason for the refusal.
 *   map-check DEVICE LENGTH OFFSET [HOW]
 * HOW: shared (read-write, the default), private (read-write,
 * copy-on-write), exec (shared, executable too), or exec-later (shared,
 * then made executable with mprotect, which prints "mapped, then" and how
 * that went).
 * The emulated boards run it to check what /dev/gpiomem lets a process map.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: map-check DEVICE LENGTH OFFSET [shared|private|exec|exec-later]\n");
        return 2;
    }
    const size_t length = strtoull(argv[2], NULL, 0);
    const off_t offset = strtoll(argv[3], NULL, 0);
    const char *how = argc == 5 ? argv[4] : "shared";
    int prot = PROT_READ | PROT_WRITE;
    int flags = MAP_SHARED;
    if (strcmp(how, "private") == 0) {
        flags = MAP_PRIVATE;
    } else if (strcmp(how, "exec") == 0) {
        prot |= PROT_EXEC;
    } else if (strcmp(how, "shared") != 0 && strcmp(how, "exec-later") != 0) {
        fprintf(stderr, "map-check: no way to map called '%s'\n", how);
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_SYNC);
    if (fd < 0) {
        printf("cannot open: %s\n", strerror(errno));
        return 0;
    }
    void *block = mmap(NULL, length, prot, flags, fd, offset);
    if (block == MAP_FAILED) {
        printf("%s\n", strerror(errno));
    } else if (strcmp(how, "exec-later") == 0) {
        const int made = mprotect(block, length, PROT_READ | PROT_EXEC);
        printf("mapped, then %s\n", made == 0 ? "executable" : strerror(errno));
    } else {
        printf("mapped\n");
    }
    return 0;
}

/*
 * Tries one shared read-write mapping of a device and prints how it went:
 * "mapped", or the system's reason for the refusal.
 *   map-check DEVICE LENGTH OFFSET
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
    if (argc != 4) {
        fprintf(stderr, "usage: map-check DEVICE LENGTH OFFSET\n");
        return 2;
    }
    const size_t length = strtoull(argv[2], NULL, 0);
    const off_t offset = strtoll(argv[3], NULL, 0);
    const int fd = open(argv[1], O_RDWR | O_SYNC);
    if (fd < 0) {
        printf("cannot open: %s\n", strerror(errno));
        return 0;
    }
    void *block = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    printf("%s\n", block == MAP_FAILED ? strerror(errno) : "mapped");
    return 0;
}

/*
 * Gives a file CAP_SYS_NICE as a file capability, as the package's postinst
 * does with setcap, for a guest that has no setcap: writes the
 * security.capability attribute (revision 2), then prints "set" or the
 * system's reason for the refusal.
 *   file-capability FILE p|ep
 * p: permitted only, as the package gives it; ep: effective at exec too.
 */
#include <errno.h>
#include <linux/capability.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[2], "p") != 0 && strcmp(argv[2], "ep") != 0)) {
        fprintf(stderr, "usage: file-capability FILE p|ep\n");
        return 2;
    }
    struct vfs_cap_data data;
    memset(&data, 0, sizeof data);
    data.magic_etc = VFS_CAP_REVISION_2 | (argv[2][0] == 'e' ? VFS_CAP_FLAGS_EFFECTIVE : 0);
    data.data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted = CAP_TO_MASK(CAP_SYS_NICE);
    if (setxattr(argv[1], "security.capability", &data, XATTR_CAPS_SZ_2, 0) != 0) {
        printf("%s\n", strerror(errno));
        return 0;
    }
    printf("set\n");
    return 0;
}

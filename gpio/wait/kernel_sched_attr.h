/*
 * The kernel's struct sched_attr at its first published size, as
 * sched_setattr(2) documents it, for sched_getattr and sched_setattr through
 * syscall(): glibc has no wrapper for them, and the kernel's own header
 * <linux/sched/types.h> clashes with glibc's <sched.h> (both define
 * struct sched_param).
 */
#ifndef PINPULSE_KERNEL_SCHED_ATTR_H
#define PINPULSE_KERNEL_SCHED_ATTR_H

#include <stdint.h>

struct kernel_sched_attr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;      // SCHED_OTHER, SCHED_BATCH
    uint32_t sched_priority; // SCHED_FIFO, SCHED_RR
    // SCHED_DEADLINE; since Linux 6.12 sched_runtime is also the slice an
    // ordinary task asks for (older kernels ignore it there).
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};
static_assert(sizeof(kernel_sched_attr) == 48, "SCHED_ATTR_SIZE_VER0");

#endif

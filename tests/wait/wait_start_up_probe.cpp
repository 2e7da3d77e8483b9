// A fresh process that runs the wait's start-up and prints what the
// scheduler then holds for it, for wait_test:
//   policy priority slice_ns nice child_policy
// policy without SCHED_RESET_ON_FORK; slice_ns -1 where the kernel does not
// say; child_policy that of a process it forks afterwards.
#include "kernel_sched_attr.h"
#include "wait.h"

#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    precise_wait_init();
    sched_param param{};
    sched_getparam(0, &param);
    kernel_sched_attr attr{};
    long long slice_ns = -1;
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0)
        slice_ns = static_cast<long long>(attr.sched_runtime);
    const int nice = getpriority(PRIO_PROCESS, 0);
    const pid_t child = fork();
    if (child == 0)
        _exit(sched_getscheduler(0));
    int status = 0;
    waitpid(child, &status, 0);
    printf("%d %d %lld %d %d\n", sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, param.sched_priority,
           slice_ns, nice, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

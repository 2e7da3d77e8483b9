/*
 * CAP_SYS_NICE held by an ordinary user's run, from a file capability
 * (setcap cap_sys_nice=p, as the package sets it on the board tool) or an
 * ambient one (a service's AmbientCapabilities=). It serves one step: taking
 * real-time priority when the run comes to its pins. Until then it is not
 * in the effective set; after that step it is gone from every set, so
 * nothing the run does later, a signal handler included, can use it again.
 * Root's capabilities are its own and left as they are.
 */
#ifndef PINPULSE_NICE_CAPABILITY_H
#define PINPULSE_NICE_CAPABILITY_H

/* Puts CAP_SYS_NICE into the effective set, where the process may: it is
 * in the permitted set and the process is not root. Returns whether it did. */
bool raise_nice_capability();

/* Takes CAP_SYS_NICE out of the effective, permitted and inheritable sets
 * (and so the ambient one) of a process that is not root: for good. */
void drop_nice_capability();

#endif

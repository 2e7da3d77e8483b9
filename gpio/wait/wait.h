/*
 * The microsecond wait shared by the project's GPIO libraries: it never
 * returns early and, on an idle machine, returns within about a microsecond
 * of the deadline. Its latency history is process-wide and unlocked, like
 * the rest of the GPIO layer: one thread drives the pin.
 */
#ifndef PINPULSE_WAIT_H
#define PINPULSE_WAIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lowers the calling thread's timer slack and raises its scheduling: to
 * SCHED_FIFO at the middle priority where the process may have it (root,
 * CAP_SYS_NICE, RLIMIT_RTPRIO), else to the shortest slice an ordinary task
 * may ask for; either only where the kernel allows it, silently otherwise.
 * A policy set before (chrt) and a nice value above 0 are kept as they are.
 * An ordinary user's CAP_SYS_NICE (nice_capability.h) is raised for this
 * step alone and gone when it returns.
 * Once a process: the GPIO libraries call it from the first pinMode
 * (wiringPi.h); the first wait calls it otherwise. */
void precise_wait_init(void);

/* The same once-a-process step without the scheduling: for a run that never
 * came to a pin (a number the board does not have), which must change
 * nothing of the process. The capability is dropped unused. Whichever of
 * the two comes first decides. */
void precise_wait_init_as_started(void);

/* Blocks for at least us microseconds; the whole unsigned range is valid. */
void precise_wait_us(unsigned int us);

/* Names what the spin at the end of each wait calls, up to a microsecond
 * before the deadline, to bring back into the caches what the call after
 * the wait needs (a pulse's second write): a long sleep lets it go cold.
 * It must leave the pin alone, keep to prefetches and reads of ordinary
 * memory, and take far less than a microsecond; nullptr for none. The
 * functions that write is made of are marked __attribute__((hot)), which
 * keeps them in the page the spin runs in (wait.cpp). */
void precise_wait_warm_up(void (*warm_up)(void));

/* CLOCK_MONOTONIC in nanoseconds, the clock the wait runs on. */
int64_t monotonic_ns(void);

#ifdef __cplusplus
}
#endif

#endif

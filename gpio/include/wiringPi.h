/*
 * The part of the wiringPi GPIO API that pinpulse calls, declared from the
 * library's published signatures. The tool includes this file under the
 * library's own header name, so the same source builds against the system
 * libwiringPi (whose header is used instead) or against one of the
 * project's GPIO libraries. C linkage keeps the symbols interchangeable.
 *
 * What the project's libraries (board/, sim.cpp) promise beyond the
 * signatures, and what they ask of their caller, is said here once.
 */
#ifndef PINPULSE_WIRINGPI_H
#define PINPULSE_WIRINGPI_H

#define INPUT 0
#define OUTPUT 1

#define LOW 0
#define HIGH 1

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the library; pins are then numbered in wiringPi's own scheme.
 * Returns -1 on failure. The caller holds descriptors 0, 1 and 2 open
 * before it calls (the tool's main does): a device opened on one of them
 * would take the standard stream's writes into the registers. The board
 * library keeps its devices off them even so. */
int wiringPiSetup(void);

/* The first call on a pin the library drives takes the microsecond wait's
 * scheduling (precise_wait_init, wait.h), once the pin is taken: a refused
 * run (a number that names no pin of the board, a line held elsewhere)
 * changes nothing, and its delayMicroseconds waits as the process was
 * started; a caller runs as it was started until it comes to its pins (the
 * tool: after it has read its options), and none of the cost lands between
 * a pulse's two writes. The board library makes a pin that is not an output
 * one at the level it reads, and leaves an output as it is: the pin moves
 * only when digitalWrite writes a level. */
void pinMode(int pin, int mode);

/* 0 drives the pin LOW, any other value HIGH. Async-signal-safe: the tool
 * ends a pulse from a signal handler with it. */
void digitalWrite(int pin, int value);

/* Returns after at least howLong microseconds. */
void delayMicroseconds(unsigned int howLong);

#ifdef __cplusplus
}
#endif

#endif

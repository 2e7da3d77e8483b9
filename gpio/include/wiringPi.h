/*
 * The part of the wiringPi GPIO API that pinpulse calls, declared from the
 * library's published signatures. The tool includes this file under the
 * library's own header name, so the same source builds against the system
 * libwiringPi (whose header is used instead) or against one of the
 * project's GPIO libraries. C linkage keeps the symbols interchangeable.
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
 * Returns -1 on failure. */
int wiringPiSetup(void);

void pinMode(int pin, int mode);

/* 0 drives the pin LOW, any other value HIGH. */
void digitalWrite(int pin, int value);

/* Returns after at least howLong microseconds. */
void delayMicroseconds(unsigned int howLong);

#ifdef __cplusplus
}
#endif

#endif

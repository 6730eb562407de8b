// SPDX-License-Identifier: MIT
// The first application: blinks the LED on PC13 of an STM32F103 in a heartbeat, two short
// flashes and a pause, from a table of delays.
#include <stdint.h>

#define RCC_APB2ENR (*(volatile uint32_t*)0x40021018u)
#define GPIOC_CRH (*(volatile uint32_t*)0x40011004u)
#define GPIOC_ODR (*(volatile uint32_t*)0x4001100Cu)

enum {
    GPIOC_CLOCK = 1u << 4,
    PIN_13 = 1u << 13,
    PIN_13_MODE_SHIFT = 20,
    PIN_MODE_MASK = 0xFu,
    PUSH_PULL_OUTPUT_2MHZ = 0x2u,
    SHORT = 60000u,
    LONG = 600000u,
};

// How long each state of the pattern lasts: on, off, on, then the pause, which grows over eight
// beats and shrinks again over the next eight.
static const uint32_t heartbeat[] = {
    SHORT, SHORT, SHORT, LONG,
    SHORT, SHORT, SHORT, LONG + SHORT,
    SHORT, SHORT, SHORT, LONG + 2 * SHORT,
    SHORT, SHORT, SHORT, LONG + 3 * SHORT,
    SHORT, SHORT, SHORT, LONG + 4 * SHORT,
    SHORT, SHORT, SHORT, LONG + 5 * SHORT,
    SHORT, SHORT, SHORT, LONG + 6 * SHORT,
    SHORT, SHORT, SHORT, LONG + 7 * SHORT,
    SHORT, SHORT, SHORT, LONG + 7 * SHORT,
    SHORT, SHORT, SHORT, LONG + 6 * SHORT,
    SHORT, SHORT, SHORT, LONG + 5 * SHORT,
    SHORT, SHORT, SHORT, LONG + 4 * SHORT,
    SHORT, SHORT, SHORT, LONG + 3 * SHORT,
    SHORT, SHORT, SHORT, LONG + 2 * SHORT,
    SHORT, SHORT, SHORT, LONG + SHORT,
    SHORT, SHORT, SHORT, LONG,
};
static volatile uint32_t beats;

int main(void)
{
    RCC_APB2ENR |= GPIOC_CLOCK;
    GPIOC_CRH = (GPIOC_CRH & ~(PIN_MODE_MASK << PIN_13_MODE_SHIFT)) |
                (PUSH_PULL_OUTPUT_2MHZ << PIN_13_MODE_SHIFT);
    for (;;) {
        for (uint32_t step = 0; step < sizeof heartbeat / sizeof heartbeat[0]; ++step) {
            GPIOC_ODR ^= PIN_13;
            for (uint32_t wait = 0; wait < heartbeat[step]; ++wait)
                __asm__ volatile("nop");
        }
        ++beats;
    }
}

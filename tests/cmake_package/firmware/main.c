// SPDX-License-Identifier: MIT
// Blinks the LED on PC13 of an STM32F103, as the smallest program that has code, initialised
// data and zeroed data.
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
};

static volatile uint32_t blink_delay = 200000u;
static volatile uint32_t blinks;

int main(void)
{
    RCC_APB2ENR |= GPIOC_CLOCK;
    GPIOC_CRH = (GPIOC_CRH & ~(PIN_MODE_MASK << PIN_13_MODE_SHIFT)) |
                (PUSH_PULL_OUTPUT_2MHZ << PIN_13_MODE_SHIFT);
    for (;;) {
        GPIOC_ODR ^= PIN_13;
        for (uint32_t wait = 0; wait < blink_delay; ++wait)
            __asm__ volatile("nop");
        ++blinks;
    }
}

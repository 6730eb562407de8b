// SPDX-License-Identifier: MIT
// The second application: fades the LED on PC13 of an STM32F103 in and out by software pulse
// width modulation, its brightness taken from a table that follows the eye's response.
#include <stdint.h>

#define RCC_APB2ENR (*(volatile uint32_t*)0x40021018u)
#define GPIOC_CRH (*(volatile uint32_t*)0x40011004u)
#define GPIOC_BSRR (*(volatile uint32_t*)0x40011010u)

enum {
    GPIOC_CLOCK = 1u << 4,
    PIN_13 = 1u << 13,
    PIN_13_RESET = 1u << (13 + 16),
    PIN_13_MODE_SHIFT = 20,
    PIN_MODE_MASK = 0xFu,
    PUSH_PULL_OUTPUT_2MHZ = 0x2u,
    PERIOD = 4096u,
    PERIODS_A_STEP = 8u,
};

// The time the LED is on in each period, in loop turns, rising with the square of the step.
static const uint32_t brightness[] = {
    0,    1,    4,    9,    16,   25,   36,   49,   64,   81,   100,  121,  144,  169,  196,  225,
    256,  289,  324,  361,  400,  441,  484,  529,  576,  625,  676,  729,  784,  841,  900,  961,
    1024, 1089, 1156, 1225, 1296, 1369, 1444, 1521, 1600, 1681, 1764, 1849, 1936, 2025, 2116, 2209,
    2304, 2401, 2500, 2601, 2704, 2809, 2916, 3025, 3136, 3249, 3364, 3481, 3600, 3721, 3844, 3969,
};
static volatile uint32_t fades;

static void wait(uint32_t turns)
{
    for (uint32_t turn = 0; turn < turns; ++turn)
        __asm__ volatile("nop");
}

int main(void)
{
    const uint32_t steps = sizeof brightness / sizeof brightness[0];
    RCC_APB2ENR |= GPIOC_CLOCK;
    GPIOC_CRH = (GPIOC_CRH & ~(PIN_MODE_MASK << PIN_13_MODE_SHIFT)) |
                (PUSH_PULL_OUTPUT_2MHZ << PIN_13_MODE_SHIFT);
    for (;;) {
        for (uint32_t step = 0; step < 2 * steps; ++step) {
            uint32_t on = brightness[step < steps ? step : 2 * steps - 1 - step];
            for (uint32_t period = 0; period < PERIODS_A_STEP; ++period) {
                GPIOC_BSRR = PIN_13;
                wait(on);
                GPIOC_BSRR = PIN_13_RESET;
                wait(PERIOD - on);
            }
        }
        ++fades;
    }
}

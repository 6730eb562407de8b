// SPDX-License-Identifier: MIT
// The boot loader: starts the application in the slot after its own when that slot holds a
// vector table whose stack lies in RAM, and otherwise blinks the LED on PC13 fast, as a board
// without an application should.
#include <stdint.h>

#define RCC_APB2ENR (*(volatile uint32_t*)0x40021018u)
#define GPIOC_CRH (*(volatile uint32_t*)0x40011004u)
#define GPIOC_ODR (*(volatile uint32_t*)0x4001100Cu)
#define SCB_VTOR (*(volatile uint32_t*)0xE000ED08u)

enum {
    GPIOC_CLOCK = 1u << 4,
    PIN_13 = 1u << 13,
    PIN_13_MODE_SHIFT = 20,
    PIN_MODE_MASK = 0xFu,
    PUSH_PULL_OUTPUT_2MHZ = 0x2u,
    RAM_START = 0x20000000u,
    RAM_END = 0x20005000u,
    FAST_BLINK_DELAY = 50000u,
    BOOT_INFO_MAGIC = 0x544F4F42u,  // "BOOT" in memory
    BOOT_LOADER_VERSION = 0x00010200u,
};

// From boot.ld: the application's vector table, its initial stack pointer first.
extern const uint32_t application_start[];

// What a tool that updates the application reads at the end of the boot loader's slot.
struct boot_info {
    uint32_t magic;
    uint32_t version;
    uintptr_t application;
    uint32_t reserved;
};
__attribute__((section(".boot_info"), used)) static const struct boot_info boot_info = {
    BOOT_INFO_MAGIC, BOOT_LOADER_VERSION, (uintptr_t)application_start, 0xFFFFFFFFu};

typedef void (*entry_point)(void);

int main(void)
{
    uint32_t stack = application_start[0];
    if (stack > RAM_START && stack <= RAM_END) {
        SCB_VTOR = (uint32_t)(uintptr_t)application_start;
        __asm__ volatile("msr msp, %0" : : "r"(stack));
        ((entry_point)(uintptr_t)application_start[1])();
    }
    RCC_APB2ENR |= GPIOC_CLOCK;
    GPIOC_CRH = (GPIOC_CRH & ~(PIN_MODE_MASK << PIN_13_MODE_SHIFT)) |
                (PUSH_PULL_OUTPUT_2MHZ << PIN_13_MODE_SHIFT);
    for (;;) {
        GPIOC_ODR ^= PIN_13;
        for (uint32_t wait = 0; wait < FAST_BLINK_DELAY; ++wait)
            __asm__ volatile("nop");
    }
}

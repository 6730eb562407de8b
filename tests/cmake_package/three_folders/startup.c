// SPDX-License-Identifier: MIT
// The start-up code of every program of the project: the vector table, and a reset handler that
// sets up RAM as the C runtime would before main runs.
#include <stdint.h>

// From flash.ld.
extern uint32_t stack_end[];
extern uint32_t data_image[];
extern uint32_t data_start[];
extern uint32_t data_end[];
extern uint32_t bss_start[];
extern uint32_t bss_end[];

int main(void);

void reset_handler(void)
{
    const uint32_t* from = data_image;
    for (uint32_t* to = data_start; to < data_end;)
        *to++ = *from++;
    for (uint32_t* to = bss_start; to < bss_end;)
        *to++ = 0;
    main();
    for (;;) {
    }
}

static void fault_handler(void)
{
    for (;;) {
    }
}

// The initial stack pointer, then the handlers of reset, NMI and hard fault.
__attribute__((section(".isr_vector"), used)) static const uintptr_t vector_table[] = {
    (uintptr_t)stack_end, (uintptr_t)reset_handler, (uintptr_t)fault_handler,
    (uintptr_t)fault_handler};

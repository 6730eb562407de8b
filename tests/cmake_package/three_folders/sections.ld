/* SPDX-License-Identifier: MIT */
/* The sections of every program of the project, in the FLASH and RAM that its script gives: the
   data's initial values lie in flash, after the code, and are copied to RAM at reset. */
ENTRY(reset_handler)
stack_end = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
    .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
    .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
    .data : { data_start = .; *(.data*) . = ALIGN(4); data_end = .; } > RAM AT > FLASH
    data_image = LOADADDR(.data);
    .bss (NOLOAD) : { bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); bss_end = .; } > RAM
}

/* SPDX-License-Identifier: MIT */
/* The boot loader's slot: the first 16 KiB of the flash of a small Cortex-M3 part, whose last 16
   bytes say which boot loader it is; the applications' slot follows it. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 16K
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}
application_start = ORIGIN(FLASH) + LENGTH(FLASH);

INCLUDE sections.ld

SECTIONS
{
    .boot_info ORIGIN(FLASH) + LENGTH(FLASH) - 16 : { KEEP(*(.boot_info)) } > FLASH
}

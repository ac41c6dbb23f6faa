/* The built-in device profiles, embedded as read-only data and ended by a NUL. */
        .section .rodata
        .global yorbnes_devices_start
        .global yorbnes_devices_end
        .balign 16
yorbnes_devices_start:
        .incbin DEVICES_PATH
yorbnes_devices_end:
        .byte 0
#ifdef __ELF__
/* %progbits: on 32-bit ARM an @ begins a comment. */
        .section .note.GNU-stack,"",%progbits
#endif

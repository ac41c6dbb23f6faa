/* The headerless sizes of the catalogue's images, embedded as read-only data and ended by a NUL. */
        .section .rodata
        .global yorbnes_sizes_start
        .global yorbnes_sizes_end
        .balign 16
yorbnes_sizes_start:
        .incbin SIZES_PATH
yorbnes_sizes_end:
        .byte 0
#ifdef __ELF__
        .section .note.GNU-stack,"",%progbits
#endif

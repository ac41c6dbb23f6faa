/* The catalogue text, embedded as read-only data and ended by a NUL. */
        .section .rodata
        .global yorbnes_catalogue_start
        .global yorbnes_catalogue_end
        .balign 16
yorbnes_catalogue_start:
        .incbin CATALOGUE_PATH
yorbnes_catalogue_end:
        .byte 0
#ifdef __ELF__
/* %progbits: on 32-bit ARM an @ begins a comment. */
        .section .note.GNU-stack,"",%progbits
#endif

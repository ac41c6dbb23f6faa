/* The header data, embedded as read-only data and ended by a NUL. */
        .section .rodata
        .global yorbnes_headers_start
        .global yorbnes_headers_end
        .balign 16
yorbnes_headers_start:
        .incbin HEADERS_PATH
yorbnes_headers_end:
        .byte 0
#ifdef __ELF__
/* %progbits: on 32-bit ARM an @ begins a comment. */
        .section .note.GNU-stack,"",%progbits
#endif

/* The name and version of the dump catalogue the built-in catalogue was
   made from, embedded as read-only data and ended by a NUL. */
        .section .rodata
        .global yorbnes_catalogue_source_start
        .global yorbnes_catalogue_source_end
yorbnes_catalogue_source_start:
        .incbin SOURCE_PATH
yorbnes_catalogue_source_end:
        .byte 0
#ifdef __ELF__
/* %progbits: on 32-bit ARM an @ begins a comment. */
        .section .note.GNU-stack,"",%progbits
#endif

/*
 * Layout of the recorder image. The board's monitor loads the program segments at their
 * addresses, clears the zero-initialised part and enters main; the image has no start-up
 * code of its own. Code and data stay below the sample store, which the recorder owns from
 * 0x0c200000 on.
 */
ENTRY(main)

/* One segment for the whole image: the monitor loads it as it is, there is no memory
   protection to split it for. */
PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0x0c100000;

  .text : {
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } :image

  .rodata : ALIGN(4) {
    *(.rodata .rodata.* .gnu.linkonce.r.*)
  } :image

  /* Unwind tables: the image is built without exceptions; kept so the ELF stays complete. */
  .ARM.exidx : ALIGN(4) {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } :image

  /* Constructor tables. Nothing would run them, so they must stay empty (checked below). */
  . = ALIGN(4);
  __constructors_start__ = .;
  .preinit_array : { KEEP(*(.preinit_array*)) } :image
  .init_array : { KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array*)) } :image
  .ctors : { KEEP(*(.ctors*)) } :image
  __constructors_end__ = .;

  .data : ALIGN(4) {
    *(.data .data.* .gnu.linkonce.d.*)
  } :image

  /* Zero-initialised data, cleared by the monitor (the segment's size beyond its file part). */
  . = ALIGN(4);
  __bss_start__ = .;
  .bss (NOLOAD) : ALIGN(4) {
    *(.bss .bss.* .gnu.linkonce.b.* COMMON)
  } :image

  /*
   * The LCD framebuffer: a zero-initialised array placed with
   * __attribute__((section(".framebuffer"))). It lies inside the image, so within the 4 MB
   * window 0x0c000000..0x0c3fffff the LCD controller's single bank requires.
   */
  .framebuffer (NOLOAD) : ALIGN(4) {
    __framebuffer_start__ = .;
    *(.framebuffer .framebuffer.*)
    __framebuffer_end__ = .;
  } :image
  . = ALIGN(4);
  __bss_end__ = .;
  __image_end__ = .;
}

ASSERT(__image_end__ <= 0x0c200000,
       "recorder.ld: the image (code, data, zero-initialised data, framebuffer) reaches the sample store at 0x0c200000")
ASSERT(__constructors_end__ == __constructors_start__,
       "recorder.ld: a global needs a constructor (.init_array/.ctors/.preinit_array not empty); make it constexpr/constinit plain data")
/* The LCD controller holds the framebuffer's bank (address bits 27..22) once, for the whole
   frame: its first and last bytes must share one 4 MB window. */
ASSERT(__framebuffer_end__ == __framebuffer_start__ ||
       (__framebuffer_start__ >> 22) == ((__framebuffer_end__ - 1) >> 22),
       "recorder.ld: the LCD framebuffer crosses a 4 MB boundary; the controller cannot fetch it")

/* Flash test images: linked at 0, the reset vector, where the boot flash is. */
ENTRY(_start)
SECTIONS
{
  . = 0x00000000;
  .text : { *(.text*) *(.rodata*) *(.data*) }
  __image_end = .;
}

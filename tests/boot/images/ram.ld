/* RAM test images: linked at 0x0c100000 and entered at main by the board's monitor. */
ENTRY(main)
SECTIONS
{
  . = 0x0c100000;
  .text : { *(.text*) *(.rodata*) *(.data*) }
}

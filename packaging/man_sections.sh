#!/bin/sh
# Writes the man page's extra sections for help2man (--include): each command's --help, as the
# program prints it, and the files the package installs.
#   man_sections.sh PROGRAM DATADIR OUTPUT
set -eu
program=$1 datadir=$2 output=$3

# Text as roff shows it verbatim: backslashes escaped, no line read as a request.
verbatim() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\&&/"; }

{
  echo "[COMMANDS]"
  # The commands, as the program's own help lists them.
  "$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }' |
    while read -r command; do
      echo ".SS \"s3cev40 $command\""
      echo ".nf"
      "$program" "$command" --help | verbatim
      echo ".fi"
    done
  echo "[FILES]"
  echo ".TP"
  echo ".I $datadir/recorder.elf"
  echo "The voice recorder's firmware image, to run on the board:"
  echo ".B s3cev40 run $datadir/recorder.elf"
  echo ".TP"
  echo ".I $datadir/recorder.bin"
  echo "The same image as raw bytes for the real board: its boot monitor loads it into SDRAM at"
  echo "0x0c100000 and starts it at the address of"
  echo ".BR main ."
} >"$output"

#pragma once
// The registers the debugger sees, by the numbers the target description gives them: r0..r15
// and cpsr (the `g` packet), then the banked registers of the other modes and their SPSRs
// (read and written one by one with `p` and `P`; `info all-registers` lists them).
#include <string>
#include <string_view>

namespace s3cev40::gdb {

inline constexpr int kPc = 15;
inline constexpr int kCpsr = 16;
// Registers in the `g` packet: r0..r15 and cpsr.
inline constexpr int kGeneralRegisters = 17;

// Every register's name by number; the banked ones follow cpsr.
inline constexpr std::string_view kRegisterNames[] = {
    "r0",       "r1",     "r2",       "r3",      "r4",      "r5",       "r6",     "r7",
    "r8",       "r9",     "r10",      "r11",     "r12",     "sp",       "lr",     "pc",
    "cpsr",     "r8_usr", "r9_usr",   "r10_usr", "r11_usr", "r12_usr",  "sp_usr", "lr_usr",
    "r8_fiq",   "r9_fiq", "r10_fiq",  "r11_fiq", "r12_fiq", "sp_fiq",   "lr_fiq", "spsr_fiq",
    "sp_irq",   "lr_irq", "spsr_irq", "sp_svc",  "lr_svc",  "spsr_svc", "sp_abt", "lr_abt",
    "spsr_abt", "sp_und", "lr_und",   "spsr_und"};
inline constexpr int kRegisterCount = sizeof kRegisterNames / sizeof kRegisterNames[0];

// The number of a register by name ("sp_irq"), or -1.
int register_number(std::string_view name);

// The target description served as target.xml: ARM state, the core feature GDB requires and
// one feature with the banked registers.
const std::string& target_description();

}  // namespace s3cev40::gdb

/*
 * Looks registers up by name and builds the XML that tells GDB which registers exist. Both work
 * from kRegisterNames, and a position in that table is the register's number on the wire. The XML
 * gives no explicit numbers, so GDB counts registers in the order they appear: the core feature
 * has to come first, and both loops must follow the table.
 */
#include "front/gdb/registers.h"

namespace s3cev40::gdb {

int register_number(std::string_view name) {
  for (int n = 0; n < kRegisterCount; ++n)
    if (kRegisterNames[n] == name) return n;
  return -1;
}

namespace {

// `attributes` goes in right after the bitsize, so a non-empty one must begin with a space.
std::string reg(int number, std::string_view attributes) {
  return "    <reg name=\"" + std::string(kRegisterNames[number]) + "\" bitsize=\"32\"" +
         std::string(attributes) + "/>\n";
}

// The program status registers show their flags, interrupt masks, state and mode by name.
constexpr std::string_view kPsrType =
    "    <flags id=\"psr\" size=\"4\">\n"
    "      <field name=\"M\" start=\"0\" end=\"4\"/>\n"
    "      <field name=\"T\" start=\"5\" end=\"5\"/>\n"
    "      <field name=\"F\" start=\"6\" end=\"6\"/>\n"
    "      <field name=\"I\" start=\"7\" end=\"7\"/>\n"
    "      <field name=\"V\" start=\"28\" end=\"28\"/>\n"
    "      <field name=\"C\" start=\"29\" end=\"29\"/>\n"
    "      <field name=\"Z\" start=\"30\" end=\"30\"/>\n"
    "      <field name=\"N\" start=\"31\" end=\"31\"/>\n"
    "    </flags>\n";

std::string core_feature() {
  std::string xml = "  <feature name=\"org.gnu.gdb.arm.core\">\n" + std::string(kPsrType);
  for (int n = 0; n < kCpsr; ++n)
    xml += reg(n, n == 13 ? " type=\"data_ptr\"" : n == kPc ? " type=\"code_ptr\"" : "");
  xml += reg(kCpsr, " type=\"psr\"");
  return xml + "  </feature>\n";
}

std::string banked_feature() {
  // The flags type is written out again here because a type belongs to the feature that defines
  // it.
  std::string xml = "  <feature name=\"org.s3cev40.banked\">\n" + std::string(kPsrType);
  for (int n = kCpsr + 1; n < kRegisterCount; ++n) {
    const bool spsr = kRegisterNames[n].starts_with("spsr");
    xml += reg(n, spsr ? " type=\"psr\" group=\"system\"" : " group=\"system\"");
  }
  return xml + "  </feature>\n";
}

}  // namespace

const std::string& target_description() {
  // Built once, at the first call; later calls return the same string, so a debugger reading it in
  // pieces gets consistent offsets.
  static const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n  <architecture>arm</architecture>\n" +
      core_feature() + banked_feature() + "</target>\n";
  return xml;
}

}  // namespace s3cev40::gdb

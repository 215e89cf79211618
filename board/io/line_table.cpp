/*
 * Builds a lookup from code address to source line and inlined calls out of a file's DWARF data.
 * load() walks the compilation units, collecting line rows and, through a recursive walk of the
 * DIE tree, one entry per address range of each inlined call; it then sorts the rows. find()
 * depends on that sort, while inlined_at() scans its entries in full. Both hand out pointers into
 * the table, which must outlive them unchanged.
 */
#include "io/line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace s3cev40 {

namespace {

// The directory a compilation unit's relative file names are relative to.
std::string compile_directory(Dwarf_Die& unit) {
  Dwarf_Attribute attribute;
  const char* dir = dwarf_formstring(dwarf_attr(&unit, DW_AT_comp_dir, &attribute));
  return dir ? dir : "";
}

std::string full_name(const char* name, const std::string& directory) {
  if (!name) return "???";
  std::filesystem::path path(name);
  // A relative "../src/a.c" compiled in "/work/build" becomes "/work/src/a.c". The normalising is
  // purely textual, so it works on a machine without the sources and gives different spellings one
  // entry in files_.
  if (path.is_relative() && !directory.empty()) path = std::filesystem::path(directory) / path;
  return path.lexically_normal().string();
}

// The file names a unit's DW_AT_call_file attributes index.
std::vector<std::string> unit_files(Dwarf_Die& unit, const std::string& directory) {
  std::vector<std::string> names;
  Dwarf_Files* files;
  size_t count;
  // The list keeps libdw's own order, because the call-file attribute is used as an index into it.
  if (dwarf_getsrcfiles(&unit, &files, &count) != 0) return names;
  for (size_t i = 0; i < count; ++i)
    names.push_back(full_name(dwarf_filesrc(files, i, nullptr, nullptr), directory));
  return names;
}

// Yields 0 both for a missing attribute and for one that is not an unsigned constant.
unsigned attribute_number(Dwarf_Die* die, unsigned name) {
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  if (!dwarf_attr(die, name, &attribute) || dwarf_formudata(&attribute, &value) != 0) return 0;
  return static_cast<unsigned>(value);
}

}  // namespace

// `die` and the DIEs below it: each inlined subroutine with its ranges, nested ones deeper.
void LineTable::add_inlined(void* opaque, unsigned depth, const std::vector<std::string>& files) {
  Dwarf_Die* die = static_cast<Dwarf_Die*>(opaque);
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    // Only an inlined subroutine deepens the level; other DIEs, such as lexical blocks, pass the
    // current depth down unchanged.
    unsigned below = depth;
    if (dwarf_tag(&child) == DW_TAG_inlined_subroutine) {
      below = depth + 1;
      const char* name = dwarf_diename(&child);
      const unsigned file = attribute_number(&child, DW_AT_call_file);
      const std::string call_file = file < files.size() ? files[file] : "???";
      Dwarf_Addr entry = 0, base, low, high;
      dwarf_entrypc(&child, &entry);
      bool first = true;
      // Code of one inlined call may be split, so each range gets its own entry with the same
      // function, entry address and depth. When no entry address was found, the low end of the
      // first range serves.
      for (ptrdiff_t at = 0; (at = dwarf_ranges(&child, at, &base, &low, &high)) > 0;) {
        if (first && entry == 0) entry = low;
        first = false;
        inlined_.push_back({name ? name : "???", static_cast<uint32_t>(entry), call_file,
                            attribute_number(&child, DW_AT_call_line), static_cast<uint32_t>(low),
                            static_cast<uint32_t>(high), below});
      }
    }
    add_inlined(&child, below, files);
  } while (dwarf_siblingof(&child, &child) == 0);
}

unsigned LineTable::file_index(const std::string& name) {
  const auto it = std::find(files_.begin(), files_.end(), name);
  if (it != files_.end()) return static_cast<unsigned>(it - files_.begin());
  files_.push_back(name);
  return static_cast<unsigned>(files_.size() - 1);
}

LineTable LineTable::load(const std::string& path) {
  LineTable table;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (dwarf) {
    Dwarf_Off offset = 0, next;
    size_t header_size;
    // Each step yields the offset of the next unit; the unit's own DIE starts `header_size` bytes
    // after its header.
    while (dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die unit;
      Dwarf_Lines* lines;
      size_t count;
      // A unit whose line rows cannot be read is skipped whole, so it adds no inlined calls
      // either.
      if (dwarf_offdie(dwarf, offset + header_size, &unit) &&
          dwarf_getsrclines(&unit, &lines, &count) == 0) {
        const std::string directory = compile_directory(unit);
        table.add_inlined(&unit, 0, unit_files(unit, directory));
        for (size_t i = 0; i < count; ++i) {
          Dwarf_Line* line = dwarf_onesrcline(lines, i);
          Dwarf_Addr address;
          int number;
          bool end;
          if (!line || dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0 ||
              dwarf_lineendsequence(line, &end) != 0)
            continue;
          // A sequence's end row carries kEnd in place of a file, marking that code stops at this
          // address.
          const unsigned file =
              end ? kEnd
                  : table.file_index(full_name(dwarf_linesrc(line, nullptr, nullptr), directory));
          table.rows_.push_back(
              {static_cast<uint32_t>(address), file, static_cast<unsigned>(std::max(number, 0))});
        }
      }
      offset = next;
    }
    // Every name has been copied into a std::string by now, so nothing in the table refers to
    // libdw's memory.
    dwarf_end(dwarf);
  }
  close(fd);
  // Rows at one address: the last one holds (a sequence's end gives way to the next start).
  std::stable_sort(table.rows_.begin(), table.rows_.end());
  return table;
}

std::vector<const LineTable::Inlined*> LineTable::inlined_at(uint32_t address) const {
  std::vector<const Inlined*> chain;
  for (const Inlined& i : inlined_)
    if (address >= i.low && address < i.high) chain.push_back(&i);
  // Ranges of nested calls overlap, so several entries can match; sorting by depth puts the
  // outermost call first.
  std::sort(chain.begin(), chain.end(),
            [](const Inlined* a, const Inlined* b) { return a->depth < b->depth; });
  return chain;
}

std::optional<LineTable::Place> LineTable::find(uint32_t address) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), Row{address, 0, 0});
  if (it == rows_.begin()) return std::nullopt;
  --it;
  if (it->file == kEnd) return std::nullopt;
  return Place{&files_[it->file], it->line};
}

}  // namespace s3cev40

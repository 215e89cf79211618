#pragma once
// The board's 16-key keypad: a 4 x 4 matrix read through a byte window at 0x06000000, and a
// key-down line (the board wires it to PG1).
//
// Address decoding, as a matrix whose row lines are address lines A1..A4: a read drives
// low every row whose address line is 0, and each column bit (3..0) reads 0 when a key of a
// driven row on that column is closed, 1 otherwise. The rows, with the column of each key:
//
//   A1 (offset 0x1c reads this row alone): keys 0, 1, 2, 3 on bits 3, 2, 1, 0
//   A2 (0x1a):                             keys 4, 5, 6, 7
//   A3 (0x16):                             keys 8, 9, A, B
//   A4 (0x0d, also 0x0e):                  keys C, D, E, F
//
// Other offsets follow from the same wiring: an offset with several of A1..A4 at 0 reads the
// AND of those rows (0x00 reads all sixteen keys at once, 0x0d also selects A1's row),
// one with none at 0 (0x1e, 0x1f) reads 0xf in bits 3..0. A0 and A5..A11 are not decoded,
// so the 32-byte pattern repeats through the 4 KB page. Bits 7..4 are not wired to the
// matrix; they read as set_unwired_bits says, 0 unless changed. Writes reach nothing and
// are logged. Reads wider than a byte return the byte of each lane at its own address.
//
// The key-down line is pulled low (through the Ports model) while any key's contact is closed
// and left free (high) when none is, so EINT1 on PG1 sees each closing of the first key
// pressed. Each key is
// a Contact with the contact bounce described in contact_bounce.h, on by default.
#include <array>
#include <cstdint>

#include "devices/contact_bounce.h"
#include "sim/context.h"
#include "sim/device.h"
#include "sim/register_file.h"
#include "sim/state.h"
#include "soc/ports.h"

namespace s3cev40 {

inline constexpr int kKeypadKeys = 16;

class Keypad : public Device {
 public:
  Keypad(Context& ctx, PortLine key_down_line);

  std::string name() const override { return "keypad"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  // Ends every chatter; keys stay as the operator holds them (the operator is not part of
  // the board), and the key-down line follows them.
  void reset() override;
  // Every field of its state, to save, restore and compare (sim/state.h).
  void state(StateVisitor& v);

  // --- Operator side: key 0..15 (KEYPAD_KEY0..KEYPAD_KEYF). Other numbers throw
  // std::out_of_range.
  void press(int key);
  void release(int key);
  void release_all();
  bool pressed(int key) const;  // the operator holds it
  bool closed(int key) const;   // its contact is closed now, chatter included

  void set_bounce(bool on);
  bool bounce() const { return bounce_; }
  // Bits 7..4 of every byte read (low nibble of `bits` ignored).
  void set_unwired_bits(uint8_t bits) { unwired_ = bits & 0xf0; }

  // The byte a read at `offset` returns now.
  uint8_t byte_at(uint32_t offset) const;
  void trace_rows(uint32_t offset);

 private:
  const Contact& contact(int key) const;
  Contact& contact(int key);
  void update_line();

  Context& ctx_;
  PortLine line_;
  RegisterNotes notes_;
  std::array<Contact, kKeypadKeys> keys_;
  bool bounce_ = true;
  uint8_t unwired_ = 0;
};

}  // namespace s3cev40

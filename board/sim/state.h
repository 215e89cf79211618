#pragma once
// A model's state as data. Each model lists its fields once, in one function
//
//   void Uart::state(StateVisitor& v) {
//     regs_.state(v);
//     v("shifting", shifting_);
//     v("tx_done", tx_done_);
//     ...
//   }
//
// and every visitor walks that list: one saves the fields, one sets them back, one names
// them for a comparison, one changes a single field to prove that the comparison sees it.
// A model adds a register in one place and it is saved, restored and compared.
//
// Events are fields too: what is saved is when each is due (and its place among the events
// of the same cycle), never the action, which the model that owns it already holds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace s3cev40 {

// A saved state that does not fit the board it is loaded into; what() says how.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateVisitor;

// An object that lists its own fields: visited through them, never as plain bytes.
template <class T>
concept ListsItsState = requires(T& t, StateVisitor& v) {
  t.state(v);
};

// A value saved as its bytes: one with no padding (whose bytes would differ from copy to copy)
// and no state of its own; a struct with padding lists its members instead.
template <class T>
concept PlainState = std::is_trivially_copyable_v<T> && !ListsItsState<T> &&
                     (std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>);

// Whether `value` is T{} (an empty optional's value).
template <class T>
bool empty_value(T& value) {
  if constexpr (PlainState<T>) {
    const T empty{};
    return std::memcmp(&value, &empty, sizeof value) == 0;
  } else {
    return value == T{};
  }
}

class StateVisitor {
 public:
  virtual ~StateVisitor() = default;

  // True while the fields are being set from a saved state: a model re-derives what it
  // computes from them (its events re-armed, its lines told) once they are all set.
  virtual bool loading() const { return false; }
  // The fields visited until end() belong to `name` (a model, a timer of a block).
  virtual void begin(std::string_view name) { (void)name; }
  virtual void end() {}
  // `size` bytes of plain data, saved from or set in place.
  virtual void bytes(std::string_view name, void* data, size_t size) = 0;
  // The length of a sequence: saving, `size` is kept and returned; loading, the kept one.
  virtual size_t length(std::string_view name, size_t size) = 0;
  // Around the elements of a sequence of objects, visited one by one after its length.
  virtual void sequence_begin() {}
  virtual void sequence_end() {}
  // The contents of a sequence whose length came from length() just before.
  virtual void contents(std::string_view name, void* data, size_t size) { bytes(name, data, size); }

  template <PlainState T>
  void operator()(std::string_view name, T& value) {
    bytes(name, &value, sizeof value);
  }
  template <PlainState T>
  void operator()(std::string_view name, std::vector<T>& values) {
    values.resize(length(name, values.size()));
    contents(name, values.data(), values.size() * sizeof(T));
  }
  template <ListsItsState T>
  void operator()(std::string_view name, std::vector<T>& values) {
    values.resize(length(name, values.size()));
    sequence_begin();
    for (T& value : values) (*this)(name, value);
    sequence_end();
  }
  template <ListsItsState T, size_t N>
  void operator()(std::string_view name, std::array<T, N>& values) {
    for (T& value : values) (*this)(name, value);
  }
  void operator()(std::string_view name, std::string& text) {
    text.resize(length(name, text.size()));
    contents(name, text.data(), text.size());
  }
  template <PlainState T>
  void operator()(std::string_view name, std::deque<T>& values) {
    std::vector<T> copy(values.begin(), values.end());
    (*this)(name, copy);
    values.assign(copy.begin(), copy.end());
  }
  // Empty, its value reads as T{}; loaded, an empty one with another value is refused.
  template <class T>
  requires(PlainState<T> || ListsItsState<T>) void operator()(std::string_view name,
                                                              std::optional<T>& value) {
    bool has = value.has_value();
    (*this)(name, has);
    T held = value.value_or(T{});
    (*this)(name, held);
    if (!loading()) return;
    if (!has && !empty_value(held)) throw StateError(std::string(name) + " is empty, with a value");
    value = has ? std::optional<T>(held) : std::nullopt;
  }
  // A model or any object with a state(StateVisitor&) member, as a group of its own.
  template <ListsItsState T>
  void operator()(std::string_view name, T& object) {
    begin(name);
    object.state(*this);
    end();
  }
};

// Saves the fields, in the order visited, into one block of bytes. The layout (every
// field's name and fixed size, in order) is digested on the way, so that a block is only
// loaded into a board that lists the same fields.
class StateWriter final : public StateVisitor {
 public:
  void begin(std::string_view name) override;
  void end() override;
  void bytes(std::string_view name, void* data, size_t size) override;
  size_t length(std::string_view name, size_t size) override;
  void contents(std::string_view name, void* data, size_t size) override;
  void sequence_begin() override { ++in_sequence_; }
  void sequence_end() override { --in_sequence_; }

  std::vector<uint8_t>& data() { return data_; }
  uint64_t layout() const { return layout_; }

 private:
  void digest(std::string_view name, size_t size);
  std::vector<uint8_t> data_;
  uint64_t layout_ = 0xcbf29ce484222325ULL;
  int in_sequence_ = 0;  // the elements of a sequence vary in number: not in the layout
};

// Sets the fields from a block a StateWriter made from a board of the same layout; throws
// StateError when the block ends early or has bytes left over (finish()).
class StateReader final : public StateVisitor {
 public:
  StateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool loading() const override { return true; }
  void bytes(std::string_view name, void* data, size_t size) override;
  size_t length(std::string_view name, size_t size) override;
  void finish() const;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Every field by its full name ("uart0.tx_fifo"), for comparing two boards field by field.
class StateFields final : public StateVisitor {
 public:
  struct Field {
    std::string name;
    std::vector<uint8_t> value;
  };
  void begin(std::string_view name) override;
  void end() override;
  void bytes(std::string_view name, void* data, size_t size) override;
  size_t length(std::string_view name, size_t size) override;

  const std::vector<Field>& fields() const { return fields_; }
  // Fields up to this size are kept as they are, longer ones as a digest.
  static constexpr size_t kKeptWhole = 4096;
  // The names of the fields whose values differ from `other`'s (or that only one has).
  std::vector<std::string> differences(const StateFields& other) const;

 private:
  std::string path(std::string_view name) const;
  std::vector<std::string> groups_;
  std::vector<Field> fields_;
};

// Changes one field in place, the `target`th visited (counting from 0; empty fields are not
// counted): the lowest bit of a byte, bit 2 of a wider field's first byte (so that an
// address stays aligned). Reports the field's name.
//
// It sets the fields as a load does (the board re-derives what follows from them), so that a
// field a model keeps as a copy is changed too; a value the field cannot hold is refused with
// StateError, as when loading.
class StateFlipper final : public StateVisitor {
 public:
  explicit StateFlipper(size_t target) : target_(target) {}
  bool loading() const override { return true; }
  void begin(std::string_view name) override;
  void end() override;
  void bytes(std::string_view name, void* data, size_t size) override;
  size_t length(std::string_view, size_t size) override { return size; }

  size_t visited() const { return count_; }
  const std::string& flipped() const { return flipped_; }

 private:
  size_t target_;
  size_t count_ = 0;
  std::vector<std::string> groups_;
  std::string flipped_;
};

}  // namespace s3cev40

/*
 * Answers the debugger's packets by calling the target and sending back framed replies. Received
 * bytes become events in incoming_, and process() takes them up in order while the session is
 * unfinished and the replies are not backlogged. While the target runs, packets move on to
 * waiting_ and are answered after on_stop() reports the stop, but an interrupt acts as soon as it
 * is taken up. A resume gets no reply of its own when it succeeds: the stop reply answers it. Once
 * finished_ is set, by a detach, a kill, an exit or a lost connection, no further packets are
 * processed.
 */
#include "front/gdb/session.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

#include "front/gdb/registers.h"

namespace s3cev40::gdb {

namespace {

constexpr std::string_view kBadChecksum = "E05";
constexpr std::string_view kTooLong = "E07";
constexpr std::string_view kMemoryFault = "E0e";
constexpr std::string_view kMalformed = "E16";

// The longest memory read one reply carries, in bytes (two hex digits each).
constexpr uint32_t kMaxRead = kPacketSize / 2;

// The mask keeps the text at two digits, which is what the buffer has room for: -1 cast to
// unsigned gives "ff".
std::string hex8(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value & 0xff);
  return text;
}

// A one-letter reply with its data (`m`/`l`, `O`, `T`, `W`).
std::string letter(char c, std::string_view data) {
  std::string out(1, c);
  return out.append(data);
}

std::string hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// "ADDR,LENGTH" with the rest after `end` (':' for M and X) in `rest`.
struct Range {
  uint32_t address;
  uint32_t length;
  std::string_view rest;
};

// With `end` as '\0' the length runs to the end of `args` and `rest` is empty. With ':',
// "8000,4:0a0b0c0d" gives address 0x8000, length 4 and "0a0b0c0d" as the rest.
std::optional<Range> parse_range(std::string_view args, char end) {
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  size_t stop = end ? args.find(end, comma) : args.size();
  if (stop == std::string_view::npos) return std::nullopt;
  const auto address = parse_hex32(args.substr(0, comma));
  const auto length = parse_hex32(args.substr(comma + 1, stop - comma - 1));
  if (!address || !length) return std::nullopt;
  // Added in 64 bits so that the sum cannot wrap. A range may end exactly at the top of the
  // address space: "ffffff00,100" passes, "ffffff00,101" does not.
  if (uint64_t{*address} + *length > 0x1'0000'0000ULL) return std::nullopt;
  return Range{*address, *length, end ? args.substr(stop + 1) : std::string_view{}};
}

// A thread id names ours: none, all (-1), any (0), 1, or pPID.TID forms of them.
bool names_our_thread(std::string_view id) {
  // The process part is not looked at: "p1.1" is judged as "1", and "p1" without a thread as all
  // threads.
  if (id.starts_with('p')) {
    const size_t dot = id.find('.');
    id = dot == std::string_view::npos ? "-1" : id.substr(dot + 1);
  }
  return id.empty() || id == "-1" || id == "0" || parse_hex32(id) == 1u;
}

}  // namespace

Session::Session(Target& target, Send send, Backlogged backlogged)
    : target_(target), send_(std::move(send)), backlogged_(std::move(backlogged)) {
  // A target that is stopped already gives its stop here. Otherwise the session begins as running,
  // and attaching_ marks that the first stop answers no resume.
  if (const auto stop = target_.halt())
    stop_ = *stop;
  else
    running_ = attaching_ = true;
}

void Session::receive(std::string_view bytes) {
  std::vector<PacketReader::Event> events;
  reader_.feed(bytes, events);
  for (PacketReader::Event& event : events) incoming_.push_back(std::move(event));
  process();
}

// False while events are left over, so the connection stops reading and the unprocessed input
// stays bounded.
bool Session::wants_input() const { return !finished_ && incoming_.empty() && !backlogged(); }

void Session::drained() { process(); }

// Takes up the packets in order while the replies keep flowing: those that waited for the
// target first, once it has stopped, then the ones received since.
void Session::process() {
  // The conditions are tested again for every packet, since answering one may set the target
  // running, finish the session or fill the send queue.
  while (!finished_ && !backlogged()) {
    if (!running_ && !waiting_.empty()) {
      // Moved out before it is answered: the handlers work on views into this payload, which must
      // outlive its place in the queue.
      const PacketReader::Event event = std::move(waiting_.front());
      waiting_.pop_front();
      waiting_bytes_ -= event.payload.size();
      answer(event);
    } else if (!incoming_.empty()) {
      PacketReader::Event event = std::move(incoming_.front());
      incoming_.pop_front();
      take(event);
    } else {
      return;
    }
  }
}

void Session::take(PacketReader::Event& event) {
  using Event = PacketReader::Event;
  switch (event.kind) {
    case Event::kAck:
      return;
    case Event::kNak:
      // Sends the last frame again as it was, without carrying out the command a second time.
      if (ack_ && !last_sent_.empty()) send_(last_sent_);
      return;
    case Event::kInterrupt:
      // No reply here: the stop this brings about is reported through on_stop(). With the target
      // stopped there is nothing to interrupt.
      if (running_) target_.interrupt();
      return;
    case Event::kBadChecksum:
      // With acknowledgements on, `-` makes the debugger send the packet again, so this copy is
      // dropped. Without them it goes on like a good packet and gets an error reply in its turn.
      if (ack_) {
        send_("-");
        return;
      }
      break;
    case Event::kTooLong:
    case Event::kPacket:
      break;
  }
  // One that cannot wait is not acknowledged: the debugger is disconnected instead.
  if (running_ && !room_to_wait(event))
    return disconnect("more than " + std::to_string(kMaxWaitingPackets) + " packets or " +
                      std::to_string(kMaxWaitingBytes / 1024) + " KiB sent while the target ran");
  // Acknowledged on arrival, even if the answer has to wait for a stop; otherwise the debugger
  // would time out and send it again.
  if (ack_) send_("+");
  if (!running_) return answer(event);
  // The size is added before the move empties the payload; process() subtracts the same amount
  // when it takes the packet up.
  waiting_bytes_ += event.payload.size();
  waiting_.push_back(std::move(event));
}

bool Session::room_to_wait(const PacketReader::Event& event) const {
  return waiting_.size() < kMaxWaitingPackets &&
         waiting_bytes_ + event.payload.size() <= kMaxWaitingBytes;
}

void Session::answer(const PacketReader::Event& event) {
  if (event.kind == PacketReader::Event::kPacket)
    dispatch(event.payload);
  else
    reply(event.kind == PacketReader::Event::kTooLong ? kTooLong : kBadChecksum);
}

// Says why on the debugger's console (the target runs: GDB shows `O` output then), and leaves
// as a debugger that went away does.
void Session::disconnect(const std::string& reason) {
  disconnect_reason_ = reason;
  // While attaching, the debugger has resumed nothing and does not expect console output.
  if (!attaching_)
    send_(frame_packet(letter('O', to_hex("the debugger was disconnected: " + reason + "\n"))));
  waiting_.clear();
  incoming_.clear();
  disconnected();
}

void Session::reply(std::string_view payload) {
  // Kept for a `-` from the debugger, which asks for this frame again.
  last_sent_ = frame_packet(payload);
  send_(last_sent_);
}

void Session::dispatch(std::string_view packet) {
  // An empty packet becomes command '\0' and gets the empty reply, which tells GDB that a command
  // is not supported.
  const char command = packet.empty() ? '\0' : packet[0];
  const std::string_view args = packet.empty() ? packet : packet.substr(1);
  switch (command) {
    case 'q':
    case 'Q':
      return query(packet);
    case 'v':
      if (packet.starts_with("vCont?")) return reply("vCont;c;C;s;S;t");
      if (packet.starts_with("vCont;")) return vcont(packet.substr(6));
      if (packet.starts_with("vKill")) {
        // Replied to before the kill, which finishes the session; a plain `k` gets no reply.
        reply("OK");
        return kill();
      }
      return reply("");
    case '?':  // asked afresh: a monitor reset may have changed it
      if (const auto stop = target_.halt()) stop_ = *stop;
      return reply_stop(stop_);
    case 'g':
      return read_registers();
    case 'G':
      return write_registers(args);
    case 'p':
      return read_register(args);
    case 'P':
      return write_register(args);
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, false);
    case 'X':
      return write_memory(args, true);
    case 'Z':
      return breakpoint(args, true);
    case 'z':
      return breakpoint(args, false);
    case 'b':  // bs, bc: back through the history the target keeps
      if (args == "s") return resume(ResumeAction::kStepBack);
      if (args == "c") return resume(ResumeAction::kContinueBack);
      return reply("");
    case 'c':
      return resume_at(args, ResumeAction::kContinue);
    case 's':
      return resume_at(args, ResumeAction::kStep);
    case 'C':
      return resume_with_signal(args, ResumeAction::kContinue);
    case 'S':
      return resume_with_signal(args, ResumeAction::kStep);
    case 'H':
    case 'T':
      // `H` has an operation letter before the thread, which is skipped: "Hg0" is judged as "0".
      // The test for empty arguments is needed because substr(1) of an empty view throws.
      return reply(names_our_thread(args.empty() ? args : args.substr(command == 'H')) ? "OK"
                                                                                       : "E16");
    case 'D':
      return detach();
    case 'k':
      return kill();
    default:
      return reply("");
  }
}

void Session::query(std::string_view packet) {
  if (packet.starts_with("qSupported")) return supported(packet.substr(10));
  if (packet == "QStartNoAckMode") {
    reply("OK");
    // This packet was already acknowledged in take(); the ones after it are not.
    ack_ = false;
    return;
  }
  if (packet.starts_with("qXfer:features:read:")) return features_read(packet.substr(20));
  if (packet.starts_with("qRcmd,")) return monitor(packet.substr(6));
  // "1" says that the target existed before the debugger came, so GDB detaches from it on quitting
  // instead of killing it.
  if (packet.starts_with("qAttached")) return reply("1");
  if (packet == "qC") return reply("QC1");
  if (packet == "qfThreadInfo") return reply("m1");
  if (packet == "qsThreadInfo") return reply("l");
  if (packet.starts_with("qSymbol")) return reply("OK");
  reply("");
}

void Session::supported(std::string_view features) {
  // Remembered for reply_stop(), which names a breakpoint as the reason only to a debugger that
  // announced it understands this.
  gdb_swbreak_ = features.find("swbreak+") != std::string_view::npos;
  gdb_hwbreak_ = features.find("hwbreak+") != std::string_view::npos;
  reply("PacketSize=" + hex32(kPacketSize) +
        ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+;ReverseStep+;"
        "ReverseContinue+");
}

// "ANNEX:OFFSET,LENGTH": a piece of the target description, `m` while more follows.
void Session::features_read(std::string_view args) {
  const size_t colon = args.find(':');
  if (colon == std::string_view::npos) return reply(kMalformed);
  if (args.substr(0, colon) != "target.xml") return reply("E00");
  const auto range = parse_range(args.substr(colon + 1), '\0');
  if (!range) return reply(kMalformed);
  const std::string& xml = target_description();
  // Keeps the subtraction below from wrapping. An offset equal to the size is allowed and gives an
  // empty last piece.
  if (range->address > xml.size()) return reply(kMalformed);
  // Half a packet at most, because escaping can double the data. With a 3000-byte text, "bb0,100"
  // starts at 2992, so the length is cut to 8 and the reply is marked `l`.
  const size_t length =
      std::min<size_t>({range->length, xml.size() - range->address, kPacketSize / 2});
  const bool last = range->address + length >= xml.size();
  reply(letter(last ? 'l' : 'm',
               escape_binary(std::string_view(xml).substr(range->address, length))));
}

void Session::monitor(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes) return reply(kMalformed);
  const std::string answer = target_.monitor(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // The command and its answer both travel as hex. An answer without text becomes "OK", since an
  // empty reply would mean that the command is unknown.
  reply(answer.empty() ? "OK" : to_hex(answer + "\n"));
}

void Session::read_registers() {
  std::string out;
  for (int n = 0; n < kGeneralRegisters; ++n) {
    uint32_t value = 0;
    // One unreadable register fails the whole reply, because the values are told apart by position
    // alone.
    if (!target_.read_register(n, value)) return reply(kMemoryFault);
    out += register_hex(value);
  }
  reply(out);
}

void Session::write_registers(std::string_view hex) {
  // 17 registers of 8 digits make exactly 136. All are parsed before the first is written, so a
  // malformed packet changes no register; a write the target refuses leaves the earlier ones
  // written.
  if (hex.size() != kGeneralRegisters * 8) return reply(kMalformed);
  uint32_t values[kGeneralRegisters];
  for (int n = 0; n < kGeneralRegisters; ++n) {
    const auto value = parse_register_hex(hex.substr(8 * n, 8));
    if (!value) return reply(kMalformed);
    values[n] = *value;
  }
  for (int n = 0; n < kGeneralRegisters; ++n)
    if (!target_.write_register(n, values[n])) return reply(kMemoryFault);
  reply("OK");
}

void Session::read_register(std::string_view args) {
  // The number is hex: "10" is 16, the cpsr. It is checked against the table before the target
  // sees it.
  const auto number = parse_hex32(args);
  uint32_t value = 0;
  if (!number || *number >= kRegisterCount) return reply(kMalformed);
  if (!target_.read_register(static_cast<int>(*number), value)) return reply(kMemoryFault);
  reply(register_hex(value));
}

// "f=00800000" sets register 15, the pc, to 0x8000: the number is plain hex, the value least
// significant byte first.
void Session::write_register(std::string_view args) {
  const size_t equals = args.find('=');
  if (equals == std::string_view::npos) return reply(kMalformed);
  const auto number = parse_hex32(args.substr(0, equals));
  const auto value = parse_register_hex(args.substr(equals + 1));
  if (!number || *number >= kRegisterCount || !value) return reply(kMalformed);
  reply(target_.write_register(static_cast<int>(*number), *value) ? "OK" : kMemoryFault);
}

void Session::read_memory(std::string_view args) {
  const auto range = parse_range(args, '\0');
  // The length is checked before the buffer is made, so a huge request allocates no memory.
  if (!range || range->length > kMaxRead) return reply(kMalformed);
  std::vector<uint8_t> bytes(range->length);
  const size_t got = target_.read_memory(range->address, bytes);
  // A read that got only some of the bytes answers with those; it is a fault only if none came.
  if (got == 0 && range->length > 0) return reply(kMemoryFault);
  reply(to_hex(std::span(bytes).first(got)));
}

void Session::write_memory(std::string_view args, bool binary) {
  const auto range = parse_range(args, ':');
  if (!range) return reply(kMalformed);
  std::vector<uint8_t> bytes;
  if (binary) {
    const auto data = unescape_binary(range->rest);
    if (!data) return reply(kMalformed);
    bytes.assign(data->begin(), data->end());
  } else {
    auto data = from_hex(range->rest);
    if (!data) return reply(kMalformed);
    bytes = std::move(*data);
  }
  // The length sent must match the decoded data, not the characters on the wire: two for each byte
  // in hex, one or two in binary.
  if (bytes.size() != range->length) return reply(kMalformed);
  // GDB probes for `X` with an empty write, which must succeed whatever the address.
  if (bytes.empty()) return reply("OK");
  // A partial write is reported as a fault, though the bytes before the failing one may have been
  // written.
  reply(target_.write_memory(range->address, bytes) == bytes.size() ? "OK" : kMemoryFault);
}

// "TYPE,ADDR,KIND" for Z (insert) and z (remove).
void Session::breakpoint(std::string_view args, bool insert) {
  // An empty reply tells GDB that the type is not supported. The digit is cast to BreakpointType
  // below, so the enumerators' values have to follow the protocol's numbers 0 to 4.
  if (args.size() < 2 || args[1] != ',' || args[0] < '0' || args[0] > '4') return reply("");
  // The kind is read as the range's length: "0,8000,4" is type 0 at 0x8000 with kind 4.
  const auto range = parse_range(args.substr(2), '\0');
  if (!range) return reply(kMalformed);
  const auto type = static_cast<BreakpointType>(args[0] - '0');
  const bool done = insert ? target_.insert_breakpoint(type, range->address, range->length)
                           : target_.remove_breakpoint(type, range->address, range->length);
  reply(done ? "OK" : kMalformed);
}

void Session::remove_all_breakpoints() { target_.remove_all_breakpoints(); }

// `c` and `s`, optionally with the address to resume at.
void Session::resume_at(std::string_view address, ResumeAction action) {
  // The pc is written before the target resumes; if that fails, the target stays stopped and the
  // debugger gets an error instead of a stop.
  if (!address.empty()) {
    const auto pc = parse_hex32(address);
    if (!pc) return reply(kMalformed);
    if (!target_.write_register(kPc, *pc)) return reply(kMemoryFault);
  }
  resume(action);
}

// `C SIG[;ADDR]` and `S SIG[;ADDR]`: the board has no signals to deliver, so the signal goes.
void Session::resume_with_signal(std::string_view args, ResumeAction action) {
  const size_t semicolon = args.find(';');
  // The signal must be valid hex but is then dropped: "05;8000" resumes at 0x8000 just as a plain
  // resume with that address would.
  if (!parse_hex32(args.substr(0, semicolon))) return reply(kMalformed);
  resume_at(semicolon == std::string_view::npos ? "" : args.substr(semicolon + 1), action);
}

// "ACTION[:THREAD];...": the leftmost action naming our thread applies.
void Session::vcont(std::string_view actions) {
  // Of "c:2;s:1" the first action is for another thread and is passed over, so the target steps.
  // An action without a thread applies to ours.
  while (!actions.empty()) {
    const size_t semicolon = actions.find(';');
    std::string_view action = actions.substr(0, semicolon);
    actions = semicolon == std::string_view::npos ? "" : actions.substr(semicolon + 1);
    const size_t colon = action.find(':');
    if (colon != std::string_view::npos && !names_our_thread(action.substr(colon + 1))) continue;
    action = action.substr(0, colon);
    if (action.empty()) break;
    if (action == "c" || (action[0] == 'C' && parse_hex32(action.substr(1))))
      return resume(ResumeAction::kContinue);
    if (action == "s" || (action[0] == 'S' && parse_hex32(action.substr(1))))
      return resume(ResumeAction::kStep);
    // Packets are dispatched only while the target is stopped, so a request to stop is answered at
    // once with a stop reply.
    if (action == "t") return reply("T00thread:1;");
    return reply(kMalformed);
  }
  reply(kMalformed);
}

void Session::resume(ResumeAction action) {
  // Set before the call because on_stop() ignores stops while running_ is false. If the target
  // refuses, it is taken back and the error is the reply.
  running_ = true;
  if (!target_.resume(action)) {
    running_ = false;
    reply(kMalformed);
  }
}

void Session::on_stop(const StopEvent& stop) {
  // A stop with no resume to answer is dropped: a second stop reply would put the debugger out of
  // step with its requests.
  if (!running_ || finished_) return;
  running_ = false;
  stop_ = stop;
  // The stop is only stored, and process() then answers what arrived while the target was coming
  // to a halt.
  if (std::exchange(attaching_, false)) return process();  // the debugger asks with `?`
  if (!stop.message.empty()) {
    // Goes out before the stop reply, since GDB accepts console output only while it waits for the
    // target.
    last_sent_ = frame_packet(letter('O', to_hex(stop.message + "\n")));
    send_(last_sent_);
  }
  reply_stop(stop);
  if (stop.kind == StopKind::kExited) {
    // Packets still waiting are left unanswered: the program they were meant for has ended.
    finished_ = true;
    return;
  }
  process();
}

void Session::reply_stop(const StopEvent& stop) {
  if (stop.kind == StopKind::kExited)
    return reply(letter('W', hex8(static_cast<unsigned>(stop.exit_code))));
  // With signal 5 at a hardware breakpoint the reply starts "T05hwbreak:;0b:", followed by the
  // value of r11.
  std::string out = letter('T', hex8(static_cast<unsigned>(stop.signal)));
  switch (stop.kind) {
    case StopKind::kSoftwareBreak:
      if (gdb_swbreak_) out += "swbreak:;";
      break;
    case StopKind::kHardwareBreak:
      if (gdb_hwbreak_) out += "hwbreak:;";
      break;
    case StopKind::kWriteWatch:
      out += "watch:" + hex32(stop.data_address) + ";";
      break;
    case StopKind::kReadWatch:
      out += "rwatch:" + hex32(stop.data_address) + ";";
      break;
    case StopKind::kAccessWatch:
      out += "awatch:" + hex32(stop.data_address) + ";";
      break;
    case StopKind::kHistoryStart:
      out += "replaylog:begin;";
      break;
    default:
      break;
  }
  // The registers a backtrace starts from, so GDB need not ask for them.
  for (int n : {11, 13, 14, kPc, kCpsr}) {
    uint32_t value = 0;
    // Register numbers are hex here too, so the pc is "0f" and the cpsr "10". One that cannot be
    // read is left out, and GDB can ask for it.
    if (target_.read_register(n, value)) out += hex8(n) + ":" + register_hex(value) + ";";
  }
  reply(out + "thread:1;");
}

void Session::detach() {
  // Taken out before the target is let go, with no debugger left to handle a hit.
  remove_all_breakpoints();
  reply("OK");
  // Set before the target is released, so that a stop it reports from then on is ignored by
  // on_stop().
  finished_ = true;
  target_.detach();
}

void Session::kill() {
  remove_all_breakpoints();
  finished_ = true;
  target_.kill();
}

void Session::disconnected() {
  // After a detach, a kill or an exit the closing connection must not halt the target again.
  if (finished_) return;
  finished_ = true;
  if (running_) {
    // The stop that follows the request gets no reply, as there is no debugger left to read it.
    running_ = false;
    target_.halt();  // asked to stop, not waited for
  }
  // Left in place, they would stop the target for the next debugger, which did not set them.
  remove_all_breakpoints();
}

}  // namespace s3cev40::gdb

#pragma once
// One debugger's conversation with the target: the packets it sends, decoded and answered,
// and the stop replies owed after a resume. Transport-free: bytes come in through receive()
// and go out through the Send function, all on one thread (the stub's).
//
// Every whole packet gets one acknowledgement (`+`) or refusal (`-`) and, when acknowledged,
// one answer. A packet with a bad checksum is refused with `-` (the debugger sends it again);
// once acknowledgements are off it gets `E05` instead, unexecuted. A packet cut off by the
// next `$` is dropped without a word. A packet longer than kPacketSize gets `E07`; a malformed
// one (bad hex, missing fields, numbers out of range) `E16`; memory nothing answers at `E0e`.
// Unknown packets get the empty reply.
//
// Bounds, so that a debugger that sends faster than it reads cannot grow the stub: while the
// transport says replies are backlogged, no packet is taken up (the transport stops reading
// until they have gone; see wants_input). Packets that arrive while the target runs wait
// until it stops, up to kMaxWaitingPackets and kMaxWaitingBytes; a debugger that sends more
// is told why and disconnected, leaving the target stopped as one that went away.
//
// Attaching to a running target asks it to stop without waiting: the packets that come
// before it has stopped wait for that stop like those sent while it runs.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "front/gdb/packet.h"
#include "front/gdb/target.h"

namespace s3cev40::gdb {

// The largest packet either side sends, in bytes of payload (announced in qSupported).
inline constexpr size_t kPacketSize = 0x20000;
// What may wait for a running target to stop: packets, and their bytes of payload.
inline constexpr size_t kMaxWaitingPackets = 64;
inline constexpr size_t kMaxWaitingBytes = 4 * kPacketSize;

class Session {
 public:
  using Send = std::function<void(std::string bytes)>;
  // True while what was sent waits to go out beyond the transport's bound.
  using Backlogged = std::function<bool()>;

  // Attaches: the target is asked to stop (if it runs); the session starts from its stop.
  Session(Target& target, Send send, Backlogged backlogged = {});

  void receive(std::string_view bytes);
  // False while packets received are held back (replies backlogged): read nothing more.
  bool wants_input() const;
  // What was sent has gone out: the packets held back are taken up again.
  void drained();
  // The target stopped after a resume; ignored when no resume is outstanding.
  void on_stop(const StopEvent& stop);
  // The connection is gone: a running target is asked to stop, the breakpoints go.
  void disconnected();

  bool running() const { return running_; }
  // After `D`, `k` or an exit: the connection closes once what was sent has gone.
  bool finished() const { return finished_; }
  // Why the session disconnected the debugger (empty unless it did).
  const std::string& disconnect_reason() const { return disconnect_reason_; }

 private:
  void process();
  void take(PacketReader::Event& event);
  bool room_to_wait(const PacketReader::Event& event) const;
  void answer(const PacketReader::Event& event);
  void disconnect(const std::string& reason);
  bool backlogged() const { return backlogged_ && backlogged_(); }
  void dispatch(std::string_view packet);
  void reply(std::string_view payload);
  void reply_stop(const StopEvent& stop);
  void resume(ResumeAction action);

  void query(std::string_view packet);
  void supported(std::string_view features);
  void features_read(std::string_view args);
  void monitor(std::string_view hex);
  void read_registers();
  void write_registers(std::string_view hex);
  void read_register(std::string_view args);
  void write_register(std::string_view args);
  void read_memory(std::string_view args);
  void write_memory(std::string_view args, bool binary);
  void breakpoint(std::string_view args, bool insert);
  void resume_at(std::string_view args, ResumeAction action);
  void resume_with_signal(std::string_view args, ResumeAction action);
  void vcont(std::string_view actions);
  void detach();
  void kill();
  void remove_all_breakpoints();

  Target& target_;
  Send send_;
  Backlogged backlogged_;
  PacketReader reader_{kPacketSize};
  std::deque<PacketReader::Event> incoming_;  // received, not yet taken up
  bool ack_ = true;
  bool running_ = false;
  bool attaching_ = false;  // running_ only until the stop the attach asked for
  bool finished_ = false;
  std::string disconnect_reason_;
  // What the debugger said it understands in its qSupported.
  bool gdb_swbreak_ = false, gdb_hwbreak_ = false;
  std::string last_sent_;                    // sent again on a `-`
  std::deque<PacketReader::Event> waiting_;  // acknowledged while the target ran
  size_t waiting_bytes_ = 0;
  StopEvent stop_;
};

}  // namespace s3cev40::gdb

#pragma once
// One debugger's conversation with the target: the packets it sends, decoded and answered,
// and the stop replies owed after a resume. Transport-free: bytes come in through receive()
// and go out through the Send function, all on one thread (the stub's).
//
// Errors: a packet with a bad checksum or cut off by the next `$` is refused with `-` (the
// debugger sends it again); once acknowledgements are off it gets `E05` instead, unexecuted.
// A packet longer than kPacketSize gets `E07`; a malformed one (bad hex, missing fields,
// numbers out of range) `E16`; memory nothing answers at `E0e`. Unknown packets get the empty
// reply. Packets that arrive while the target runs wait until it stops.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gdb/packet.h"
#include "gdb/target.h"

namespace s3cev40::gdb {

// The largest packet either side sends, in bytes of payload (announced in qSupported).
inline constexpr size_t kPacketSize = 0x20000;

class Session {
 public:
  using Send = std::function<void(std::string bytes)>;

  // Attaches: the target stops (if it ran) and the session starts from its stop.
  Session(Target& target, Send send);

  void receive(std::string_view bytes);
  // The target stopped after a resume; ignored when no resume is outstanding.
  void on_stop(const StopEvent& stop);
  // The connection is gone: a running target is stopped, the breakpoints go.
  void disconnected();

  bool running() const { return running_; }
  // After `D`, `k` or an exit: the connection closes once what was sent has gone.
  bool finished() const { return finished_; }

 private:
  void handle(PacketReader::Event& event);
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
  PacketReader reader_{kPacketSize};
  std::vector<PacketReader::Event> events_;
  bool ack_ = true;
  bool running_ = false;
  bool finished_ = false;
  // What the debugger said it understands in its qSupported.
  bool gdb_swbreak_ = false, gdb_hwbreak_ = false;
  std::string last_sent_;                    // sent again on a `-`
  std::deque<PacketReader::Event> waiting_;  // arrived while the target ran
  StopEvent stop_;
  // Inserted breakpoints and watchpoints, counted: the same one twice needs two removals.
  std::map<std::tuple<BreakpointType, uint32_t, uint32_t>, int> breakpoints_;
};

}  // namespace s3cev40::gdb

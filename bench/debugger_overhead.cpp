// Guest speed of a run held by an attached debugger that has continued it (the stub listening,
// a client connected, the run's slices asking the target before and after each), with no
// breakpoint and with one breakpoint set in code the loop does not run, against the same run
// without a debugger, in one process: the runs alternate and the best of each counts.
#include <chrono>
#include <cstdio>
#include <thread>

#include "../tests/board/front/gdb/gdb_client.h"
#include "front/gdb/board_target.h"
#include "front/gdb/server.h"
#include "machine/board.h"
#include "machine/runner.h"
#include "sim/duration.h"

namespace {

using namespace s3cev40;

// Forever: load, increment and store each of 4096 words from 0x0c400000 on.
const std::vector<uint32_t> kLoop = {0xe3a00531, 0xe1a02000, 0xe3a03a01, 0xe592c000, 0xe28cc001,
                                     0xe482c004, 0xe2533001, 0x1afffffa, 0xeafffff7};
constexpr uint32_t kCode = 0x0c100000;
constexpr Duration kRun = Duration::seconds(2);

std::unique_ptr<Board> fresh_board(CpuEngineKind cpu) {
  auto board = std::make_unique<Board>(BoardOptions{.cpu = cpu});
  board->boot(ElfImage::from_code(kCode, kLoop, {{"main", kCode, 36, true}}));
  board->write32(0x01d30000, 0);  // WTCON: the watchdog would reset the board mid-run
  return board;
}

enum class Debugger { kNone, kAttached, kOneBreakpoint };

// Where the breakpoint goes: after the loop, never reached.
constexpr uint32_t kElsewhere = kCode + 4 * 16;

// Million guest instructions per wall second over kRun of virtual time, through the run loop;
// with a debugger, each slice asks the target first and reports to it after.
double mips(CpuEngineKind cpu, Debugger mode) {
  const bool debugger = mode != Debugger::kNone;
  std::unique_ptr<Board> board = fresh_board(cpu);
  gdb::BoardTarget target(*board, true);
  std::unique_ptr<gdb::Server> server;
  std::unique_ptr<gdb::testing::GdbClient> client;
  if (debugger) {
    server = std::make_unique<gdb::Server>(target, gdb::ServerOptions{});
    server->start();
    client = std::make_unique<gdb::testing::GdbClient>(server->port());
    client->no_ack();
    char insert[32];
    std::snprintf(insert, sizeof insert, "Z0,%x,4", kElsewhere);
    if (mode == Debugger::kOneBreakpoint && client->ask(insert) != "OK")
      std::fprintf(stderr, "the breakpoint was refused\n");
    client->send("c");
  }
  const uint64_t end = kRun.in_ps();
  const auto start = std::chrono::steady_clock::now();
  Runner(*board, debugger ? &target : nullptr).run_until_ps(end);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double result = static_cast<double>(board->instructions()) / wall / 1e6;
  if (debugger) {  // Ctrl-C: the board stops after its next slice
    client->send_raw("\x03");
    while (!target.held()) target.work_done(board->run_for_ns(1000), gdb::BoardTarget::Work::kRun);
    client->packet();
  }
  return result;
}

}  // namespace

int main() {
  for (const CpuEngineKind cpu : {CpuEngineKind::kDynarmic, CpuEngineKind::kUnicorn}) {
    double without = 0, with = 0, breakpoint = 0;
    for (int round = 0; round < 3; ++round) {
      without = std::max(without, mips(cpu, Debugger::kNone));
      with = std::max(with, mips(cpu, Debugger::kAttached));
      breakpoint = std::max(breakpoint, mips(cpu, Debugger::kOneBreakpoint));
    }
    std::printf("%s:\n", cpu_engine_name(cpu));
    std::printf("  guest speed without a debugger:                      %8.1f MIPS\n", without);
    std::printf(
        "  with a debugger attached, no breakpoints, continued: %8.1f MIPS (%.3f of "
        "without)\n",
        with, with / without);
    std::printf(
        "  with one breakpoint set elsewhere, continued:        %8.1f MIPS (%.3f of "
        "without)\n",
        breakpoint, breakpoint / without);
  }
  return 0;
}

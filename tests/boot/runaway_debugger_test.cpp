// Runaway code under the debugger (`run --gdb`): the interrupt byte stops it, and a debugger
// that goes away while it runs leaves it stopped for the next, which is answered there.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "../firmware/raw_gdb_client.h"
#include "../firmware/test_files.h"
#include "cpu/cpu_engine.h"

namespace s3cev40 {
namespace {

using testing::framed;
using testing::RawClient;

// Waits until `text()` says `what` (false after a minute: a guard against a hang only).
template <class Text>
bool wait_until_said(const Text& text, const std::string& what) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (text().find(what) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(RunawayCodeUnderTheDebugger, TheInterruptStopsItAndADebuggerLeavingItBlocksNoOther) {
  for (const char* image : {"runaway_zeroed.elf", "runaway_jump.elf"}) {
    SCOPED_TRACE(image);
    const auto dir = testing::temp_dir(std::string("runaway_gdb_") + image);
    const testing::Command run({"run", std::string(BOOT_IMAGE_DIR) + "/" + image, "--gdb", "0",
                                "--cpu", cpu_engine_name(default_cpu_engine())},
                               dir);
    const auto errors = [&] { return run.errors(); };
    ASSERT_TRUE(wait_until_said(errors, " at 127.0.0.1:")) << run.errors();
    std::smatch port;
    const std::string said = run.errors();
    ASSERT_TRUE(std::regex_search(said, port, std::regex(" at 127\\.0\\.0\\.1:([0-9]+)")));

    RawClient gdb(port[1]);
    ASSERT_TRUE(gdb.send(framed("QStartNoAckMode")));
    EXPECT_EQ(gdb.packet(), "OK");
    ASSERT_TRUE(gdb.send(framed("c")));
    ASSERT_TRUE(wait_until_said([&] { return run.output(); }, "R"));  // in the runaway code
    ASSERT_TRUE(gdb.send("\x03"));
    EXPECT_EQ(gdb.packet().substr(0, 3), "T02");
    ASSERT_TRUE(gdb.send(framed("c")));
    gdb.close();  // while it runs there again
    EXPECT_TRUE(wait_until_said(errors, "the debugger went away; the target is stopped"));

    RawClient next(port[1]);
    ASSERT_TRUE(next.send(framed("?")));
    EXPECT_EQ(next.packet().substr(0, 3), "T02");
    ASSERT_TRUE(next.send(framed("k")));
    EXPECT_EQ(run.wait(), 0) << run.errors();
    EXPECT_NE(run.errors().find("killed by the debugger at "), std::string::npos) << run.errors();
  }
}

}  // namespace
}  // namespace s3cev40

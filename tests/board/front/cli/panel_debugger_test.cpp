// serve --gdb: the front panel and a debugger on one board, each over its own socket as the
// page and gdb-multiarch speak to them. The page's state says when the debugger holds the
// board and why; the page's pause and reset stop the board for the debugger, and are refused
// while it holds the board; a debugger that goes away or kills the program leaves the board
// waiting for the next one; the stopped board still answers the page.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "../gdb/gdb_client.h"
#include "front/cli/debugger.h"
#include "front/gdb/packet.h"
#include "front/panel/panel_client.h"
#include "front/panel/panel_server.h"

namespace s3cev40 {
namespace {

using gdb::testing::GdbClient;
using nlohmann::json;
using testing::PanelClient;

constexpr uint32_t kCode = 0x0c100000;

// A count down that never ends, so the board runs until something stops it.
ElfImage spinning_program() {
  return ElfImage::from_code(kCode, {0xe2500001 /* subs r0, r0, #1 */, 0xeafffffd /* b . - 4 */},
                             {{"main", kCode, 8, true}});
}

// `b .` with interrupts off: the board halts at once.
ElfImage halting_program() {
  return ElfImage::from_code(kCode, {0xeafffffe}, {{"main", kCode, 4, true}});
}

// The text of a console output packet ("O" and hex).
std::string output_text(const std::string& packet) {
  if (packet.empty() || packet[0] != 'O') return "not an output packet: " + packet;
  const auto bytes = gdb::from_hex(packet.substr(1));
  return bytes ? std::string(bytes->begin(), bytes->end()) : "not hex: " + packet;
}

class PanelDebuggerTest : public ::testing::Test {
 protected:
  void start(ElfImage image, bool wait_at_main = true) {
    board_ = std::make_unique<PanelBoard>(std::move(image), "silence");
    DebuggerOptions gdb;
    gdb.port = 0;
    gdb.no_wait = !wait_at_main;
    debugger_ = Debugger::open(board_->board(), gdb);
    PanelServerOptions options;
    options.port = 0;
    options.mode = RunMode::kFast;
    options.debugger = debugger_->view();
    server_ = std::make_unique<PanelServer>(*board_, options);
    debugger_->start(&server_->session());
    thread_ = std::thread([this] { server_->run(); });
    const std::string port = std::to_string(server_->port());
    page_ = testing::connect_panel(server_->port(), "http://127.0.0.1:" + port);
    ASSERT_TRUE(page_->open);
  }

  ~PanelDebuggerTest() override {
    gdb_.reset();
    if (!server_) return;
    debugger_->stop();
    server_->stop();
    thread_.join();
  }

  void attach() {
    gdb_ = std::make_unique<GdbClient>(debugger_->port());
    gdb_->ask("qSupported:swbreak+;hwbreak+");
    gdb_->no_ack();
  }

  // The next message of `type` from the server that satisfies `condition`; a failed test
  // rather than a hang when none comes (states come at least five times a second).
  json next(const std::string& type, const std::function<bool(const json&)>& condition = {}) {
    for (int i = 0; i < 2000; ++i) {
      const auto m = page_->next_json();
      if (!m) break;
      if ((*m)["type"] == type && (!condition || condition(*m))) return *m;
    }
    ADD_FAILURE() << "no such " << type << " message came";
    return json::object();
  }
  json state(const std::function<bool(const json&)>& condition) { return next("state", condition); }

  // The server's answer to an image sent as the page sends one.
  boost::beast::http::response<boost::beast::http::string_body> upload(std::string body) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    http::request<http::string_body> req{http::verb::post, "/image?name=other.elf", 11};
    req.set(http::field::host, host);
    req.set(http::field::origin, "http://" + host);
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  }

  static bool holds(const json& s) { return s.contains("debugger") && s["debugger"]["holds"]; }
  static bool runs_on(const json& s, double after) {
    return !holds(s) && s["time"].get<double>() > after;
  }

  std::unique_ptr<PanelBoard> board_;
  std::unique_ptr<Debugger> debugger_;
  std::unique_ptr<PanelServer> server_;
  std::thread thread_;
  std::unique_ptr<PanelClient> page_;
  std::unique_ptr<GdbClient> gdb_;
};

TEST_F(PanelDebuggerTest, ThePageShowsTheBoardStoppedByTheDebuggerUntilItContinues) {
  start(spinning_program());
  json s = state([](const json& s) { return holds(s); });
  EXPECT_EQ(s["time"], 0.0);
  EXPECT_FALSE(s["debugger"]["connected"]);
  EXPECT_EQ(s["debugger"]["why"],
            "waiting in main (pc 0x0c100000) for a debugger to attach at 127.0.0.1:" +
                std::to_string(debugger_->port()));

  attach();
  EXPECT_EQ(gdb_->ask("?").substr(0, 3), "T05");
  s = state([](const json& s) { return s["debugger"]["connected"] == true; });
  EXPECT_TRUE(holds(s));
  EXPECT_EQ(s["time"], 0.0);
  // A board that stands still still answers the page.
  page_->send({{"type", "registers"}, {"id", 1}});
  EXPECT_EQ(next("registers")["where"], "main");

  gdb_->send("c");
  s = state([](const json& s) { return runs_on(s, 0.1); });
  EXPECT_EQ(s["debugger"]["why"], "the debugger lets the board run");

  gdb_->send_raw("\x03");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  s = state([](const json& s) { return holds(s); });
  EXPECT_EQ(s["debugger"]["why"].get<std::string>().rfind("interrupted by the debugger in main", 0),
            0u);
  EXPECT_EQ(s["rtf"], 0.0);
  const double held = s["time"];
  EXPECT_EQ(state([](const json&) { return true; })["time"], held) << "time stands still";

  EXPECT_EQ(gdb_->ask("D"), "OK");
  EXPECT_TRUE(gdb_->closed());
  state([&](const json& s) { return runs_on(s, held) && !s["debugger"]["connected"]; });
}

TEST_F(PanelDebuggerTest, ThePagesPauseAndResetStopTheBoardForTheDebugger) {
  start(spinning_program());
  attach();
  gdb_->send("c");
  state([](const json& s) { return runs_on(s, 0.05); });

  page_->send({{"type", "pause"}});
  EXPECT_EQ(output_text(gdb_->packet()), "paused from the front panel\n");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  json s = state([](const json& s) { return holds(s); });
  EXPECT_FALSE(s["paused"]);
  EXPECT_EQ(s["debugger"]["why"].get<std::string>().rfind("paused from the front panel in main", 0),
            0u);

  // While it holds the board, only the debugger lets it go on, or boots it afresh.
  const struct {
    const char* command;
    const char* notice;
  } refused[] = {
      {"resume", "Run: the debugger holds the board"},
      {"reset", "Reset: the debugger holds the board"},
      {"step", "Step: the debugger is in control of the board"},
  };
  for (const auto& r : refused) {
    page_->send(r.command == std::string("step") ? json{{"type", "step"}, {"ns", 1000000}}
                                                 : json{{"type", r.command}});
    EXPECT_EQ(next("notice")["message"].get<std::string>().rfind(r.notice, 0), 0u) << r.command;
  }
  const double held = s["time"];
  EXPECT_EQ(state([](const json&) { return true; })["time"], held);

  gdb_->send("c");
  state([&](const json& s) { return runs_on(s, held); });
  page_->send({{"type", "reset"}});
  EXPECT_EQ(output_text(gdb_->packet()), "the front panel reset the board\n");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T05");
  next("booted");
  s = state([](const json& s) { return holds(s); });
  EXPECT_EQ(s["time"], 0.0);
  EXPECT_EQ(s["debugger"]["why"], "the front panel reset the board in main (pc 0x0c100000)");
  EXPECT_EQ(gdb_->ask("p0f"), "0000100c");  // the debugger reads the new board: pc at main
}

// A register as gdb sends it: the value's bytes in hex, lowest first.
uint32_t gdb_word(const std::string& hex) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::stoul(hex.substr(2 * i, 2), nullptr, 16);
  return v;
}

std::string word_text(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

TEST_F(PanelDebuggerTest, TheDebugViewsShowWhatTheDebuggerStoppedAndWrote) {
  start(spinning_program());
  attach();
  gdb_->send("c");
  state([](const json& s) { return runs_on(s, 0.05); });
  gdb_->send_raw("\x03");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  const uint32_t r0 = gdb_word(gdb_->ask("p0")), pc = gdb_word(gdb_->ask("p0f"));
  page_->send({{"type", "cpu"}, {"id", 1}});
  json cpu = next("cpu");
  EXPECT_EQ(cpu["registers"][0], word_text(r0));
  EXPECT_EQ(cpu["registers"][15], word_text(pc));
  page_->send({{"type", "disassembly"}, {"id", 2}, {"before", 0}, {"after", 2}});
  EXPECT_EQ(next("disassembly")["pc"], word_text(pc));

  // What the debugger writes, the views show at once.
  EXPECT_EQ(gdb_->ask("P0=78563412"), "OK");
  EXPECT_EQ(gdb_->ask("M0c100100,4:efbeadde"), "OK");
  page_->send({{"type", "cpu"}, {"id", 3}});
  EXPECT_EQ(next("cpu")["registers"][0], "0x12345678");
  page_->send({{"type", "memory"}, {"id", 4}, {"address", "0x0c100100"}, {"length", 4}});
  EXPECT_EQ(next("memory")["bytes"], json({0xef, 0xbe, 0xad, 0xde}));

  // The page's pause stops the board for the debugger; both see the same state.
  gdb_->send("c");
  state([](const json& s) { return runs_on(s, 0.1); });
  page_->send({{"type", "pause"}});
  EXPECT_EQ(output_text(gdb_->packet()), "paused from the front panel\n");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  page_->send({{"type", "cpu"}, {"id", 5}});
  cpu = next("cpu");
  EXPECT_EQ(cpu["registers"][0], word_text(gdb_word(gdb_->ask("p0"))));
  EXPECT_EQ(cpu["registers"][15], word_text(gdb_word(gdb_->ask("p0f"))));
}

TEST_F(PanelDebuggerTest, AnotherImageWaitsUntilTheDebuggerHasGone) {
  start(spinning_program());
  attach();
  const auto refused = upload("not an image");
  EXPECT_EQ(refused.result(), boost::beast::http::status::conflict);
  EXPECT_EQ(refused.body().rfind("a debugger is attached", 0), 0u) << refused.body();
  EXPECT_EQ(gdb_->ask("D"), "OK");
  EXPECT_TRUE(gdb_->closed());
  // Not a state from before the attach, when the board waited at main with no debugger yet:
  // after the detach it runs on.
  state([](const json& s) { return !s["debugger"]["connected"] && !holds(s); });
  // Without it, the image is looked at as ever.
  EXPECT_EQ(upload("not an image").result(), boost::beast::http::status::unprocessable_entity);
}

TEST_F(PanelDebuggerTest, ADebuggerThatGoesAwayLeavesTheBoardStoppedForTheNext) {
  start(spinning_program());
  attach();
  gdb_->send("c");
  state([](const json& s) { return runs_on(s, 0.05); });
  gdb_->close();
  json s = state([](const json& s) { return holds(s) && !s["debugger"]["connected"]; });
  EXPECT_NE(s["debugger"]["why"].get<std::string>().find("by a debugger that went away"),
            std::string::npos);
  // With no debugger to tell, the page's reset boots afresh, held for the next one.
  page_->send({{"type", "reset"}});
  s = state([](const json& s) { return holds(s) && s["time"] == 0.0; });
  attach();
  EXPECT_EQ(gdb_->ask("?").substr(0, 3), "T05");
  EXPECT_EQ(gdb_->ask("p0f"), "0000100c");
  gdb_->send("c");
  state([](const json& s) { return runs_on(s, 0.05); });
}

TEST_F(PanelDebuggerTest, KillAndMonitorResetBootAfreshAsThePageSeesIt) {
  start(spinning_program());
  attach();
  gdb_->send("c");
  state([](const json& s) { return runs_on(s, 0.05); });
  gdb_->send_raw("\x03");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  const std::string answer = gdb_->ask("qRcmd," + gdb::to_hex("reset"));
  const auto text = gdb::from_hex(answer);
  ASSERT_TRUE(text) << answer;
  EXPECT_EQ(std::string(text->begin(), text->end()),
            "reset: the image booted afresh and waits at main (pc 0x0c100000)\n");
  next("booted");
  EXPECT_TRUE(holds(state([](const json& s) { return s["time"] == 0.0; })));

  gdb_->send("c");
  state([](const json& s) { return runs_on(s, 0.05); });
  gdb_->send_raw("\x03");
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T02");
  gdb_->send("k");
  EXPECT_TRUE(gdb_->closed());
  next("booted");
  const json s = state([](const json& s) { return holds(s) && !s["debugger"]["connected"]; });
  EXPECT_EQ(s["time"], 0.0);
  EXPECT_EQ(s["debugger"]["why"].get<std::string>().rfind("waiting in main", 0), 0u);
}

TEST_F(PanelDebuggerTest, ADebuggerAttachesToABoardThatStandsStill) {
  // Halted before any debugger came: the one that attaches hears the halt.
  start(halting_program(), false);
  state([](const json& s) { return s["halted"] == true; });
  attach();
  EXPECT_EQ(gdb_->ask("?").substr(0, 3), "T05");
  json s = state([](const json& s) { return holds(s); });
  EXPECT_EQ(s["debugger"]["why"].get<std::string>().rfind("halted in main (pc 0x0c100000)", 0), 0u);
  // Continued, it halts again at once.
  gdb_->send("c");
  EXPECT_EQ(output_text(gdb_->packet()).rfind("halted in main", 0), 0u);
  EXPECT_EQ(gdb_->packet().substr(0, 3), "T05");
}

TEST_F(PanelDebuggerTest, ADebuggerTakesOverABoardThePagePaused) {
  start(spinning_program(), false);
  state([](const json& s) { return runs_on(s, 0.05); });
  page_->send({{"type", "pause"}});  // no debugger yet: the page's own pause
  const double paused = state([](const json& s) { return s["paused"] == true; })["time"];
  attach();
  EXPECT_EQ(gdb_->ask("?").substr(0, 3), "T02");
  const json s = state([](const json& s) { return holds(s); });
  EXPECT_FALSE(s["paused"]) << "the debugger's hold stands in for the page's pause";
  EXPECT_EQ(s["time"], paused);
  gdb_->send("c");
  state([&](const json& s) { return runs_on(s, paused); });
}

}  // namespace
}  // namespace s3cev40

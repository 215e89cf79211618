/*
 * Turns the parsed options of `serve` into a running panel: it checks them, builds the board,
 * opens the debugger if there is to be one, and hands both to a server whose run() holds the
 * thread until serving ends. The helpers report a bad option as a UsageError that starts with the
 * option's name. Board, inspection, debugger and server are built in that order because each later
 * one refers to earlier ones, and C++ destroys them in reverse. Once run() returns, the debugger
 * is stopped before the inspection is finished and the flash writes are saved.
 */
#include "front/cli/serve_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "front/cli/debugger.h"
#include "front/cli/option_checks.h"
#include "front/cli/usage_error.h"
#include "front/panel/panel_board.h"
#include "front/panel/panel_server.h"
#include "io/duration.h"
#include "io/host_file.h"
#include "io/microphone.h"

namespace s3cev40 {

namespace {

std::optional<std::chrono::milliseconds> stop_after(const ServeOptions& o) {
  if (o.stop_after.empty()) return std::nullopt;
  // An unreadable duration and a zero one are refused alike; an empty option never gets here and
  // means no limit.
  const auto ns = parse_duration_ns(o.stop_after);
  if (!ns || *ns == 0)
    throw UsageError{"--stop-after: '" + o.stop_after +
                     "' is not a positive duration (for example 30s, 2min)"};
  // Whole milliseconds, rounded down but never to 0: 30s gives 30000, while 500 ns would divide to
  // 0 and is raised to 1, so a positive limit stays positive.
  return std::chrono::milliseconds(std::max<uint64_t>(1, *ns / 1'000'000));
}

bool loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

uint16_t port(const ServeOptions& o) {
  // Checked while still 64 bits wide: after the cast 65536 would have become 0, which asks for any
  // free port.
  if (o.port < 0 || o.port > 65535)
    throw UsageError{"--port: " + std::to_string(o.port) + " is out of range (0 to 65535)"};
  return static_cast<uint16_t>(o.port);
}

std::unique_ptr<PanelBoard> panel_board(const ServeOptions& o) {
  // Read outside the try block, so that a problem with the image is not reported as one of --mic.
  BootImage image = boot_image(o.image, o.flash);
  try {
    return std::make_unique<PanelBoard>(std::move(image), o.mic,
                                        BoardOptions{.idle_skip = !o.no_idle_skip,
                                                     .cpu = cpu_engine_kind(o.cpu),
                                                     .strict_bus = o.strict_bus});
  } catch (const AudioFileError& e) {
    throw UsageError{std::string("--mic: ") + e.what()};
  } catch (const std::invalid_argument& e) {
    throw UsageError{std::string("--mic: ") + e.what()};
  }
}

// The panel's server, listening; a port in use is said with how to choose another.
std::unique_ptr<PanelServer> listen(PanelBoard& board, PanelServerOptions options) {
  try {
    return std::make_unique<PanelServer>(board, std::move(options));
  } catch (const PortInUseError& e) {
    throw UsageError(std::string(e.what()) +
                     " (another port: --port N, 0 for any free one; make run: PORT=N make run)");
  }
}

}  // namespace

// The options are bound to the fields of `o` by reference, so `o` must outlive the parsing. A
// field whose option is not given keeps the default from ServeOptions.
void add_serve_command(CLI::App& app, ServeOptions& o) {
  CLI::App* serve =
      app.add_subcommand("serve", "Run a firmware image and show the board in the browser");
  serve->add_option("IMAGE", o.image, "ARM ELF image to boot through the monitor (or --flash)")
      ->type_name("FILE")
      ->check(non_empty());
  add_flash_options(serve, o.flash);
  serve
      ->add_option("--port", o.port,
                   "TCP port of the panel, 0 to 65535 (default 8040; 0: any free port)")
      ->type_name("PORT")
      ->check(non_empty())
      ->check(port_check());
  serve
      ->add_option("--host", o.host,
                   "Address to listen on (default 127.0.0.1; others are reachable from the "
                   "network)")
      ->type_name("ADDRESS")
      ->check(non_empty());
  serve
      ->add_option("--mic", o.mic,
                   "What the microphone hears: browser (the page's microphone or file, the "
                   "default), FILE, tone:HZ or silence")
      ->type_name("browser|FILE|tone:HZ|silence")
      ->check(non_empty());
  serve->add_flag("--fast", o.fast, "Start as fast as possible instead of in real time");
  serve->add_flag("--watch", o.watch,
                  "Boot the image again whenever its file changes on disk (after a rebuild)");
  serve
      ->add_option("--cpu", o.cpu,
                   "The CPU engine: dynarmic (the default) or unicorn (the reference)")
      ->type_name("ENGINE")
      ->check(non_empty())
      ->check(cpu_engine_check());
  serve->add_flag("--no-idle-skip", o.no_idle_skip,
                  "Execute idle polling loops instead of jumping to the next event");
  serve->add_flag("--strict-bus", o.strict_bus,
                  "An access to an empty external bank is a data abort (default: stores are "
                  "lost, loads read 0xff per byte)");
  serve
      ->add_option("--stop-after", o.stop_after,
                   "Stop serving after DURATION of wall-clock time (for scripts)")
      ->type_name("DURATION")
      ->check(non_empty());
  add_debugger_options(*serve, o.gdb);
  add_inspect_options(*serve, o.inspect);
  serve->footer(
      "With --gdb, the debugger decides when the board runs. While it holds the board (at main "
      "before its first continue, after Ctrl-C, at a halt, or left by a debugger that went "
      "away) the page says \"stopped by the debugger\" and why, Run is refused, and keys, "
      "buttons and console input wait until the board runs on. While a debugger lets it run, "
      "the page's Pause stops it for the debugger as Ctrl-C does, and Reset boots it afresh "
      "stopped at main, GDB hearing why. While a debugger is attached, Step and Load image are "
      "refused, and Reset too while it holds the board (GDB could not be told; use monitor reset "
      "there). Kill in GDB boots the board afresh as at the start: held at main for the next "
      "debugger, or running with --gdb-no-wait.");
}

int serve_command(const ServeOptions& o) {
  // The duration, the port, --watch and the inspect options are checked first, so a mistake there
  // is reported before an image is read or a board built.
  const auto limit = stop_after(o);
  const uint16_t listen_port = port(o);
  if (o.watch && !o.flash.flash.empty())
    throw UsageError{"--watch: watches IMAGE, not a --flash image"};
  check_inspect_options(o.inspect);
  std::unique_ptr<PanelBoard> board = panel_board(o);
  // Installed before the server exists, so no run of the board through the panel comes ahead of
  // it.
  if (!o.flash.writes.empty()) board->keep_flash_with(flash_keeper(o.flash));
  Inspection inspection(o.inspect);  // over every boot the page makes, until serving stops
  inspection.start(*board);
  // May be null, hence the tests below. It is opened before the server because the server's
  // options take its view.
  const std::unique_ptr<Debugger> debugger = Debugger::open(board->board(), o.gdb);
  const std::unique_ptr<PanelServer> server =
      listen(*board, PanelServerOptions{.host = o.host,
                                        .port = listen_port,
                                        .mode = o.fast ? RunMode::kFast : RunMode::kRealTime,
                                        .stop_after = limit,
                                        .stop_on_signals = true,
                                        .watch = o.watch ? o.image : std::string(),
                                        .debugger = debugger ? debugger->view() : DebuggerView{}});
  // The debugger's connection goes before the runner that serves it.
  const struct StopFirst {
    // Declared last, so it is destroyed first on every way out, an exception from run() included.
    // On the normal path the debugger has been stopped already, so stop() has to bear a second
    // call.
    Debugger* debugger;
    ~StopFirst() {
      if (debugger) debugger->stop();
    }
  } stop_first{debugger.get()};
  if (!loopback(o.host))
    std::cerr << "s3cev40: warning: --host " << o.host
              << ": the panel is open to every machine that reaches this address; anyone "
                 "there can operate the board\n";
  board->set_log_sink([](const std::string& line) { std::cerr << "board: " << line << "\n"; });
  // The address comes from the server, not from the options, since with --port 0 the number is
  // known only once it listens. std::endl flushes, so a script reading a pipe sees the line before
  // run() blocks.
  std::cout << "s3cev40: the front panel is at " << server->url() << std::endl;
  if (debugger) {
    announce_debugger(o.gdb, debugger->port(), o.image.empty() ? o.flash.flash : o.image);
    // Needs the server's session, so it cannot be done where the debugger is opened.
    debugger->start(&server->session());
  }
  server->run();
  if (debugger) debugger->stop();  // nothing touches the board from here on but this thread
  // The result is kept and not returned at once: the flash writes are saved even when the
  // inspection reports failure, which then gives exit status 2.
  const bool inspected = inspection.finish(std::cerr);
  save_flash_writes(board->board(), o.flash);
  return inspected ? 0 : 2;
}

}  // namespace s3cev40

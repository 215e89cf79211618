// The s3cev40 command: runs firmware images on the virtual board.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "front/cli/command_line.h"
#include "front/cli/run_command.h"
#include "front/cli/serve_command.h"
#include "front/cli/test_command.h"

// Registers the three commands, parses the arguments and hands over to the command chosen, whose
// return value becomes the exit status. Bad arguments and a std::runtime_error from a command end
// in one line on standard error and status 2. The option structs live here because the parser
// fills them and the commands read them later.
int main(int argc, char** argv) {
  CLI::App app{"s3cev40: the virtual S3CEV40 board", "s3cev40"};
  app.set_version_flag("--version", std::string("s3cev40 ") + s3cev40::kVersion);
  app.require_subcommand(1);
  s3cev40::RunOptions run_options;
  s3cev40::add_run_command(app, run_options);
  s3cev40::ServeOptions serve_options;
  s3cev40::add_serve_command(app, serve_options);
  s3cev40::TestOptions test_options;
  s3cev40::add_test_command(app, test_options);
  if (const auto problem = s3cev40::unknown_argument(app, argc, argv)) {
    std::cerr << "s3cev40: " << *problem << "\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests are exceptions derived from ParseError, so they must be caught
    // ahead of it or they would be reported as errors; exit() prints their text.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "s3cev40: " << e.what() << " (s3cev40 --help lists the commands and options)\n";
    return 2;
  }
  try {
    if (app.got_subcommand("run")) return s3cev40::run_command(run_options);
    if (app.got_subcommand("serve")) return s3cev40::serve_command(serve_options);
    if (app.got_subcommand("test")) return s3cev40::test_command(test_options);
  } catch (const std::runtime_error& e) {  // a UsageError, or a file or port the layers refused
    std::cerr << "s3cev40: " << e.what() << "\n";
  }
  return 2;
}

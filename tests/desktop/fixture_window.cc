/*
 * Launches the fixture on a given X display and returns once it is ready or has failed. The
 * options become a command line, with the event log in a fresh temporary directory; that log is
 * then polled for the ready line, which supplies the window id.
 */
#include "tests/desktop/fixture_window.h"


namespace zivra::testing {
namespace {

// Zero gets a plus and negatives keep their minus, so x 10, y -5 end a geometry as +10-5.
std::string signedNumber(int n) {
  std::string text = std::to_string(n);
  if (n >= 0) text.insert(text.begin(), '+');
  return text;
}

// The mask limits the text to six digits, which fit the buffer with their NUL; 0xff gives 0000ff.
std::string hexColor(std::uint32_t rgb) {
  char text[8];
  snprintf(text, sizeof text, "%06x", rgb & 0xffffffu);
  return text;
}

}  // namespace

FixtureWindow FixtureWindow::start(const std::string& display, const FixtureOptions& options) {
  FixtureWindow fixture;
  fixture.dir_ = std::make_unique<TempDir>();
  fixture.log_ = EventLogReader(fixture.dir_->file("events.jsonl"));
  std::vector<std::string> argv = {ZIVRA_FIXTURE_PATH, "--log", fixture.log_.path()};
  if (options.title) {
    argv.insert(argv.end(), {"--title", *options.title});
  } else {
    argv.push_back("--no-title");
  }
  if (const auto& g = options.geometry) {
    argv.insert(argv.end(),
                {"--geometry", std::to_string(g->width) + "x" + std::to_string(g->height) +
                                   signedNumber(g->x) + signedNumber(g->y)});
  }
  if (options.color) argv.insert(argv.end(), {"--color", hexColor(*options.color)});
  if (options.wmClass) argv.insert(argv.end(), {"--class", *options.wmClass});
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  Env env = options.env;
  // Set after the copy, so display overrides any DISPLAY in options.env.
  env["DISPLAY"] = display;
  fixture.process_ = Process::start(argv, environmentWith(env));

  bool ready = fixture.waitForEvents(
      [&](const std::vector<Json>& events) {
        for (const Json& e : events) {
          if (e.value("event", "") == "ready") {
            fixture.window_ = e.value("window", WindowId{0});
            return true;
          }
        }
        // Ends the wait with the id still 0, which the check below treats as failure.
        return !fixture.process_.running();  // no point waiting for a fixture that died
      },
      options.readyTimeout);
  if (!ready || fixture.window_ == 0) {
    fixture.window_ = 0;
    fixture.process_.stop();
  }
  return fixture;
}

}  // namespace zivra::testing

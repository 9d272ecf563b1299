#include "tests/desktop/fixture_window.h"

#include <fstream>
#include <thread>

namespace zivra::testing {
namespace {

std::string signedNumber(int n) {
  std::string text = std::to_string(n);
  if (n >= 0) text.insert(text.begin(), '+');
  return text;
}

std::string hexColor(std::uint32_t rgb) {
  char text[8];
  snprintf(text, sizeof text, "%06x", rgb & 0xffffffu);
  return text;
}

}  // namespace

FixtureWindow FixtureWindow::start(const std::string& display, const FixtureOptions& options) {
  FixtureWindow fixture;
  fixture.dir_ = std::make_unique<TempDir>();
  fixture.logPath_ = fixture.dir_->file("events.jsonl");
  std::vector<std::string> argv = {ZIVRA_FIXTURE_PATH, "--log", fixture.logPath_};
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
        return !fixture.process_.running();  // no point waiting for a fixture that died
      },
      options.readyTimeout);
  if (!ready || fixture.window_ == 0) {
    fixture.window_ = 0;
    fixture.process_.stop();
  }
  return fixture;
}

const std::vector<Json>& FixtureWindow::events() {
  std::ifstream log(logPath_, std::ios::binary);
  if (!log) return events_;
  log.seekg(static_cast<std::streamoff>(readOffset_));
  std::string chunk((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  readOffset_ += chunk.size();
  partialLine_ += chunk;
  size_t start = 0;
  for (size_t end; (end = partialLine_.find('\n', start)) != std::string::npos; start = end + 1) {
    Json event =
        Json::parse(partialLine_.begin() + static_cast<std::ptrdiff_t>(start),
                    partialLine_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    events_.push_back(std::move(event));  // a malformed line shows up as a discarded value
  }
  partialLine_.erase(0, start);
  return events_;
}

std::vector<Json> FixtureWindow::eventsNamed(const std::string& name) {
  std::vector<Json> out;
  for (const Json& e : events()) {
    if (e.is_object() && e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

bool FixtureWindow::waitForEvents(const std::function<bool(const std::vector<Json>&)>& done,
                                  std::chrono::milliseconds timeout) {
  return waitUntil([&] { return done(events()); }, timeout);
}

bool FixtureWindow::waitForEvent(const std::string& name, size_t count,
                                 std::chrono::milliseconds timeout) {
  return waitUntil([&] { return eventsNamed(name).size() >= count; }, timeout);
}

void FixtureWindow::clearEvents() {
  events();
  events_.clear();
}

}  // namespace zivra::testing

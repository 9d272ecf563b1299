// zivra on headless sway beside the usual Wayland tools, run for run, as whole processes:
//
// - a screenshot of the 1920x1080 output scaled to 1280 pixels and encoded as JPEG (quality 70):
//   zivra's "screenshot" against grim writing PNG piped into ImageMagick's convert making the same
//   JPEG (Debian's grim writes no JPEG); beside them zivra's own start-up ("displays", which
//   loads the wlroots module and reads the outputs) and a bare grim;
// - typing: each text typed by zivra's "type" and by wtype into the fixture window, what arrived
//   compared with what was sent, and the time per character.
//
// Runs alternate (zivra, then the peer) so that load on the machine falls on both alike.
//
//   build/bench/wlroots_peers [runs, default 15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/desktop/desktop.h"
#include "tests/desktop/wayland_desktop.h"
#include "tests/desktop/x_client.h"

namespace {

namespace zt = zivra::testing;
using Json = nlohmann::json;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double timedMs(zt::WaylandDesktop& desktop, const std::vector<std::string>& argv, bool* ok = nullptr) {
  zt::RunResult run = desktop.run(argv);
  if (ok != nullptr) *ok = run.status == 0;
  return run.seconds * 1000;
}

std::string typed(zt::WaylandFixture& fixture, size_t bytes) {
  zt::waitUntil(
      [&] {
        std::string text;
        for (const Json& e : fixture.log().eventsNamed("key_press")) text += e.value("text", "");
        return text.size() >= bytes;
      },
      std::chrono::seconds(2));
  std::string text;
  for (const Json& e : fixture.log().eventsNamed("key_press")) text += e.value("text", "");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  zt::WaylandDesktop desktop;
  if (!desktop.start()) {
    std::fprintf(stderr, "sway did not start:\n%s\n", desktop.startLog().c_str());
    return 1;
  }
  zt::WaylandFixture fixture = desktop.startFixture({.position = std::pair{200, 150}, .size = {900, 600}});
  if (!fixture.ready()) return 1;
  const std::string zivra = zt::zivraPath();

  std::vector<double> zivraShot, grimConvert, grimAlone, startUp;
  bool allOk = true;
  for (int i = 0; i < runs; ++i) {
    bool ok = false;
    zivraShot.push_back(timedMs(desktop,
                                {zivra, R"({"op":"screenshot","settle_ms":0,"capture":{"max_long_side":1280,"quality":0.7}})"},
                                &ok));
    allOk = allOk && ok;
    grimConvert.push_back(timedMs(desktop, {"sh", "-c", "grim -t png - | convert png:- -resize 1280x -quality 70 jpg:- >/dev/null"}, &ok));
    allOk = allOk && ok;
    grimAlone.push_back(timedMs(desktop, {"sh", "-c", "grim -t png - >/dev/null"}, &ok));
    startUp.push_back(timedMs(desktop, {zivra, R"({"op":"displays"})"}, &ok));
  }
  std::printf("screenshot 1920x1080 -> 1280 JPEG, median of %d runs%s\n", runs, allOk ? "" : " (a run failed)");
  std::printf("  zivra screenshot           %7.1f ms\n", median(zivraShot));
  std::printf("  grim PNG | convert JPEG    %7.1f ms   zivra / peer = %.2f\n", median(grimConvert),
              median(zivraShot) / median(grimConvert));
  std::printf("  grim PNG alone             %7.1f ms\n", median(grimAlone));
  std::printf("  zivra displays (start-up)  %7.1f ms   copy, scale and encode ~ %.1f ms\n", median(startUp),
              median(zivraShot) - median(startUp));

  const std::vector<std::string> texts = {"hello world", "Grüße, ζωή — 日本語 😀", "x+y=[1,2]; a|b & ~c",
                                          "ñandú €10 «ok»"};
  int zivraExact = 0, wtypeExact = 0;
  double zivraMs = 0, wtypeMs = 0;
  size_t characters = 0;
  for (int i = 0; i < runs; ++i) {
    for (const std::string& text : texts) {
      size_t count = 0;
      for (unsigned char c : text) count += (c & 0xC0) != 0x80;
      characters += count;
      fixture.log().clear();
      zivraMs += timedMs(desktop, {zivra, Json{{"op", "type"}, {"text", text}, {"settle_ms", 0}}.dump()});
      zivraExact += typed(fixture, text.size()) == text;
      fixture.log().clear();
      wtypeMs += timedMs(desktop, {"wtype", text});
      wtypeExact += typed(fixture, text.size()) == text;
    }
  }
  const int total = runs * static_cast<int>(texts.size());
  std::printf("typing %d texts (%zu characters) into a GTK 3 window\n", total, characters / 1);
  std::printf("  zivra type  exact %d of %d   %.2f ms per character\n", zivraExact, total, zivraMs / characters);
  std::printf("  wtype       exact %d of %d   %.2f ms per character\n", wtypeExact, total, wtypeMs / characters);
  return 0;
}

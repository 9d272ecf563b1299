// Micro-benchmarks of the capture stages in our own code: scaling a 1920 x 1080 frame (streamed
// in bands, as the back end does), JPEG and PNG encoding, base64, the response JSON. The frame
// is a synthetic desktop: flat areas, a window and lines of glyph-like detail.
//
// With DISPLAY naming a server, also the stages that talk to it, on its first display: reading
// the screen alone, the whole in-process back end (worker thread, own connection, read and
// scale to 1280 wide; and with the JPEG encoded row by row on the way), and one pass of the stillness wait (a thumbnail and a comparison).
//
// `capture_stages --one-shot` instead times the stages of one screenshot once, in this fresh
// process, as a screenshot run meets them (cold memory, new connections) and prints one
// "stage milliseconds" line each; bench/screenshot.sh runs it many times for its stage table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "app/request.h"
#include "capture/backends.h"
#include "capture/base64.h"
#include "capture/encode.h"
#include "capture/scale.h"
#include "capture/shot_size.h"
#include "capture/stillness.h"
#include "displays/display.h"
#include "platform/platform.h"

namespace zivra::capture {
namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;

const Image& desktopFrame() {
  static const Image frame = [] {
    Image image = *makeImage(kWidth, kHeight);
    std::mt19937 random(42);
    for (int64_t y = 0; y < kHeight; ++y) {
      uint8_t* row = image.row(y);
      for (int64_t x = 0; x < kWidth; ++x) {
        uint8_t* p = row + x * 4;
        bool window = x > 100 && x < 1100 && y > 80 && y < 800;
        bool text = window && (y % 16) < 11 && (x % 9) < 6 && (random() % 3) == 0;
        uint8_t v = text ? 240 : window ? 40 : static_cast<uint8_t>(60 + (x + y) / 40);
        p[0] = v;
        p[1] = static_cast<uint8_t>(window ? v : v / 2);
        p[2] = static_cast<uint8_t>(window ? v / 3 : 90);
        p[3] = 0;
      }
    }
    return image;
  }();
  return frame;
}

Image scaled(int64_t width, int64_t height) {
  const Image& frame = desktopFrame();
  Image copy = *makeImage(frame.width, frame.height);
  std::memcpy(copy.pixels.get(), frame.pixels.get(), frame.stride() * static_cast<size_t>(frame.height));
  return *resize(std::move(copy), width, height);
}

void scaleBands(benchmark::State& state) {
  const int64_t width = state.range(0);
  const int64_t height = state.range(1);
  const Image& frame = desktopFrame();
  const int64_t bandRows = 34;  // about 256 KiB of a 1920-pixel row
  std::vector<uint8_t> out(static_cast<size_t>(width) * 4);
  for (auto _ : state) {
    Scaler scaler(frame.width, frame.height, width, height);
    for (int64_t top = 0; top < frame.height; top += bandRows) {
      int64_t rows = std::min(bandRows, frame.height - top);
      scaler.push(PixelRows{frame.row(top), frame.stride(), frame.width, rows},
                  [&](int64_t, const uint8_t* row) { std::memcpy(out.data(), row, out.size()); });
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(scaleBands)->Args({1280, 720})->Args({96, 54})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void encodeJpeg(benchmark::State& state) {
  Image image = scaled(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(encode(image, false, 0.7));
}
BENCHMARK(encodeJpeg)->Unit(benchmark::kMillisecond);

void encodePng(benchmark::State& state) {
  Image image = scaled(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(encode(image, true, 1));
}
BENCHMARK(encodePng)->Unit(benchmark::kMillisecond);

void encodeBase64(benchmark::State& state) {
  std::vector<uint8_t> bytes = *encode(scaled(1280, 720), false, 0.7);
  for (auto _ : state) benchmark::DoNotOptimize(base64(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(encodeBase64)->Unit(benchmark::kMicrosecond);

void encodeJson(benchmark::State& state) {
  std::vector<uint8_t> bytes = *encode(scaled(1280, 720), false, 0.7);
  Json response{{"ok", true}, {"screenshot", {{"data", base64(bytes)}, {"width", 1280}, {"height", 720}}}};
  for (auto _ : state) benchmark::DoNotOptimize(app::encodeResponse(response));
}
BENCHMARK(encodeJson)->Unit(benchmark::kMicrosecond);

// The window system, opened once for the benchmarks of the live desktop.
platform::Platform& thePlatform() {
  static const std::unique_ptr<platform::Platform> platform = platform::choosePlatform();
  return *platform;
}

// The first display.
const displays::Display& firstDisplay() {
  static const displays::Display display = displays::readDesktop(thePlatform()).displays.all().at(0);
  return display;
}

void readScreen(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    auto reader = thePlatform().openScreenReader(firstDisplay().id, {}, std::nullopt);
    if (!reader || !reader->read([&](const platform::PixelRows& band) { rows += band.rows; })) {
      state.SkipWithError("reading the screen failed");
      break;
    }
  }
  benchmark::DoNotOptimize(rows);
}

void compositorBackEnd(benchmark::State& state) {
  ShotSize size = shotSize(firstDisplay(), 1280);
  for (auto _ : state) {
    if (!captureWithCompositor(thePlatform(), firstDisplay().id, size.width, size.height, {})) {
      state.SkipWithError("capture failed");
      break;
    }
  }
}

// Encoding a picture of the live desktop rather than the synthetic frame.
void encodeScreen(benchmark::State& state) {
  ShotSize size = shotSize(firstDisplay(), 1280);
  std::optional<Image> image = captureWithCompositor(thePlatform(), firstDisplay().id, size.width, size.height, {});
  if (!image) {
    state.SkipWithError("capture failed");
    return;
  }
  const bool png = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(encode(*image, png, 0.7));
}

void compositorFile(benchmark::State& state) {
  ShotSize size = shotSize(firstDisplay(), 1280);
  for (auto _ : state) {
    auto file = captureFileWithCompositor(thePlatform(), firstDisplay().id, size.width, size.height, {}, FileRequest{false, 0.7});
    if (!std::holds_alternative<std::vector<uint8_t>>(file)) {
      state.SkipWithError("capture failed");
      break;
    }
  }
}

void stillnessPass(benchmark::State& state) {
  std::optional<std::vector<uint8_t>> previous = tinyFrame(thePlatform(), firstDisplay(), {});
  for (auto _ : state) {
    std::optional<std::vector<uint8_t>> current = tinyFrame(thePlatform(), firstDisplay(), {});
    if (!previous || !current) {
      state.SkipWithError("thumbnail failed");
      break;
    }
    benchmark::DoNotOptimize(stillBetween(*previous, *current));
  }
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One screenshot's stages in order, each timed once. The read, scale and encode stages overlap
// band by band as in the back end: time spent scaling and encoding inside the band callback is
// counted to those stages and the rest of the read to the read.
int oneShot() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  std::unique_ptr<platform::Platform> platform = platform::choosePlatform();
  const double connect = millisecondsSince(start);
  start = Clock::now();
  std::vector<displays::Display> list = displays::readDesktop(*platform).displays.all();
  const double monitors = millisecondsSince(start);
  if (list.empty()) return 1;
  const ShotSize size = shotSize(list.front(), 1280);

  start = Clock::now();
  std::unique_ptr<platform::ScreenReader> reader = platform->openScreenReader(list.front().id, {}, std::nullopt);
  const double open = millisecondsSince(start);
  if (!reader) return 1;
  double scale = 0;
  double encode = 0;
  start = Clock::now();
  Scaler scaler(reader->width(), reader->height(), size.width, size.height);
  FileEncoder encoder(size.width, size.height, false, 0.7);
  encode += millisecondsSince(start);
  start = Clock::now();
  bool read = reader->read([&](const PixelRows& band) {
    Clock::time_point bandStart = Clock::now();
    double encodedHere = 0;
    scaler.push(band, [&](int64_t, const uint8_t* row) {
      Clock::time_point rowStart = Clock::now();
      encoder.writeRow(row);
      encodedHere += millisecondsSince(rowStart);
    });
    encode += encodedHere;
    scale += millisecondsSince(bandStart) - encodedHere;
  });
  const double reading = millisecondsSince(start) - scale - encode;
  start = Clock::now();
  std::optional<std::vector<uint8_t>> file = encoder.finish();
  encode += millisecondsSince(start);
  if (!read || !file) return 1;

  start = Clock::now();
  Json response{{"ok", true},
                {"op", "screenshot"},
                {"screenshot",
                 {{"media_type", "image/jpeg"},
                  {"data", Json::binary(std::move(*file))},
                  {"width", size.width},
                  {"height", size.height},
                  {"quality", 0.7}}}};
  const std::string line = app::encodeResponse(response);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  bool written = null >= 0 && ::write(null, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (null >= 0) ::close(null);
  const double json = millisecondsSince(start);
  if (!written) return 1;

  std::printf("connection %.3f\nmonitors %.3f\nreader_open %.3f\nscreen_read %.3f\nscale %.3f\n"
              "encode %.3f\nbase64_json_write %.3f\n",
              connect, monitors, open, reading, scale, encode, json);
  return 0;
}

}  // namespace
}  // namespace zivra::capture

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--one-shot") return zivra::capture::oneShot();
  benchmark::Initialize(&argc, argv);
  if (!zivra::displays::readDesktop(zivra::capture::thePlatform()).displays.all().empty()) {
    using zivra::capture::compositorBackEnd;
    using zivra::capture::compositorFile;
    using zivra::capture::encodeScreen;
    using zivra::capture::readScreen;
    using zivra::capture::stillnessPass;
    benchmark::RegisterBenchmark("readScreen", readScreen)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compositorBackEnd", compositorBackEnd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compositorFile/jpeg", compositorFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stillnessPass", stillnessPass)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("encodeScreen/jpeg", encodeScreen)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("encodeScreen/png", encodeScreen)->Arg(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

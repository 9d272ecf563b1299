#include "capture/jpeg.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs stdio.h's FILE first.
#include <jpeglib.h>

#include <cmath>
#include <new>

namespace zivra::capture {
namespace {

// The file is written into a small buffer and moved on to the result whenever that fills, so
// the result's memory is touched only where bytes land: a 1280x720 picture is about 80 KiB,
// and zeroing a larger guess would cost a page fault per untouched page.
constexpr size_t kChunkSize = 16 * 1024;
constexpr size_t kExpectedOutputSize = 128 * 1024;
constexpr int64_t kMaxJpegSide = 65500;

}  // namespace

int jpegQuality(double quality) {
  if (std::isnan(quality)) return 1;
  double rounded = std::round(quality * 100);
  if (rounded < 1) return 1;
  if (rounded > 100) return 100;
  return static_cast<int>(rounded);
}

// libjpeg reports a fatal error by calling error_exit, which must not return; it jumps back to
// the setjmp of the call that is running. Only C frames of the codec lie in between, so no
// destructor is skipped.
struct JpegWriter::State {
  jpeg_compress_struct codec{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf jump{};
  std::vector<uint8_t> bytes;
  std::unique_ptr<uint8_t[]> chunk;
  bool started = false;
  bool failed = false;
};

namespace {

JpegWriter::State* stateOf(j_common_ptr codec) {
  return static_cast<JpegWriter::State*>(codec->client_data);
}

[[noreturn]] void jumpOnError(j_common_ptr codec) { std::longjmp(stateOf(codec)->jump, 1); }

// Warnings and traces would go to standard error, which the helper never writes.
void dropMessage(j_common_ptr) {}
void dropTrace(j_common_ptr, int) {}

// Moves the first `used` bytes of the chunk to the result and hands the whole chunk to the
// codec again; on failure reports it the codec's way, by jumping out.
void flushChunk(j_compress_ptr codec, size_t used) {
  JpegWriter::State* state = stateOf(reinterpret_cast<j_common_ptr>(codec));
  bool moved = true;
  try {
    state->bytes.insert(state->bytes.end(), state->chunk.get(), state->chunk.get() + used);
  } catch (const std::bad_alloc&) {
    moved = false;
  }
  if (!moved) jumpOnError(reinterpret_cast<j_common_ptr>(codec));
  codec->dest->next_output_byte = state->chunk.get();
  codec->dest->free_in_buffer = kChunkSize;
}

void startOutput(j_compress_ptr codec) { flushChunk(codec, 0); }

// libjpeg asks for more room only when the whole buffer is full.
boolean moveFullChunk(j_compress_ptr codec) {
  flushChunk(codec, kChunkSize);
  return TRUE;
}

void endOutput(j_compress_ptr codec) { flushChunk(codec, kChunkSize - codec->dest->free_in_buffer); }

}  // namespace

JpegWriter::JpegWriter(int64_t width, int64_t height, int codecQuality)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (width < 1 || height < 1 || width > kMaxJpegSide || height > kMaxJpegSide) {
    s.failed = true;
    return;
  }
  s.codec.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = jumpOnError;
  s.errors.output_message = dropMessage;
  s.errors.emit_message = dropTrace;
  s.codec.client_data = &s;
  if (setjmp(s.jump)) {
    s.failed = true;
    return;
  }
  // Reserved, not touched: only the pages the file fills are ever faulted in.
  s.chunk.reset(new uint8_t[kChunkSize]);
  s.bytes.reserve(kExpectedOutputSize);
  jpeg_create_compress(&s.codec);
  s.started = true;
  s.destination.init_destination = startOutput;
  s.destination.empty_output_buffer = moveFullChunk;
  s.destination.term_destination = endOutput;
  s.codec.dest = &s.destination;
  s.codec.image_width = static_cast<JDIMENSION>(width);
  s.codec.image_height = static_cast<JDIMENSION>(height);
  // libjpeg-turbo reads the capture's B,G,R,X pixels as they are, no conversion pass first.
  s.codec.input_components = 4;
  s.codec.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&s.codec);
  jpeg_set_quality(&s.codec, codecQuality, TRUE);
  jpeg_start_compress(&s.codec, TRUE);
}

JpegWriter::~JpegWriter() {
  if (state_->started) jpeg_destroy_compress(&state_->codec);
}

bool JpegWriter::writeRow(const uint8_t* row) {
  State& s = *state_;
  if (s.failed) return false;
  if (setjmp(s.jump)) {
    s.failed = true;
    return false;
  }
  JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
  if (jpeg_write_scanlines(&s.codec, rows, 1) != 1) s.failed = true;
  return !s.failed;
}

std::optional<std::vector<uint8_t>> JpegWriter::finish() {
  State& s = *state_;
  if (s.failed || s.codec.next_scanline < s.codec.image_height) return std::nullopt;
  if (setjmp(s.jump)) {
    s.failed = true;
    return std::nullopt;
  }
  jpeg_finish_compress(&s.codec);
  return std::move(s.bytes);
}

}  // namespace zivra::capture

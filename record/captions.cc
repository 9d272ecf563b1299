/*
 * Formats one WebVTT cue: a line with the two times, the text on a single line, and the blank line
 * that ends it.
 */
#include "record/captions.h"

#include <algorithm>
#include <cstdio>

namespace zivra::record {
namespace {

// Splits milliseconds into fields: 3,723,004 becomes "01:02:03.004". Hours do not wrap and may
// take more than two digits.
std::string timestamp(int64_t ms) {
  ms = std::max<int64_t>(ms, 0);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3'600'000),
                static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

std::string captionCue(int64_t fromMs, int64_t toMs, std::string_view text) {
  fromMs = std::max<int64_t>(fromMs, 0);
  // A cue from 5000 to 5200 is stretched to 6000; an end before the start is corrected the same
  // way.
  toMs = std::max(toMs, fromMs + kMinCueMs);
  std::string cue = timestamp(fromMs) + " --> " + timestamp(toMs) + "\n";
  // A cue's text ends at a blank line and may not hold "-->"; "&" and "<" start markup.
  for (char c : text) {
    switch (c) {
      case '&': cue += "&amp;"; break;
      case '<': cue += "&lt;"; break;
      case '>': cue += "&gt;"; break;
      case '\n': case '\r': cue += ' '; break;
      default: cue += c;
    }
  }
  cue += "\n\n";
  return cue;
}

}  // namespace zivra::record

// What the watchers of a served desktop (the live view, a recording) learn of each tool call and
// each input of a person: one record as it starts and one as it ends, in the order they happen.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/json.h"

namespace zivra::mcp {

enum class Source { kAgent, kPerson };

// "agent" or "person".
std::string_view sourceName(Source source);

// The arguments of a call as watchers are given them: a person's typed text ("text") is replaced
// by how many characters it had, {"characters": N}; everything else as sent.
Json shownArguments(const Json& arguments, Source source);

// The picture a call's caller was sent: the file as base64 text, as the answer carried it (it is
// decoded only by a watcher that needs the bytes), and the global rectangle it shows.
struct CallPicture {
  std::string mediaType;  // "image/jpeg" or "image/png"
  std::string base64;
  Rect bounds;
  int64_t width = 0;  // pixels
  int64_t height = 0;
};

struct Activity {
  enum class Phase { kStart, kEnd };
  Phase phase = Phase::kStart;
  uint64_t call = 0;  // the same number on a call's start and end; counts up from 1
  std::string tool;
  // The arguments as the caller sent them. A person's typed text is never kept: "text" holds
  // only how many characters were typed ({"characters": N}).
  Json arguments;
  Source source = Source::kAgent;
  std::string session;  // a short label of the session ("stdio", "1", "2", …), never its secret id
  std::chrono::system_clock::time_point time;
  // The global points the call acts at, in order: a click's or scroll's point, a drag's path.
  // Empty for calls without a position.
  std::vector<Point> points;

  // Only on kEnd.
  double durationMs = 0;
  bool ok = false;
  std::string error;                    // the failure's text; empty when ok
  Json answer;                          // the result as the caller got it, without image data
  std::optional<Json> settled;          // zivra's "settled" object, when it gave one
  std::shared_ptr<const CallPicture> picture;  // the picture the caller was sent, when one was
};

// The publisher of activity: the server publishes, watchers subscribe. Listeners run on the
// publishing thread, one at a time in subscription order, and must return quickly (hand the
// record to a queue of their own); a listener must not subscribe or unsubscribe from inside.
class ActivityLog {
 public:
  using Listener = std::function<void(const Activity&)>;

  // Returns a number that unsubscribe() takes.
  uint64_t subscribe(Listener listener);
  void unsubscribe(uint64_t subscription);
  void publish(const Activity& activity);
  // True while anyone listens: publishers skip building records nobody reads.
  bool watched();
  // The next call number: 1, 2, …
  uint64_t nextCall();

 private:
  std::mutex mutex_;
  uint64_t nextSubscription_ = 1;
  uint64_t nextCall_ = 1;
  std::vector<std::pair<uint64_t, Listener>> listeners_;
};

}  // namespace zivra::mcp

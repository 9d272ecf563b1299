// How an operation ends: what its one response line will say. Operations return an Outcome; the
// composer in app/ settles, takes the snapshot and the picture where the Outcome asks for them,
// and writes the line.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/json.h"

namespace zivra {

struct Outcome {
  // What the answer is built on.
  enum class Base {
    kNone,                // `fields` is the whole answer
    kSnapshot,            // the state snapshot at once, without a picture
    kSnapshotWithPicture, // the state snapshot with the picture the capture options ask for
    kSettled,             // settle, wait for stillness, then the snapshot with the picture
  };
  Base base = Base::kNone;
  // Keys of the answer, added to the snapshot when there is one. A failure's extra keys.
  Json fields = Json::object();
  // Empty for success; else the failure's "error" text, and the answer has "ok": false.
  std::string error;

  bool failed() const { return !error.empty(); }

  // A success whose answer is `response`, as it stands.
  static Outcome answer(Json response) { return Outcome{Base::kNone, std::move(response), {}}; }
  // Settle and report: the settled snapshot with its picture, plus `fields`.
  static Outcome settled(Json fields = Json::object()) { return Outcome{Base::kSettled, std::move(fields), {}}; }
  // The snapshot at once, without settling or a picture, plus `fields`.
  static Outcome snapshot(Json fields = Json::object()) { return Outcome{Base::kSnapshot, std::move(fields), {}}; }
  // The snapshot at once with the picture, plus `fields`.
  static Outcome snapshotWithPicture(Json fields = Json::object()) {
    return Outcome{Base::kSnapshotWithPicture, std::move(fields), {}};
  }
  // A failure with `error` and the extra keys `fields` (a bad_request carries none).
  static Outcome failure(std::string error, Json fields = Json::object()) {
    return Outcome{Base::kNone, std::move(fields), std::move(error)};
  }
  // A failure that carries the snapshot without a picture (the gates' failures), plus `fields`.
  static Outcome failureWithSnapshot(std::string error, Json fields = Json::object()) {
    return Outcome{Base::kSnapshot, std::move(fields), std::move(error)};
  }
};

// A value, or the Outcome that ends the operation instead of it:
//   OrFailure<Button> button = requestButton(request);
//   if (!button) return button.failure();
template <typename T>
class OrFailure {
 public:
  OrFailure(T value) : value_(std::move(value)) {}
  OrFailure(Outcome failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // REQUIRES: no value.
  Outcome failure() && { return std::move(*failure_); }
  Outcome failure() & { return *failure_; }

 private:
  std::optional<T> value_;
  std::optional<Outcome> failure_;
};

}  // namespace zivra

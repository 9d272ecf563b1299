// Work of the in-process back end on a thread of its own, waited for up to a bound, which says
// what stage it has reached, so that a failure (or a wait that gives up) is told apart: pixels
// that could not be had, which the screenshot tool may stand in for, from pixels that could not
// be encoded, which nothing may stand in for (the tool's picture would show the windows the
// caller asked to leave out).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "base/box.h"
#include "platform/worker_thread.h"

namespace zivra::capture {

// Where the in-process back end failed.
enum class CaptureStage { kPixels, kEncoding };

// What the work delivered, or the stage it failed in.
template <typename T>
using StagedResult = std::variant<T, CaptureStage>;

// Runs `work` on a detached thread (see worker_thread.h) and waits for it up to
// `timeoutSeconds`. The work sets the stage it is in; when it throws (memory exhausted) or the
// wait gives up, the stage it was in at that moment is the failure. The work and everything it
// uses are owned by the thread, which may outlive the wait. kPixels when no thread could be
// started.
template <typename T>
StagedResult<T> runStaged(std::function<StagedResult<T>(std::atomic<CaptureStage>& stage)> work,
                          double timeoutSeconds) {
  auto stage = std::make_shared<std::atomic<CaptureStage>>(CaptureStage::kPixels);
  // The box hands out copies, so it holds the result by shared pointer; null is a failure in
  // the stage the work had reached.
  auto box = std::make_shared<Box<std::shared_ptr<StagedResult<T>>>>();
  std::optional<std::string> notStarted =
      platform::startDetachedThread([box, stage, work = std::move(work)] {
        std::shared_ptr<StagedResult<T>> outcome;
        try {
          outcome = std::make_shared<StagedResult<T>>(work(*stage));
        } catch (...) {
          // Out of memory: a failure of the stage under way.
        }
        box->set(std::move(outcome));
      });
  if (notStarted) return CaptureStage::kPixels;
  std::optional<std::shared_ptr<StagedResult<T>>> outcome = waitFor(timeoutSeconds, *box);
  if (!outcome || !*outcome) return stage->load();
  // The worker let go of the result when it filled the box.
  return std::move(**outcome);
}

}  // namespace zivra::capture

#pragma once

#include <functional>
#include <string_view>

namespace dz::mail {

/// The question both runs ask before they go on line.
inline constexpr std::string_view kInternetQuestion = "Are you connected to the internet?\rIf not: Please connect first.";

/// What a receive or send run shows while it works, and how it keeps a window alive meanwhile.
///
/// The mail window implements it over its progress label `Label7`, its progress bar
/// `ProgressBar1` and its own hiding; the command-line tool prints progress lines; tests record
/// the calls. Texts are bytes in the system code page.
///
/// Threads: a run hands its network and file work (never table work) to `runNetworkWork`. The default runs it on the calling thread. The window runs it on a
/// worker thread while its event loop paints (inputs disabled); the progress calls made from
/// inside the work then come from that thread, so a window must pass them on to its own thread.
class RunView {
 public:
  virtual ~RunView() = default;

  /// The progress label's text.
  virtual void setProgressText(std::string_view /*text*/) {}
  /// The progress bar's maximum.
  virtual void setProgressMaximum(int /*maximum*/) {}
  /// The progress bar's position.
  virtual void setProgressPosition(int /*position*/) {}
  /// One line about what the run just did ("stored MEIER.DB", "sent to ..."), for a log.
  virtual void note(std::string_view /*line*/) {}
  /// The run is done: hide the mail window.
  virtual void closeWindow() {}

  /// Runs `work` to its end and lets its exception through. `work` touches no table. A view that
  /// lets the user cancel runs it inside a mail::CancelScope: its network waits then end with
  /// CancelledError, which the runs turn into RunCancelled saying what was done.
  virtual void runNetworkWork(const std::function<void()>& work) { work(); }

  /// From inside the work of `runNetworkWork`: runs `work` (table work) on the thread that called
  /// `runNetworkWork`, waits for its end and lets its exception through. Called on that thread
  /// itself, runs `work` at once, as the default does.
  virtual void runTableWork(const std::function<void()>& work) { work(); }
};

}  // namespace dz::mail

#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "exchange/run_view.h"
#include "mail/net/cancel_signal.h"

class QLabel;
class QProgressBar;

namespace dz::app {

class MailWindow;

/// A receive or send run as the mail window shows it: the progress label `Label7` and bar
/// `ProgressBar1` of the mail window, and the window hidden when the run is done.
///
/// `runNetworkWork` runs the work on a worker thread of its own while a local event loop keeps
/// the windows painting; meanwhile the given windows are disabled (no click or key reaches them,
/// closing them is refused; a child widget whose property "staysEnabled" is true stays usable, and
/// Escape presses it) and the busy cursor shows. The work watches the view's cancel signal. Progress calls may come from that worker:
/// they are queued to the GUI thread and applied in order before `runNetworkWork` returns. An
/// exception of the work is rethrown on the GUI thread. Table work the worker hands to
/// `runTableWork` runs on the GUI thread while the worker waits. Construct and call on the GUI thread; the
/// windows must outlive this object.
class WindowRunView : public mail::RunView {
 public:
  WindowRunView(MailWindow& mailWindow, QProgressBar& progressBar,
                std::vector<QPointer<QWidget>> lockedWindows);

  void setProgressText(std::string_view text) override;
  void setProgressMaximum(int maximum) override;
  void setProgressPosition(int position) override;
  void closeWindow() override;
  void runNetworkWork(const std::function<void()>& work) override;
  void runTableWork(const std::function<void()>& work) override;

  /// Ends the running network work (from the GUI thread, e.g. the Cancel button): its waits end
  /// with CancelledError, and so does any network work of the same run after it.
  void cancel() { cancel_.raise(); }
  /// Readies the view for a new run: a cancel of the run before no longer counts.
  void startRun() { cancel_.reset(); }

 private:
  MailWindow& mailWindow_;
  QProgressBar& progressBar_;
  std::vector<QPointer<QWidget>> lockedWindows_;
  mail::CancelSignal cancel_;
};

}  // namespace dz::app

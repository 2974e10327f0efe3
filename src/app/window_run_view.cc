#include "app/window_run_view.h"

#include <QApplication>
#include <QEvent>
#include <QAbstractButton>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressBar>
#include <QThread>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "app/mail_window.h"
#include "app/text_conversion.h"

namespace dz::app {

namespace {

// For its lifetime: the windows take no input and refuse to close (the frame's close button must
// neither hide the mail window nor end the program under the worker's feet), and the busy cursor
// shows. Windows that were disabled before stay disabled afterwards.
class WindowLock : public QObject {
 public:
  explicit WindowLock(const std::vector<QPointer<QWidget>>& windows) {
    for (const QPointer<QWidget>& window : windows) {
      if (window.isNull()) continue;
      window->installEventFilter(this);
      watched_.push_back(window);
      // A window with a control that stays usable (Cancel) keeps itself enabled, its other
      // controls not.
      const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      QWidget* staying = nullptr;
      for (QWidget* child : children) {
        if (child->property("staysEnabled").toBool()) staying = child;
      }
      if (staying != nullptr) {
        staying_.push_back(staying);
        for (QWidget* child : children) disable(child);
        continue;
      }
      disable(window);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WindowLock() override {
    QApplication::restoreOverrideCursor();
    for (const QPointer<QWidget>& window : disabled_) {
      if (!window.isNull()) window->setEnabled(true);
    }
    for (const QPointer<QWidget>& window : watched_) {
      if (!window.isNull()) window->removeEventFilter(this);
    }
  }
  WindowLock(const WindowLock&) = delete;
  WindowLock& operator=(const WindowLock&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      // Keys reach only the control that stays usable: Escape presses it, the rest go nowhere.
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && event->type() == QEvent::KeyPress) {
        for (const QPointer<QWidget>& control : staying_) {
          if (auto* button = qobject_cast<QAbstractButton*>(control.data()); button != nullptr && button->isVisible())
            button->click();
        }
      }
      event->accept();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void disable(QWidget* widget) {
    if (widget->property("staysEnabled").toBool() || !widget->isEnabled()) return;
    widget->setEnabled(false);
    disabled_.push_back(widget);
  }

  std::vector<QPointer<QWidget>> staying_;
  std::vector<QPointer<QWidget>> watched_;
  std::vector<QPointer<QWidget>> disabled_;
};

// Calls `apply` on the thread of `context`: at once when that is the calling thread, else queued
// behind the calls posted before it.
template <class F>
void onGuiThread(QObject* context, F apply) {
  QMetaObject::invokeMethod(context, std::move(apply), Qt::AutoConnection);
}

}  // namespace

WindowRunView::WindowRunView(MailWindow& mailWindow, QProgressBar& progressBar,
                             std::vector<QPointer<QWidget>> lockedWindows)
    : mailWindow_(mailWindow), progressBar_(progressBar), lockedWindows_(std::move(lockedWindows)) {}

void WindowRunView::setProgressText(std::string_view text) {
  // The conversion to Qt's text happens on the GUI thread, with the code page the program read.
  onGuiThread(&mailWindow_, [window = &mailWindow_, bytes = std::string(text)] {
    window->setProgressText(fromCore(bytes));
  });
}

void WindowRunView::setProgressMaximum(int maximum) {
  onGuiThread(&progressBar_, [bar = &progressBar_, maximum] { bar->setMaximum(maximum); });
}

void WindowRunView::setProgressPosition(int position) {
  onGuiThread(&progressBar_, [bar = &progressBar_, position] { bar->setValue(position); });
}

void WindowRunView::closeWindow() {
  onGuiThread(&mailWindow_, [window = &mailWindow_] { window->hide(); });
}

void WindowRunView::runTableWork(const std::function<void()>& work) {
  if (QThread::currentThread() == mailWindow_.thread()) {
    work();
    return;
  }
  // The GUI thread is in the local event loop of runNetworkWork, which runs the call.
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      &mailWindow_,
      [&] {
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void WindowRunView::runNetworkWork(const std::function<void()>& work) {
  const WindowLock lock(lockedWindows_);
  QEventLoop loop;
  std::exception_ptr failure;
  std::atomic<bool> done = false;
  // The worker's last act posts the loop's end behind every progress update it queued, so the
  // loop applies them all before it returns. A quit posted before exec() starts still ends it.
  std::thread worker([&] {
    try {
      const mail::CancelScope cancellable(&cancel_);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // An application-wide quit also ends a local loop; the worker is still waited for.
  while (!done) loop.exec();
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dz::app

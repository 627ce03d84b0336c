// Support of the file dialog server's tests: the hand that answers a modal
// window of Qt while the server's call waits for it (the file dialog, or
// the question the save dialog asks before it replaces a file), polled from
// the event loop that the modal window runs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace dialvanetest {

// While it lives, acts once on the first modal window of type T that Qt
// shows (its act closes or answers it).
template <class T>
class ModalHand {
 public:
  explicit ModalHand(std::function<void(T&)> act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ModalHand(const ModalHand&) = delete;
  ModalHand& operator=(const ModalHand&) = delete;

  // Whether the window was shown (and acted on).
  bool Seen() const { return seen_; }

 private:
  void Poll() {
    auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
    if (seen_ || window == nullptr) return;
    seen_ = true;
    timer_.stop();
    act_(*window);
  }

  std::function<void(T&)> act_;
  QTimer timer_;
  bool seen_ = false;
};

}  // namespace dialvanetest

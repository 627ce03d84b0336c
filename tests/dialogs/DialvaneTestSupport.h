// Support of the file dialog server's tests: the texts of its requests, and
// the hand that answers a modal window of Qt while the server's call waits
// for it (the file dialog, or the question the save dialog asks before it
// replaces a file), polled from the event loop that the modal window runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "foundation/NString.h"

namespace dialvanetest {

// A filter row; a null text is a missing one.
using FilterRow = std::pair<const char*, const char*>;

// A one-dimensional array of the texts (null: an empty element).
inline NStringChar* Texts(std::initializer_list<const char*> texts) {
  auto* array = new NStringChar(1, texts.size());
  ULONG i = 0;
  for (const char* text : texts) EXPECT_TRUE(array->Set(text, i++));
  return array;
}

// The two-column filter table.
inline NStringChar* Filters(const std::vector<FilterRow>& rows) {
  auto* array = new NStringChar(2, rows.size(), 2);
  for (ULONG r = 0; r < rows.size(); ++r) {
    EXPECT_TRUE(array->Set(rows[r].first, r, 0));
    EXPECT_TRUE(array->Set(rows[r].second, r, 1));
  }
  return array;
}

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

// The Qt application of a test program that shows widgets (the demo client,
// the file dialog server, the language switch): one QApplication for the
// whole program, on Qt's offscreen platform unless QT_QPA_PLATFORM names
// another, with Qt's messages passed on less the offscreen platform's notes
// on what it cannot do. A program registers it once:
//   const testing::Environment* const kQtEnvironment =
//       testing::AddGlobalTestEnvironment(new qttest::QtEnvironment("program_name"));
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QtGlobal>
#include <string>

namespace qttest {

// The handler in place before QuietQtMessages (null: Qt's own).
inline QtMessageHandler qtHandler = nullptr;

// Qt's messages, less the offscreen platform's notes on what it cannot do.
inline void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("does not support propagateSizeHints")) ||
      text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  if (qtHandler != nullptr) qtHandler(type, context, text);
}

// Chooses the offscreen platform unless QT_QPA_PLATFORM names another.
inline void UseOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// One application for the whole program, named `program`; argc and argv
// live as long as the environment, which outlives the application.
class QtEnvironment : public testing::Environment {
 public:
  explicit QtEnvironment(const char* program) : name_(program) {}

  void SetUp() override {
    UseOffscreenPlatform();
    qtHandler = qInstallMessageHandler(QuietQtMessages);
    argv_[0] = name_.data();
    argv_[1] = nullptr;
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  QApplication* app_ = nullptr;
};

}  // namespace qttest

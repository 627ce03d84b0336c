// Support of the demo client's tests. The Qt application of a test program:
// one QApplication for the whole program, on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another, with Qt's messages passed on less the
// offscreen platform's notes on what it cannot do. A program registers it
// once:
//   const testing::Environment* const kQtEnvironment =
//       testing::AddGlobalTestEnvironment(new quillettest::QtEnvironment("program_name"));
// And the hands on the window (FormDriver): its boxes and buttons by object
// name, read, typed into and clicked with QTest.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QtGlobal>
#include <string>

#include "demo/QuilletForm.h"

namespace quillettest {

// The handler in place before QuietQtMessages (null: Qt's own).
inline QtMessageHandler qtHandler = nullptr;

// Qt's messages, less the offscreen platform's notes on what it cannot do.
inline void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("does not support propagateSizeHints")) ||
      text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  if (qtHandler != nullptr) qtHandler(type, context, text);
}

// One application for the whole program, named `program`; argc and argv
// live as long as the environment, which outlives the application.
class QtEnvironment : public testing::Environment {
 public:
  explicit QtEnvironment(const char* program) : name_(program) {}

  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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

// The boxes and buttons of a window by object name (each missing one a test
// failure), for the fixtures of the window's tests to derive from.
struct FormDriver {
  static QLineEdit* Box(QuilletForm& form, const char* name) {
    auto* box = form.findChild<QLineEdit*>(QString::fromLatin1(name));
    EXPECT_NE(box, nullptr) << name;
    return box;
  }
  static QPushButton* Button(QuilletForm& form, const char* name) {
    auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
  }
  static std::string Text(QuilletForm& form, const char* name) { return Box(form, name)->text().toStdString(); }
  static bool Enabled(QuilletForm& form, const char* name) { return Button(form, name)->isEnabled(); }
  static void Click(QuilletForm& form, const char* name) { QTest::mouseClick(Button(form, name), Qt::LeftButton); }
  // Replaces the box's text by typing, as a user does.
  static void Type(QuilletForm& form, const char* name, const QString& text) {
    QLineEdit* box = Box(form, name);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
  }
};

}  // namespace quillettest

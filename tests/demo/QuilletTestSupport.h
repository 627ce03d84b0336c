// Support of the demo client's tests: the hands on the window
// (FormDriver), its boxes and buttons by object name, read, typed into and
// clicked with QTest. The Qt application of the test programs is
// tests/support/QtTestSupport.h's.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <string>

#include "demo/QuilletForm.h"
#include "tests/support/QtTestSupport.h"

namespace quillettest {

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

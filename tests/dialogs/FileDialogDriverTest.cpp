// The file dialog server in a host without a Qt application: the server
// makes one for the time of its call (on the offscreen platform here) and
// takes it down again. The host answers the dialog from a thread of its own
// that posts into the server's event loop once that loop runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "dialogs/FileRequest.h"
#include "interfaces/ICommonItemDlgs.h"
#include "interfaces/IShareData.h"
#include "tests/dialogs/DialvaneTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/QtTestSupport.h"

namespace {

class FileDialogDriverTest : public testsupport::ErrorScopeTest {};

TEST_F(FileDialogDriverTest, MakesAQtApplicationForTheCallWhenTheHostHasNone) {
  qttest::UseOffscreenPlatform();
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ASSERT_TRUE(testsupport::RunRegistrationTool(testsupport::LibraryPath("Storvik")));
  ASSERT_TRUE(testsupport::RunRegistrationTool(testsupport::LibraryPath("Dialvane")));
  auto share = testsupport::CreateObject<IShareData>(CLSID_CoForest, IID_IShareData);
  auto dialogs = testsupport::CreateObject<ICommonItemDlgs>(CLSID_CoCID_1, IID_ICommonItemDlgs);
  ASSERT_NE(share, nullptr);
  ASSERT_NE(dialogs, nullptr);
  auto* request = new OpenFileRequest;
  ASSERT_TRUE(request->SetFilters(dialvanetest::Filters({{"Text files", "*.txt"}})));
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(share->AddChild(0, 0, &node), S_OK);
  ASSERT_EQ(share->Label(node, edttFILE_DLG), S_OK);
  ASSERT_EQ(share->SetData(node, request), S_OK);

  // The hand posts its look at the dialog until it has seen one; the
  // application goes only after the dialog has closed, which happens after
  // `seen` is set under the lock, so no post can reach a gone application.
  std::mutex lock;
  bool seen = false;
  bool ownApplication = false;
  std::atomic<bool> stop{false};
  std::thread hand([&] {
    while (!stop) {
      {
        std::lock_guard<std::mutex> held(lock);
        if (seen) break;
        if (QCoreApplication* app = QCoreApplication::instance()) {
          QMetaObject::invokeMethod(
              app,
              [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                std::lock_guard<std::mutex> inLoop(lock);
                if (seen || dialog == nullptr) return;
                seen = true;
                ownApplication = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
                dialog->reject();
              },
              Qt::QueuedConnection);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const HRESULT hr = dialogs->GetOneFQLoadFileName(share.get(), static_cast<LONG>(node));
  stop = true;
  hand.join();
  EXPECT_EQ(hr, S_FALSE) << testsupport::ErrorInfoText();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(ownApplication);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

}  // namespace

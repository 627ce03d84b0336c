// Lexvane, the language switch: shows its one dialog on the working folder
// and ends when the dialog closes.
#include "langswitch/CLexvaneApp.h"

int main(int argc, char** argv) {
  CLexvaneApp app(argc, argv);
  return app.InitInstance();
}

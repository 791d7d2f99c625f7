#include "app/app_delegate_gtk.h"
#include "app/resource_root.h"

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // The delegate lives for the whole process and is never torn down: work still running ends with it.
  auto* delegate = new qv::app::AppDelegate();
  delegate->launch({qv::app::findResourceRoot(qv::app::currentExecutablePath())});
  gtk_main();
  return 0;
}

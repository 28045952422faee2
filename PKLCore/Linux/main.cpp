// The launcher's process entry: hands over to the application object.
#include "PKLCore/Linux/Classes/PKLCore.h"

int main(int argc, char** argv) {
  veltomark_pkl::PKLCore delegate;
  return veltomark_pkl::PKLApplicationMain(argc, argv, delegate,
                                           veltomark_pkl::PKLCore::kProgramName);
}

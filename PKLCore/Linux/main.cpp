// The launcher's process entry: the launch of the bundle its executable belongs to.
#include "PKLCore/Linux/Classes/PKLLaunchMain.h"
#include "PKLPlatform/Bundle/PKLBundle.h"

int main(int argc, char** argv) {
  return veltomark_pkl::PKLLaunchMain(veltomark_pkl::PKLBundle::mainBundle(), argc, argv);
}

// Runs one of the directory pickers for the pseudo-terminal tests and
// prints what it returned. Usage:
//   picker_driver source INITIAL
//   picker_driver target INITIAL SOURCE
// Prints "selected: <dir>" (exit status 0), or "back" when the target
// picker returned ErrPickerBack itself, or "error: <text>" (exit status 1).

#include <cstdio>
#include <string>

#include "location/offline.h"
#include "screens/path_picker.h"

using namespace vandrel;

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "";
  // As the wizard's settings are by default: the offline geocoder, where a
  // place index is installed for this program.
  config::Options settings = screens::settingsWithoutPlaceNames();
  if (location::findPlaceIndex(location::placeIndexPaths())) settings.Geocoder = "offline";
  Result<std::string> chosen;
  if (which == "source" && argc == 3) {
    chosen = screens::RunDirectoryPicker("Step 1 - Source Directory", "Path to camera/SD DCIM root",
                                         argv[2], {}, settings);
  } else if (which == "target" && argc == 4) {
    chosen = screens::RunTargetDirectoryPicker(
        "Step 2 - Target Directory", "Source left (with analysis), destination browser right",
        argv[2], argv[3], {}, settings);
  } else {
    std::fprintf(stderr, "usage: picker_driver source INITIAL | target INITIAL SOURCE\n");
    return 2;
  }
  if (!chosen && chosen.error() == screens::ErrPickerBack()) {
    std::printf("back\n");
    return 1;
  }
  if (!chosen) {
    std::printf("error: %s\n", chosen.error().text().c_str());
    return 1;
  }
  std::printf("selected: %s\n", chosen->c_str());
  return 0;
}

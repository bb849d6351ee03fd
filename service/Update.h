// The file-open dialog that names the firmware image of an update.
#pragma once
#include <fx.h>

#include "FirmwareImage.h"

#define FW_NAME_SIZE 260

// The file-open dialog of the update: binary files first, an existing file
// required. True when the user chose one; `name` (FW_NAME_SIZE characters)
// then holds its full path. A path that does not fit is not taken (a cut
// path would name another file).
bool get_filename(FXWindow* owner, char* name);

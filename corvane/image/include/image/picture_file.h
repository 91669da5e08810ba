// Loading the picture file the user chose: a BMP or DIB file directly, anything else as a
// JPEG through jpeg2bmp and a temporary BMP file.
#pragma once

#include <string>

#include "image/dib.h"

// The temporary BMP path for a JPEG at `path`: the temp folder, the file's name (the text after
// its last backslash or slash, or the whole path), then "_temp_file". Empty when the temp folder
// is not available.
std::string JpegTempPath(LPCSTR path);

// True when the last three characters of `path` are "bmp" or "dib" in any case.
bool IsBitmapPath(LPCSTR path);

// Loads `path` into `dib` as the image transfer does: a bitmap path with Load; any other path
// converted with CnvJpegToBmp into the temporary file, which is loaded and then deleted whether
// or not the load succeeded. Returns Load's result (DIB_ERR_READ also when there is no temp
// folder).
int LoadPictureFile(CDIB& dib, LPCSTR path);

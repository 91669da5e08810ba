// Sending one picture file to the projector: the image page's send button and
// `projectorctl send` both run it; only their CImageSendUi differs.
#pragma once

#include "ImageSendUi.h"
#include "ProjectorComm.h"

enum ImageSendResult {
  IMAGE_SENT,             // every block was acknowledged
  IMAGE_NOTHING_TO_SEND,  // no path: nothing was done
  IMAGE_NOT_SUPPORTED,    // "IMAGE?" was refused three times (message 144 was shown)
  IMAGE_QUERY_FAILED,     // "IMAGE?" failed otherwise and Cancel was chosen
  IMAGE_UNREADABLE,       // the file cannot be read, or no JPEG in it could be converted
  IMAGE_UNUSABLE,         // not a picture that can be prepared for the projector
  IMAGE_NO_MEMORY,        // no memory for the picture or its stream
  IMAGE_ABORTED,          // the transfer was aborted (Cancel, or the projector's CAN)
  IMAGE_CANCELLED,        // the user interface's cancel event stopped the send
};

struct ImageSendReport {
  ImageSendResult result = IMAGE_NOTHING_TO_SEND;
  DWORD baudRate = 0;         // the line rate the blocks went at; 0 when none were sent
  DWORD blocks = 0;           // blocks in the picture stream
  BOOL speedRestored = TRUE;  // "SPEED 00" was accepted after the transfer
};

// Asks the projector whether it takes pictures, loads the picture at `path` (a name ending in
// bmp or dib directly, anything else as a JPEG through a temporary BMP file that is always
// removed), fits it into 400 x 300, builds its stream with `zoom` percent (100, 200 or 300),
// raises the line speed as far as the projector accepts, sends the stream with SendImageData
// and brings the projector and the port back to 9600 baud, also after an abort. `comm` is
// connected with its command reader running, before and after.
ImageSendReport SendImageFile(CProjectorComm& comm, LPCSTR path, WORD zoom, CImageSendUi& ui);

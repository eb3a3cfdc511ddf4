// Copying and releasing the metadata object an ImageInfo owns. No codec attaches metadata yet, so
// there is never an object to copy or release; the metadata module replaces these with the real
// copy (a new object holding the same EXIF, IPTC and XMP data) and deletion.
#include "formats/imageinfo.h"

kdMetadata* CloneMetadata(const kdMetadata*) { return nullptr; }

void DeleteMetadata(kdMetadata*) {}

// PNG files through libpng: every colour type in, grey, grey-alpha, RGB and RGBA of 8 and 16 bits
// out, with ICC profile and resolution, and the source's EXIF (eXIf) and XMP (iTXt) written.
#pragma once

class FormatCodec;

FormatCodec* NewPngCodec();

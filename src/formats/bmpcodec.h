// Windows and OS/2 bitmaps: uncompressed and 8-bit run-length-encoded files in, uncompressed
// bottom-up files out; no profile or metadata is written.
#pragma once

class FormatCodec;

FormatCodec* NewBmpCodec();

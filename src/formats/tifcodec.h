// TIFF files through libtiff: grey, grey-alpha, RGB, RGBA, CMYK and CIE Lab in 8 and 16 bits,
// with ICC profile, Photoshop resources and EXIF/IPTC/XMP metadata carried from source to output.
#pragma once

class FormatCodec;

FormatCodec* NewTifCodec();

// GIF87a and GIF89a, read only: the first image of the file as 24-bit RGB.
#pragma once

class FormatCodec;

FormatCodec* NewGifCodec();

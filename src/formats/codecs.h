// Factories of the concrete codecs, in the order RegisterAllCodecs registers them.
#pragma once

class FormatCodec;

FormatCodec* NewBmpCodec();
FormatCodec* NewTgaCodec();
FormatCodec* NewGifCodec();
// The hidden in-memory codec (extension "duzimage").
FormatCodec* NewDuzImageCodec();

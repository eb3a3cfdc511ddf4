// The hidden in-memory codec (extension "duzimage"): the encoder protocol for a resize whose
// destination is an image in memory; it reads and stores no file.
#pragma once

class FormatCodec;

FormatCodec* NewDuzImageCodec();

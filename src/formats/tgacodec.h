// Truevision Targa: uncompressed and run-length-encoded true-colour, grey and colour-mapped
// files in, uncompressed top-down true-colour or grey files out; no profile or metadata.
#pragma once

class FormatCodec;

FormatCodec* NewTgaCodec();

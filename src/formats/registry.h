// The process-wide codec list and the decoder and encoder protocols. The list is filled once at
// start (RegisterAllCodecs), only read while worker threads run, and emptied at exit.
#pragma once

#include <cstdint>

#include "formats/codec.h"
#include "util/duzstring.h"
#include "util/ptrlist.h"

class DuzFile;

// ---- Registry ----

// Appends the codec made by the factory (a null result is ignored).
void RegisterCodec(FormatCodec* (*factory)());
// Registers every codec in identification order: TIFF, PNG, JPEG, BMP, TGA, GIF, then the hidden
// in-memory codec. Does nothing when codecs are registered already.
void RegisterAllCodecs();
// Deletes all codecs, last registered first.
void ClearCodecs();
// The registered codecs in registration order.
const DynList<FormatCodec>& GetCodecs();

// The first codec (hidden ones included) having the extension, compared ignoring ASCII case. The
// extension is given without a dot.
FormatCodec* FindCodecByExtension(const char* extension);
FormatEncoder* NewEncoderForExtension(const char* extension);
// Content identification: the first non-hidden codec whose level-0 header check accepts the
// file. The file position is restored whatever the outcome; the file name is never consulted.
FormatCodec* IdentifyCodec(DuzFile* file);
// A new decoder of codec with the file attached (state Attached).
FormatDecoder* AttachDecoder(FormatCodec* codec, DuzFile* file);
// IdentifyCodec, then AttachDecoder; null when no codec recognises the file.
FormatDecoder* OpenDecoderForFile(DuzFile* file);
// Reads the header at level into info. With a non-empty formatName the codec is the one of that
// extension, otherwise it is identified by content. The file position is restored.
bool ReadImageInfo(DuzFile* file, ImageInfo& info, int level, const char* formatName);

// Dialog filter strings. An empty title means "All Formats (%s)".
string GetOpenFilter(const char* title = "");
string GetSaveFilter();
// The first extension of the index-th non-hidden codec that can write, or of the first
// registered codec when there is no such codec.
string GetSaveExtension(int index);
// The position, among non-hidden codecs that can write, of the first having the extension; -1.
int GetSaveIndex(const char* extension);

// ---- Decoder protocol ----

// Reads the header (level 3) and begins decoding; on success the decoder is open (state Open)
// with a row buffer in the info's format. On failure it is closed in state Failed.
bool OpenDecoder(FormatDecoder* decoder);
// The next row from the top, converted into row's format when it differs from the info's. False
// once every row was read. The row counter advances also after a failure.
bool ReadNextRow(FormatDecoder* decoder, PixelRow& row);
// Deletes info and row buffer and releases the codec's state. The file stays open: it belongs to
// the caller.
void CloseDecoder(FormatDecoder* decoder);
void DeleteDecoder(FormatDecoder* decoder);

// ---- Encoder protocol ----

// Attaches the file (the encoder owns it from now on), copies the info, chooses the pixel format
// and writes the header. A side above 65500 on a format without large-image support is refused
// with "Image is too large for image format" and the file closed.
bool OpenEncoder(FormatEncoder* encoder, DuzFile* file, const ImageInfo& info);
// One row in file order (bottom first when the encoder's RowsBottomUp). False once every row was
// written; a failed write makes the encoder failed and closes it.
bool WriteNextRow(FormatEncoder* encoder, PixelRow& row);
// Finishes the file (unless failed) and closes it; a second call does nothing.
void CloseEncoder(FormatEncoder* encoder);
void DeleteEncoder(FormatEncoder* encoder);
// True while the row being written is the last one.
bool IsLastRow(const FormatEncoder* encoder);
// The pixel format the open encoder writes.
PixelFormat GetEncoderFormat(const FormatEncoder* encoder);

// The process-wide source caches and the one lock that serialises them.
//
// The stored-pixel caches, the decoded-image list and the row cache are reached from the GUI
// thread, the preview render thread and the resize worker. Every operation on them, and every
// use of a pointer obtained from them, happens while SourceCacheLock() is held: one recursive
// lock for all of it, so that a Select, a Fetch or a view reset on one thread never overlaps
// another thread's use. Decoding runs under the lock too (a second thread that wants pixels
// waits for the first decoding to end rather than starting its own). Lock order: the
// source-cache lock before globalLcmsLock (pixel conversions take the latter inside).
#pragma once

#include <cstdint>

#include "util/duzthread.h"

class DecodedImageList;
class DuzImageCache;
class ImageCache;
class LineCache;
struct SourceImage;

DuzThreadLock& SourceCacheLock();

// The instances, made on first use (the caller holds the lock).
DuzImageCache& GetDuzImageCache();
class LineImageCache& GetLineImageCache();
LineCache& GetLineCache();
DecodedImageList& GetDecodedImageList();
// Destroys every instance and the images they hold (at exit, and between tests).
void ReleaseSourceCaches();

// Counts successful loads of stored pixels, so that rows made from earlier pixels are known.
uint64_t NextLoadGeneration();
uint64_t CurrentLoadGeneration();

// The view reset: the row cache is rebuilt empty for the source's oriented view in its delivery
// format (width 0 when that format is invalid). Takes the lock.
void ResetSourceView(SourceImage& source);
// Makes the source current in its stored-pixel cache (loading it when needed) and the row cache
// hold its view. False when the pixels cannot be had. Takes the lock; callers that go on to use
// fetched pointers hold it themselves across both.
bool PrepareSourceView(SourceImage& source);
// Loads the source's pixels anew (the file changed). Takes the lock.
bool ReloadSource(SourceImage& source);

// Fill and copy helpers for pixel memory: rows of 1 to 8 bytes per pixel are set and moved
// without a call per pixel. Destinations need no particular alignment.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes count copies of the value.
void MemFill8(void* dst, uint8_t value, size_t count);
void MemFill16(void* dst, uint16_t value, size_t count);
// Writes the low three bytes of value, lowest first, count times.
void MemFill24(void* dst, uint32_t value, size_t count);
void MemFill32(void* dst, uint32_t value, size_t count);
// Writes the three low 16-bit words of value, lowest word first, count times.
void MemFill48(void* dst, uint64_t value, size_t count);
void MemFill64(void* dst, uint64_t value, size_t count);

// Copies rows of rowBytes bytes; strides may be negative (bottom-up images). When both
// strides equal rowBytes the block is copied in one piece.
void MemCopyRows(void* dst, const void* src, size_t rowBytes, size_t rows, ptrdiff_t dstStride, ptrdiff_t srcStride);

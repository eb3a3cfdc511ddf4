#include "resize/jobaccessors.h"

#include <algorithm>
#include <cstring>

#include "formats/codec.h"
#include "formats/pixelrow.h"
#include "formats/registry.h"
#include "resize/sourcecaches.h"
#include "image/duzimage.h"
#include "image/imageaccessorimage.h"
#include "image/spreadbytes.h"
#include "resize/resizebase.h"
#include "resize/sourceimage.h"
#include "resize/sourcepixels.h"
#include "util/parallelrows.h"

namespace {

// Whether rows delivered in `delivered` reach `working` with the high byte of each of a pixel's
// first `channels` samples (little-endian 16-bit samples; the sample itself in an 8-bit
// format) equal to the delivered byte of that sample: 8-bit samples that the conversion only
// widens. Tried on a row that takes every byte value in every byte of the pixel.
bool DeliveredBytesAreHighBytes(const PixelFormat& delivered, const PixelFormat& working, int32_t channels) {
  const int bytes = delivered.GetBytesPerPixel(), workingBytes = working.GetBytesPerPixel();
  const int wide = working.GetBitsPerSample() == 16 ? 2 : 1;
  if (!delivered.IsValid() || delivered.GetBitsPerSample() != 8 || bytes < 1 ||
      delivered.GetBitsPerPixel() != 8 * bytes || channels < 1 || channels > 4 || channels > bytes ||
      channels * wide > workingBytes)
    return false;
  const int32_t count = 256;
  std::vector<uint8_t> probe(size_t(count) * size_t(bytes)), widened(size_t(count) * size_t(workingBytes));
  // Odd multipliers go through every value modulo 256.
  for (int32_t p = 0; p < count; ++p)
    for (int b = 0; b < bytes; ++b) probe[size_t(p) * size_t(bytes) + size_t(b)] = uint8_t(p * (2 * b + 1) + 64 * b);
  const DuzImage view(probe.data(), count, 1, int32_t(probe.size()), delivered);
  if (!ReadImageRun(view, 0, 0, count, widened.data(), working)) return false;
  for (int32_t p = 0; p < count; ++p)
    for (int c = 0; c < channels; ++c)
      if (widened[size_t(p) * size_t(workingBytes) + size_t(c * wide + wide - 1)] !=
          probe[size_t(p) * size_t(bytes) + size_t(c)])
        return false;
  return true;
}

}  // namespace

// ---- ImageAccessorBase ----

PixelFormat ImageAccessorBase::WorkingFormatFor(const PixelFormat& format) {
  // Red-first 24-bit rows widen to red-first 48-bit rows, so that widening stays a plain
  // repetition of every byte instead of a reordering.
  if (format.IsType(PixelBgr24) || format.IsType(PixelBgr48)) return PixelFormat(uint64_t(PixelBgr48));
  const PixelFormat wide = format.WithSampleBits(16);
  return wide.IsValid() && wide.GetBytesPerPixel() > 0 ? wide : format;
}

ImageAccessorBase::ImageAccessorBase(ResizeBase* job, FormatEncoder* encoder, const PixelFormat& sourceFormat)
    : m_job(job), m_encoder(encoder) {
  format = WorkingFormatFor(sourceFormat);
}

bool ImageAccessorBase::BottomUp() const {
  return m_encoder && m_encoder->RowsBottomUp();
}

bool ImageAccessorBase::ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) {
  const int32_t height = GetHeight();
  if (height <= 0) return false;
  return ReadRowClamped(x, std::min(std::max(y, 0), height - 1), count, dst, client);
}

// ---- ImageAccessorSourceImage ----

ImageAccessorSourceImage::ImageAccessorSourceImage(ResizeBase* job, FormatEncoder* encoder, SourceImage* source)
    : ImageAccessorBase(job, encoder,
                        source ? (source->deliveryFormat.IsValid() ? source->deliveryFormat : source->storageFormat)
                               : PixelFormat(uint64_t(PixelArgb32))),
      m_source(source) {}

int32_t ImageAccessorSourceImage::GetWidth() {
  return m_source ? GetCroppedSize(*m_source).x : 0;
}

int32_t ImageAccessorSourceImage::GetHeight() {
  return m_source ? GetCroppedSize(*m_source).y : 0;
}

bool ImageAccessorSourceImage::WritePixels(int32_t, int32_t, int32_t, const uint8_t*, const void*) {
  return false;
}

int32_t ImageAccessorSourceImage::ViewRow(int32_t y) const {
  if (!m_source) return -1;
  const IntSize size = GetCroppedSize(*m_source);
  if (size.x <= 0 || size.y <= 0 || y < 0 || y >= size.y) return -1;
  return BottomUp() ? size.y - 1 - y : y;
}

bool ImageAccessorSourceImage::ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void*) {
  if (count <= 0) return false;
  y = ViewRow(y);
  if (y < 0) return false;
  const IntSize size = GetCroppedSize(*m_source);
  // The row stays valid only while the source-cache lock is held, so it is converted under it.
  DUZ_LOCK(SourceCacheLock());
  const uint8_t* row = FetchSourcePixels(*m_source, 0, uint32_t(y), uint32_t(size.x));
  if (!row) return false;
  const PixelFormat& delivered = m_source->deliveryFormat;
  const DuzImage view(const_cast<uint8_t*>(row), size.x, 1, int32_t(PixelRow::ByteCount(uint32_t(size.x), delivered)),
                      delivered);
  return ReadImageRun(view, x, 0, count, dst, format);
}

bool ImageAccessorSourceImage::CanReadRowBytes(int32_t channels) {
  if (!m_source) return false;
  DUZ_LOCK(SourceCacheLock());
  if (m_bytesChannels == channels && m_bytesFormat == m_source->deliveryFormat) return true;
  if (!DeliveredBytesAreHighBytes(m_source->deliveryFormat, format, channels)) return false;
  m_bytesFormat = m_source->deliveryFormat;
  m_bytesChannels = channels;
  return true;
}

bool ImageAccessorSourceImage::ReadRowBytes(int32_t x, int32_t y, int32_t count, int32_t channels, uint8_t* dst,
                                            const void* client) {
  if (count <= 0 || channels < 1 || channels > 4) return false;
  DUZ_LOCK(SourceCacheLock());
  // The delivery format changed since the reader asked: through the working format.
  if (!CanReadRowBytes(channels)) return ReadRowHighBytes(x, y, count, channels, dst, client, m_wideRow);
  y = ViewRow(y);
  if (y < 0) return false;
  const int32_t width = GetCroppedSize(*m_source).x;
  const uint8_t* row = FetchSourcePixels(*m_source, 0, uint32_t(y), uint32_t(width));
  if (!row) return false;
  SpreadClampedBytes(row, m_bytesFormat.GetBytesPerPixel(), 1, width, x, count, channels, dst);
  return true;
}

// ---- ImageAccessorDestEncoder ----

ImageAccessorDestEncoder::ImageAccessorDestEncoder(ResizeBase* job, FormatEncoder* encoder,
                                                   const PixelFormat& sourceFormat, DuzImage* image)
    : ImageAccessorBase(job, encoder, sourceFormat), m_image(image) {}

ImageAccessorDestEncoder::~ImageAccessorDestEncoder() {
  FinishWrites();
}

int32_t ImageAccessorDestEncoder::GetWidth() {
  return m_encoder && m_encoder->m_info ? int32_t(m_encoder->m_info->width) : 0;
}

int32_t ImageAccessorDestEncoder::GetHeight() {
  return m_encoder && m_encoder->m_info ? int32_t(m_encoder->m_info->height) : 0;
}

bool ImageAccessorDestEncoder::WriteNow(int32_t x, int32_t y, int32_t count, const uint8_t* src) {
  PixelRow* row = m_job ? m_job->GetRow(y) : nullptr;
  if (!row || !row->data) return false;
  // The row object as a one-row image, so that the run lands at its columns in its format.
  DuzImage view(row->data, int32_t(row->width), 1, int32_t(row->GetByteCount()), row->format);
  if (!WriteImageRun(view, x, 0, count, src, format)) return false;
  if (!WriteNextRow(m_encoder, *row)) m_job->MarkFailed();
  return true;
}

void ImageAccessorDestEncoder::StartWriter() {
  m_mode = ModeDirect;
  if (m_image || !m_job || !m_encoder || !m_writerWanted || GetParallelThreadCount() <= 1) return;
  const size_t rowBytes = size_t(std::max(GetWidth(), 1)) * size_t(std::max(GetBytesPerPixel(), 1));
  try {
    m_slots = int(std::min<size_t>(kQueueRows, std::max<size_t>(kWakeRows, kQueueBytes / rowBytes)));
    m_queue.resize(size_t(m_slots));
    for (QueuedRow& slot : m_queue) slot.pixels.resize(rowBytes);
    // The writer converts pixels under the program's locks: they must have their mutexes.
    EnableThreading();
    m_writer = std::thread([this] { WriterLoop(); });
  } catch (...) {
    // No memory or no thread: the rows are written directly.
    m_queue.clear();
    return;
  }
  m_mode = ModeWriter;
}

uint8_t* ImageAccessorDestEncoder::ReserveSlot(int32_t x, int32_t y, int32_t count) {
  const size_t bytes = size_t(std::max(count, 0)) * size_t(GetBytesPerPixel());
  std::unique_lock<std::mutex> hold(m_queueLock);
  if (m_queued == m_slots) {
    m_methodWaiting = true;
    m_spaceFree.wait(hold, [this] { return m_queued <= m_slots / 2; });
    m_methodWaiting = false;
  }
  QueuedRow& slot = m_queue[size_t((m_head + m_queued) % m_slots)];
  // Only wider rows than the picture need more room; the writer never looks at this slot yet.
  if (slot.pixels.size() < bytes) {
    try {
      slot.pixels.resize(bytes);
    } catch (...) {
      return nullptr;
    }
  }
  slot.x = x;
  slot.y = y;
  slot.count = count;
  m_reserved = true;
  return slot.pixels.data();
}

void ImageAccessorDestEncoder::QueueReserved() {
  std::unique_lock<std::mutex> hold(m_queueLock);
  m_reserved = false;
  ++m_queued;
  const bool wake = m_writerIdle && m_queued >= kWakeRows;
  hold.unlock();
  m_rowsReceived.fetch_add(1, std::memory_order_relaxed);
  if (wake) m_rowsWaiting.notify_one();
}

bool ImageAccessorDestEncoder::WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void*) {
  if (m_mode == ModeUndecided) StartWriter();
  if (m_mode == ModeDirect) {
    m_rowsReceived.fetch_add(1, std::memory_order_relaxed);
    return WriteNow(x, y, count, src);
  }
  uint8_t* slot = ReserveSlot(x, y, count);
  if (!slot) return false;
  std::memcpy(slot, src, size_t(std::max(count, 0)) * size_t(GetBytesPerPixel()));
  QueueReserved();
  return true;
}

uint8_t* ImageAccessorDestEncoder::GetWriteBuffer(int32_t x, int32_t y, int32_t count) {
  if (m_mode == ModeUndecided) StartWriter();
  if (m_mode == ModeDirect) return ImageAccessor::GetWriteBuffer(x, y, count);
  // A slot reserved before and never committed is simply filled again.
  if (m_reserved) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_reserved = false;
  }
  return ReserveSlot(x, y, count);
}

bool ImageAccessorDestEncoder::CommitWriteBuffer(const void* client) {
  if (m_mode != ModeWriter) return ImageAccessor::CommitWriteBuffer(client);
  if (!m_reserved) return false;
  QueueReserved();
  return true;
}

void ImageAccessorDestEncoder::WriterLoop() {
  std::unique_lock<std::mutex> hold(m_queueLock);
  for (;;) {
    m_writerIdle = true;
    m_rowsWaiting.wait(hold, [this] { return m_queued >= kWakeRows || m_closing; });
    m_writerIdle = false;
    if (m_queued == 0) return;  // closing and nothing left
    // Everything that waits is written before the writer idles again.
    while (m_queued > 0) {
      QueuedRow& slot = m_queue[size_t(m_head)];
      hold.unlock();
      // After a failure or an abort the file is removed anyway: the rest is dropped. A row
      // that cannot be converted fails the job as it would fail the method's write.
      bool written = true;
      try {
        written = m_job->IsAborted() || WriteNow(slot.x, slot.y, slot.count, slot.pixels.data());
      } catch (...) {
        written = false;  // nothing may leave the thread; the job fails like on any bad write
      }
      if (!written) m_job->MarkFailed();
      hold.lock();
      m_head = (m_head + 1) % m_slots;
      --m_queued;
      if (m_methodWaiting && m_queued <= m_slots / 2) m_spaceFree.notify_one();
    }
  }
}

void ImageAccessorDestEncoder::FinishWrites() {
  if (!m_writer.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_closing = true;
  }
  m_rowsWaiting.notify_one();
  m_writer.join();
}

bool ImageAccessorDestEncoder::ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void*) {
  if (!m_image || m_image->IsEmpty()) return false;
  if (BottomUp()) y = m_image->height - 1 - y;
  return ReadImageRun(*m_image, x, y, count, dst, format);
}

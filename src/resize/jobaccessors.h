// The accessors a resize job gives its method: one reading the document's source image through
// the source caches, one writing finished rows into the job's encoder (and, for memory jobs,
// into an image that can be read back). Both speak the 16-bit-per-sample form of the format
// the source delivers its rows in.
//
// When the encoder stores rows bottom-up (BMP), the source accessor serves the source upside
// down and the destination reads its image back upside down: the method then works on the
// mirrored picture and its rows reach the encoder in the order the file stores them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "image/imageaccessor.h"

class DuzImage;
class FormatEncoder;
class ResizeBase;
struct SourceImage;

class ImageAccessorBase : public ImageAccessor {
public:
  // Working format: sourceFormat with 16-bit samples (grey as 16-bit grey, RGB as 48-bit RGB,
  // RGB with alpha as 64-bit ARGB, CMYK as 64-bit CMYK, format words with 2-byte samples).
  ImageAccessorBase(ResizeBase* job, FormatEncoder* encoder, const PixelFormat& sourceFormat);

  // Clamps y into the image, then reads through ReadRowClamped.
  bool ReadPixels(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override;

  // The 16-bit working format for rows delivered in format.
  static PixelFormat WorkingFormatFor(const PixelFormat& format);

  ResizeBase* GetJob() const { return m_job; }
  FormatEncoder* GetEncoder() const { return m_encoder; }

protected:
  bool BottomUp() const;

  ResizeBase* m_job;
  FormatEncoder* m_encoder;
};

class ImageAccessorSourceImage : public ImageAccessorBase {
public:
  // The record must stay in place and current in its cache for the accessor's life.
  ImageAccessorSourceImage(ResizeBase* job, FormatEncoder* encoder, SourceImage* source);

  // The size of the source's oriented view (0 x 0 without a source).
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  // A source cannot be written: does nothing.
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void* client) override;
  // Row y of the view (mirrored for bottom-up encoders) in the working format; columns left
  // of 0 repeat pixel 0, columns past the width repeat the last pixel.
  bool ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override;
  // Where the source delivers 8-bit samples that the working format only widens, its rows give
  // their bytes straight to ReadRowBytes, without the working format in between.
  bool CanReadRowBytes(int32_t channels) override;
  bool ReadRowBytes(int32_t x, int32_t y, int32_t count, int32_t channels, uint8_t* dst, const void* client) override;

private:
  // Row y of the view as the reads see it (mirrored for bottom-up encoders), or -1 outside.
  int32_t ViewRow(int32_t y) const;

  SourceImage* m_source;
  // The delivery format and channel count that ReadRowBytes was last found to serve.
  PixelFormat m_bytesFormat;
  int32_t m_bytesChannels = 0;
  // A working-format row for the rare read whose delivery format changed since.
  std::vector<uint8_t> m_wideRow;
};

// The destination of a job. A file job with more than one thread to spare (see
// util/parallelrows.h) may hand its rows to a writer thread through a small bounded queue: the
// method goes on computing the next rows while the encoder converts and compresses the previous
// ones. The rows reach the encoder in the same order and as the same bytes as without the
// writer. Memory jobs (the preview) write on the caller's thread, so that a row is in the image
// as soon as WritePixels returns; so do jobs that ask for it (see SetWriterWanted).
class ImageAccessorDestEncoder : public ImageAccessorBase {
public:
  // Rows waiting for the writer at most: enough for a whole batch of rows that a method hands
  // over at once, within kQueueBytes (but at least kWakeRows rows). A method that finds the
  // queue full waits until it is half empty; an idle writer is woken when kWakeRows rows wait
  // (or the last row came). Neither is woken for every row.
  static constexpr int kQueueRows = 64;
  static constexpr size_t kQueueBytes = size_t(3) << 20;
  static constexpr int kWakeRows = 8;

  // image, when given, receives the rows too (through the job's row objects) and serves
  // read-back; it is not owned.
  ImageAccessorDestEncoder(ResizeBase* job, FormatEncoder* encoder, const PixelFormat& sourceFormat, DuzImage* image);
  // Finishes the writes first.
  ~ImageAccessorDestEncoder() override;

  // The encoder's picture size.
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  // Converts the row into the job's row object for y and hands that to the encoder (at once, or
  // through the writer thread); a failed write marks the job failed (the call itself answers
  // normally).
  bool WritePixels(int32_t x, int32_t y, int32_t count, const uint8_t* src, const void* client) override;
  // With the writer thread, the buffer is a slot of the queue itself, so a row made in it is
  // handed over by CommitWriteBuffer without a copy; otherwise as in every accessor.
  uint8_t* GetWriteBuffer(int32_t x, int32_t y, int32_t count) override;
  bool CommitWriteBuffer(const void* client) override;
  // Reads back from the image (mirrored for bottom-up encoders); false without an image.
  bool ReadRowClamped(int32_t x, int32_t y, int32_t count, uint8_t* dst, const void* client) override;
  // Waits until every queued row has reached the encoder (or was dropped because the job failed
  // or was aborted) and ends the writer thread. The job calls it before it closes the encoder.
  void FinishWrites();

  // Whether a writer thread may serve the rows (the default); called before the first row.
  void SetWriterWanted(bool wanted) { m_writerWanted = wanted; }
  DuzImage* GetImage() const { return m_image; }
  // Rows the method has handed over so far (whether or not the encoder has them yet).
  int32_t GetRowsReceived() const { return m_rowsReceived.load(std::memory_order_relaxed); }
  // Whether rows go through the writer thread (decided at the first row).
  bool UsesWriter() const { return m_mode == ModeWriter; }

private:
  struct QueuedRow {
    int32_t x = 0, y = 0, count = 0;
    std::vector<uint8_t> pixels;
  };
  enum Mode { ModeUndecided, ModeDirect, ModeWriter };

  // Converts and encodes one row on the calling thread; false when the row cannot be converted
  // (a failed encoder marks the job failed instead).
  bool WriteNow(int32_t x, int32_t y, int32_t count, const uint8_t* src);
  // Chooses the mode and, for the writer, makes the queue and starts the thread.
  void StartWriter();
  // Waits for a free slot and reserves it for row y; null when the row cannot be had.
  uint8_t* ReserveSlot(int32_t x, int32_t y, int32_t count);
  // Queues the reserved slot and wakes the writer when enough rows wait.
  void QueueReserved();
  void WriterLoop();

  DuzImage* m_image;
  bool m_writerWanted = true;
  Mode m_mode = ModeUndecided;
  std::thread m_writer;
  std::mutex m_queueLock;
  std::condition_variable m_rowsWaiting;  // the writer waits here while idle
  std::condition_variable m_spaceFree;    // the method waits here while the queue is full
  bool m_writerIdle = false;
  bool m_methodWaiting = false;
  std::vector<QueuedRow> m_queue;  // ring of slots
  int m_slots = 0;                 // its size
  int m_head = 0;                  // next slot the writer takes
  int m_queued = 0;                // filled slots
  bool m_closing = false;          // no more rows will come
  bool m_reserved = false;         // the slot after the queued ones is being filled
  std::atomic<int32_t> m_rowsReceived{0};
};

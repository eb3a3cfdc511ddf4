/*
 * Tests PreviewCache, a most-recently-used store of rendered rectangles keyed by number. Store
 * copies rows from an image accessor into an entry at the front, and the oldest entry is dropped
 * past kCapacity. Restore writes an entry's rows back at a given position, returns how many rows
 * it wrote and makes that entry the newest. Each test works through Canvas, a 16-bit grey image
 * behind an ImageAccessorImage.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/duzimage.h"
#include "image/imageaccessorimage.h"
#include "image/previewcache.h"

namespace {

const PixelFormat kGray16{uint64_t(PixelGray16)};

// A 16-bit grey image whose pixels all hold one value, behind an accessor.
struct Canvas {
  // acc is built from &image, so image must stay declared before acc in order to be constructed
  // first.
  explicit Canvas(uint16_t fill, int32_t w = 8, int32_t h = 30) : image(w, h, 0, kGray16), acc(&image) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) image.SetPixel(x, y, fill);
  }
  uint32_t At(int32_t x, int32_t y) const { return image.GetPixel(x, y); }
  DuzImage image;
  ImageAccessorImage acc;
};

bool Holds(PreviewCache& cache, uint32_t key) {
  Canvas probe(0);
  // Restoring into a throwaway canvas counts as a use, so a probe moves the entry it finds to the
  // front.
  return cache.Restore(&probe.acc, 0, 0, key) > 0;
}

TEST(PreviewCache, KeepsTheElevenMostRecentKeys) {
  PreviewCache cache;
  Canvas source(500);
  // Twelve stores into a cache of eleven evict key 1, the oldest, and leave key 12 at index 0.
  for (uint32_t key = 1; key <= 12; ++key) cache.Store(&source.acc, IntRect(0, 0, 4, 2), key);
  EXPECT_EQ(cache.GetCount(), PreviewCache::kCapacity);
  EXPECT_EQ(cache.GetEntry(0)->key, 12u);
  EXPECT_FALSE(Holds(cache, 1));
  for (uint32_t key = 2; key <= 12; ++key) EXPECT_TRUE(Holds(cache, key)) << key;
}

TEST(PreviewCache, RestoreMakesAnEntryTheNewest) {
  PreviewCache cache;
  Canvas source(500);
  for (uint32_t key = 1; key <= 11; ++key) cache.Store(&source.acc, IntRect(0, 0, 4, 2), key);
  // The probe restores key 1 and so makes it the newest, which saves it from the next eviction.
  EXPECT_TRUE(Holds(cache, 1));
  EXPECT_EQ(cache.GetEntry(0)->key, 1u);
  cache.Store(&source.acc, IntRect(0, 0, 4, 2), 12);
  EXPECT_TRUE(Holds(cache, 1));   // survived the eviction
  EXPECT_FALSE(Holds(cache, 2));  // now the oldest went
  // An unknown key restores 0 rows.
  EXPECT_EQ(cache.Restore(&source.acc, 0, 0, 99), 0);
}

TEST(PreviewCache, StoringAKeyAgainReplacesItsEntry) {
  PreviewCache cache;
  Canvas first(100), second(200), target(0);
  cache.Store(&first.acc, IntRect(0, 0, 3, 2), 5);
  cache.Store(&first.acc, IntRect(0, 0, 3, 2), 6);
  // Storing key 5 again replaces its entry instead of adding one and moves it to the front, so the
  // count stays 2.
  cache.Store(&second.acc, IntRect(0, 0, 3, 4), 5);
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(cache.GetEntry(0)->key, 5u);
  // The row count is the 4 rows of the replacing store, and the pixels hold second's value of 200.
  EXPECT_EQ(cache.Restore(&target.acc, 0, 0, 5), 4);
  EXPECT_EQ(target.At(2, 3), 200u);
}

TEST(PreviewCache, PartialRenderRestoresItsRowsAtThePosition) {
  PreviewCache cache;
  Canvas render(0, 8, 30);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 8; ++x) render.image.SetPixel(x, y, uint32_t(100 * y + x));
  // The rectangle starts at (2, 5); 18 of its rows were done.
  cache.Store(&render.acc, IntRect(2, 5, 6, 18), 42);
  Canvas target(7, 8, 30);
  // Restore returns 18 rows placed at (2,5), so columns 2..7 of rows 5..22 change and the rest
  // keeps 7.
  EXPECT_EQ(cache.Restore(&target.acc, 2, 5, 42), 18);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool restored = x >= 2 && y >= 5 && y < 23;
      EXPECT_EQ(target.At(x, y), restored ? uint32_t(100 * y + x) : 7u) << x << "," << y;
    }
}

TEST(PreviewCache, EmptyStoresAndMismatchedFormatsRestoreNothing) {
  PreviewCache cache;
  Canvas source(9);
  // A zero-height rectangle stores nothing.
  cache.Store(&source.acc, IntRect(0, 0, 4, 0), 1);
  EXPECT_EQ(cache.GetCount(), 0);
  // A null accessor stores nothing.
  cache.Store(nullptr, IntRect(0, 0, 4, 2), 1);
  EXPECT_EQ(cache.GetCount(), 0);

  cache.Store(&source.acc, IntRect(0, 0, 4, 2), 1);
  DuzImage wide(8, 8, 0, PixelFormat(uint64_t(PixelArgb64)));
  ImageAccessorImage other(&wide);
  EXPECT_EQ(cache.Restore(&other, 0, 0, 1), 0);  // rows of another layout would be misread
  EXPECT_EQ(cache.Restore(nullptr, 0, 0, 1), 0);
}

}  // namespace

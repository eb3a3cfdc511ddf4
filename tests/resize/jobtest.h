// Helpers of the resize-job tests: the two methods registered, a document over a fixture file,
// a job that runs on the calling thread, and the method run straight over an in-memory copy of
// the source for comparison with what a job wrote.
#pragma once

#include <wx/filefn.h>
#include <wx/filename.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "image/duzimage.h"
#include "image/imageaccessorimage.h"
#include "methods/detail.h"
#include "methods/filtertessel.h"
#include "methods/filtertesselxl.h"
#include "methods/registry.h"
#include "resize/filterdoc.h"
#include "resize/jobaccessors.h"
#include "resize/resizebase.h"
#include "resize/resizers.h"
#include "sourcetest.h"

// Seeds the artificial detail's random numbers before every run that is compared.
constexpr uint32_t kDetailSeed = 1234;

class JobTest : public SourceTest {
protected:
  static void SetUpTestSuite() {
    static FilterTessel tessel;
    static FilterTesselXl tesselXl;
    RegisterMethod(&tessel);
    RegisterMethod(&tesselXl);
  }
  // The registry owns the methods' presets and setting lists and the preview cache.
  static void TearDownTestSuite() { UnregisterAll(); }

  // A fresh folder below the test's temp root.
  static std::string NewFolder(const std::string& name) {
    const std::string path = TempPath(name);
    wxFileName::Mkdir(wxString::FromUTF8(path.c_str()), 0777, wxPATH_MKDIR_FULL);
    return path;
  }

  // A document over the source asking for width x height pixels with the method's first preset,
  // written to output in the given format.
  static std::unique_ptr<ResampleJobMain> MakeDocument(const std::string& source, int width, int height,
                                                       const std::string& output, const char* format, int method = 0) {
    std::unique_ptr<ResampleJobMain> doc(new ResampleJobMain);
    EXPECT_TRUE(doc->SetSourceFile(wxString::FromUTF8(source.c_str())));
    doc->SetProportionMode(0);
    doc->SetPixelWidth(UnitPixels, width);
    doc->SetPixelHeight(UnitPixels, height);
    std::unique_ptr<Filter> m(CreateMethod(method));
    doc->SetMethod(m.get());
    doc->SetOutputPath(wxFileName(wxString::FromUTF8(output.c_str())));
    doc->SetOutputFormat(format);
    return doc;
  }
};

// A file job on the calling thread; it can be told to stop once the method has handed a number
// of rows to the destination.
class InlineFileJob : public ResizeSaveBase {
public:
  InlineFileJob() : ResizeSaveBase(false, false) {}
  bool UsePreviewCache(ImageAccessor*, const FloatRect&, ImageAccessor*, const IntRect&, uint32_t&) override {
    return false;
  }
  // Counted as the method hands rows over: the encoder's own counter belongs to the thread that
  // writes, which may be a writer thread some rows behind.
  bool IsCancelled() override {
    return stopAtRow >= 0 && m_destAccessor && m_destAccessor->GetRowsReceived() >= stopAtRow;
  }
  void OnStart() override {}
  bool OnProgress(float, float) override { return false; }
  void OnStop() override {}
  void OnFinished() override { ++finished; }

  int stopAtRow = -1;
  int finished = 0;
};

inline bool PathExists(const std::string& path) {
  const wxString p = wxString::FromUTF8(path.c_str());
  return wxFileExists(p) || wxDirExists(p);
}

// Mirrors an image's rows top to bottom in place.
inline void FlipRows(DuzImage& image) {
  std::vector<uint8_t> tmp(size_t(image.GetRowBytes()));
  for (int32_t y = 0; y < image.height / 2; ++y) {
    uint8_t* a = image.GetRow(y);
    uint8_t* b = image.GetRow(image.height - 1 - y);
    std::copy(a, a + tmp.size(), tmp.data());
    std::copy(b, b + tmp.size(), a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
}

// The method (with the document's settings) run straight over the source file's pixels in the
// given format, as a job of that format would run it; bottomUp runs it on the mirrored picture
// and mirrors the result back, as a job for a bottom-up encoder does.
inline std::unique_ptr<DuzImage> DirectRun(const Filter& documentMethod, const std::string& source,
                                           const PixelFormat& format, int width, int height, bool bottomUp = false) {
  const Decoded decoded = DecodeBytes(ReadWholeFile(source), "", format);
  EXPECT_TRUE(decoded.complete);
  const int32_t sw = int32_t(decoded.info.width), sh = int32_t(decoded.info.height);
  DuzImage src(sw, sh, 0, format);
  for (int32_t y = 0; y < sh; ++y)
    std::copy(decoded.rows[size_t(y)].begin(), decoded.rows[size_t(y)].end(), src.GetRow(y));
  if (bottomUp) FlipRows(src);
  std::unique_ptr<DuzImage> dst(new DuzImage(width, height, 0, format));
  const PixelFormat working = ImageAccessorBase::WorkingFormatFor(format);
  ImageAccessorImage in(&src, working), out(dst.get(), working);
  std::unique_ptr<Filter> method(documentMethod.Clone());
  documentMethod.CopySettingsTo(*method);
  // The artificial detail draws random numbers: the same sequence as the job's run.
  SeedDetailRandom(kDetailSeed);
  EXPECT_TRUE(method->Process(&in, FloatRect(0, 0, float(sw), float(sh)), &out, IntRect(0, 0, width, height), nullptr,
                              false, 0));
  if (bottomUp) FlipRows(*dst);
  return dst;
}

inline std::vector<Bytes> ImageRows(const DuzImage& image) {
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < image.height; ++y) rows.emplace_back(image.GetRow(y), image.GetRow(y) + image.GetRowBytes());
  return rows;
}

// Empty when the rows agree, else where they first differ.
inline std::string FirstDifference(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
  if (a.size() != b.size()) return "row counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t y = 0; y < a.size(); ++y) {
    if (a[y].size() != b[y].size()) return "row " + std::to_string(y) + " lengths differ";
    for (size_t i = 0; i < a[y].size(); ++i)
      if (a[y][i] != b[y][i])
        return "row " + std::to_string(y) + " byte " + std::to_string(i) + ": " + std::to_string(a[y][i]) + " vs " +
               std::to_string(b[y][i]);
  }
  return std::string();
}

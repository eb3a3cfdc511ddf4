// Helpers of the document and source-image tests: codec registration, a clean set of source
// caches for every test, the toolkit's error log captured, and fixture files written by our own
// encoders.
#pragma once

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/log.h>

#include <string>
#include <vector>

#include "formats/codectest.h"
#include "resize/sourcecaches.h"
#include "resize/sourceimage.h"

// Keeps the messages logged as errors.
class CapturedLog : public wxLog {
public:
  std::vector<wxString> errors;

protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level <= wxLOG_Error) errors.push_back(msg);
  }
};

class SourceTest : public CodecTest {
protected:
  void SetUp() override {
    CodecTest::SetUp();
    ReleaseSourceCaches();
    m_previousLog = wxLog::SetActiveTarget(&log);
  }
  void TearDown() override {
    wxLog::SetActiveTarget(m_previousLog);
    ReleaseSourceCaches();
    CodecTest::TearDown();
  }

  CapturedLog log;

private:
  wxLog* m_previousLog = nullptr;
};

// A test picture: pixel (x, y) has blue x, green y and red from both, as type 20 (B, G, R).
inline std::vector<Bytes> PatternRows(int width, int height, int seed = 0) {
  std::vector<Bytes> rows;
  for (int y = 0; y < height; ++y) {
    Bytes row;
    for (int x = 0; x < width; ++x) PutBytes(row, {uint8_t(x), uint8_t(y), uint8_t(x * 7 + y * 13 + seed)});
    rows.push_back(row);
  }
  return rows;
}

// Writes rows of type 20 through the encoder of the extension; answers the path.
inline std::string WriteRgbFile(const std::string& name, const char* extension, const std::vector<Bytes>& rows,
                                int width) {
  ImageInfo info;
  info.width = uint32_t(width);
  info.height = uint32_t(rows.size());
  info.SetPixelFormat(PixelFormat(uint64_t(PixelRgb24)));
  const std::string path = TempPath(name);
  EXPECT_TRUE(EncodeToFile(path, extension, info, rows, PixelFormat(uint64_t(PixelRgb24))));
  return path;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  wxDuzFileSys fs;
  DuzFile* file = fs.Create(path.c_str(), 0, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write(bytes.data(), uint32_t(bytes.size())), bytes.size());
  CloseFile(file);
}

// Moves the file's modification time by the given seconds.
inline void ShiftModificationTime(const std::string& path, int seconds) {
  wxFileName name(wxString::FromUTF8(path.c_str()));
  const wxDateTime t = name.GetModificationTime() + wxTimeSpan::Seconds(seconds);
  ASSERT_TRUE(name.SetTimes(&t, &t, nullptr));
}

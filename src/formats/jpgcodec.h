// JPEG (JFIF) files through libjpeg: baseline, quality 100, with ICC profile, resolution and
// EXIF/IPTC/XMP metadata carried from source to output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FormatCodec;

FormatCodec* NewJpgCodec();

// ICC profiles in APP2 markers: each marker's data is "ICC_PROFILE", a zero byte, a sequence
// number from 1, the marker count, then at most kIccBytesPerMarker profile bytes.
constexpr size_t kIccMarkerHeader = 14;
constexpr size_t kIccBytesPerMarker = 65519;

// One APP2 marker's data as kept by the decoder.
struct IccMarker {
  const uint8_t* data;
  size_t size;
};

// Joins the profile pieces of the given APP2 markers, which may come in any order. Answers
// false (out cleared) when the markers hold no profile or an inconsistent set: counts that
// differ, a sequence number of 0, above the count or repeated, or a missing piece. Markers
// without the ICC signature are ignored.
bool JoinIccMarkers(const std::vector<IccMarker>& markers, std::vector<uint8_t>& out);

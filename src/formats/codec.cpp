#include "formats/codec.h"

#include <lcms2.h>

#include <mutex>

#include "image/convert.h"
#include "util/duzfile.h"
#include "util/duzthread.h"

// ---- FormatCodec ----

bool FormatCodec::CanRead() const {
  FormatDecoder* decoder = NewDecoder();
  delete decoder;
  return decoder != nullptr;
}

bool FormatCodec::CanWrite() const {
  FormatEncoder* encoder = NewEncoder();
  delete encoder;
  return encoder != nullptr;
}

// ---- FormatBase, FormatDecoder ----

FormatBase::~FormatBase() {
  delete m_info;
}

FormatDecoder::~FormatDecoder() {
  delete m_rowBuffer;
  ReleaseNativeTransform();
}

bool FormatDecoder::ReadRowAs(PixelRow& row) {
  if (!m_nativeFormat.IsValid()) return ReadRow(m_rowCounter, row);
  PixelRow native(row.width, m_nativeFormat);
  if (!native.IsValid() || !ReadRow(m_rowCounter, native)) return false;
  if (m_nativeProfile.empty() || !ConvertThroughProfile(native, row)) ConvertRow(native, row);
  return true;
}

void FormatDecoder::ReleaseNativeTransform() {
  if (m_nativeTransform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_nativeTransform));
  m_nativeTransform = nullptr;
  m_transformFailed = false;
}

bool FormatDecoder::ConvertThroughProfile(const PixelRow& native, PixelRow& row) {
  const bool wide = m_nativeFormat.IsType(PixelCmyk64);
  if ((!wide && !m_nativeFormat.IsType(PixelCmyk32)) || !native.data || !row.data ||
      !row.format.IsType(wide ? PixelRgb48 : PixelRgb24))
    return false;
  // Every conversion that is not a plain copy goes under the one colour lock, as ConvertPixels'.
  DUZ_LOCK(globalLcmsLock);
  if (!m_nativeTransform && !m_transformFailed) {
    cmsHPROFILE cmyk =
        cmsOpenProfileFromMemTHR(nullptr, m_nativeProfile.data(), cmsUInt32Number(m_nativeProfile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(nullptr);
    if (cmyk && srgb) {
      // Rows of type 24-bit / 48-bit RGB hold blue first.
      m_nativeTransform =
          cmsCreateTransformTHR(nullptr, cmyk, wide ? TYPE_CMYK_16 : TYPE_CMYK_8, srgb, wide ? TYPE_BGR_16 : TYPE_BGR_8,
                                INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    }
    if (cmyk) cmsCloseProfile(cmyk);
    if (srgb) cmsCloseProfile(srgb);
    m_transformFailed = !m_nativeTransform;
  }
  if (!m_nativeTransform) return false;
  const uint32_t width = native.width < row.width ? native.width : row.width;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(m_nativeTransform), native.data, row.data, width);
  return true;
}

bool IsCmykProfile(const void* bytes, uint32_t size) {
  if (!bytes || size == 0) return false;
  cmsHPROFILE profile = cmsOpenProfileFromMemTHR(nullptr, bytes, size);
  if (!profile) return false;
  // A profile that can take CMYK in: device profiles with a table for some intent (a bare
  // CMYK header without tables converts nothing). The header's signatures are held as numbers:
  // Little CMS hands them out as enumerations, but they are whatever the file says, and an
  // enumeration holding a value it does not name is undefined behaviour.
  const uint32_t kind = cmsGetDeviceClass(profile);
  bool cmyk = cmsGetColorSpace(profile) == cmsSigCmykData && kind != cmsSigLinkClass && kind != cmsSigAbstractClass &&
              kind != cmsSigNamedColorClass;
  bool tables = false;
  for (cmsUInt32Number intent = INTENT_PERCEPTUAL; cmyk && intent <= INTENT_ABSOLUTE_COLORIMETRIC; ++intent)
    tables = tables || cmsIsIntentSupported(profile, intent, LCMS_USED_AS_INPUT);
  cmyk = cmyk && tables;
  cmsCloseProfile(profile);
  return cmyk;
}

const std::vector<uint8_t>& SrgbProfileBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(nullptr);
    cmsUInt32Number size = 0;
    if (srgb && cmsSaveProfileToMem(srgb, nullptr, &size) && size > 0) {
      out.resize(size);
      if (!cmsSaveProfileToMem(srgb, out.data(), &size)) out.clear();
    }
    if (srgb) cmsCloseProfile(srgb);
    return out;
  }();
  return bytes;
}

// ---- Messages ----

namespace {
std::mutex g_messageMutex;
string g_lastMessage;
}  // namespace

void SetLastCodecMessage(const char* text) {
  std::lock_guard<std::mutex> lock(g_messageMutex);
  g_lastMessage = text;
}

string GetLastCodecMessage() {
  std::lock_guard<std::mutex> lock(g_messageMutex);
  return g_lastMessage;
}

void ClearLastCodecMessage() {
  SetLastCodecMessage("");
}

bool ReportError(const FormatBase* object, int code, const char* text) {
  if (!object || object->m_reportErrors) SetLastCodecMessage(text);
  return code != CodecError;
}

bool WriteAll(FormatBase* object, const void* bytes, uint32_t count) {
  if (!object || !object->m_file) return false;
  return object->m_file->Write(bytes, count) == count;
}

// ---- ICC profile ----

bool ProfileMatchesFormat(const ImageInfo& info) {
  if (!info.HasIccProfile()) return false;
  cmsHPROFILE profile = cmsOpenProfileFromMemTHR(nullptr, info.GetIccProfile(), info.GetIccProfileSize());
  if (!profile) return false;
  // A number, not the enumeration: the file's colour space may be any value (see IsCmykProfile).
  const uint32_t space = cmsGetColorSpace(profile);
  cmsCloseProfile(profile);
  // Alpha does not change what a profile describes: an RGB profile fits ARGB pixels too, so
  // pictures with transparency keep their profile.
  int model = info.GetPixelFormat().GetColorModel(false);
  switch (space) {
    case cmsSigLabData:
      return model == ColorModelLab;
    case cmsSigRgbData:
      return model == ColorModelRgb || model == ColorModelBgr;
    case cmsSigGrayData:
      return model == ColorModelGray;
    case cmsSigCmykData:
    case cmsSigCmyData:
      return model == ColorModelCmyk;
    default:
      return false;
  }
}

bool ProfileMatchesFormat(const FormatEncoder* encoder) {
  return encoder && encoder->m_info && ProfileMatchesFormat(*encoder->m_info);
}

// ---- Pixel formats ----

void SetDecodedInfo(FormatDecoder* decoder, uint32_t width, uint32_t height, double xRes, double yRes,
                    const PixelFormat& format) {
  if (!decoder) return;
  if (!decoder->m_info) decoder->m_info = new ImageInfo;
  ImageInfo& info = *decoder->m_info;
  info.width = width;
  info.height = height;
  info.xRes = xRes;
  info.yRes = yRes;
  if (format.GetColorModel(true) <= ColorModelArgb) {
    decoder->m_nativeFormat = PixelFormat();
    info.SetPixelFormat(format);
  } else {
    // CMYK and Lab pictures are handed out as RGB; ReadRowAs converts every row.
    decoder->m_nativeFormat = format;
    info.SetPixelFormat(format.WithColorModel(ColorModelRgb));
  }
  decoder->ReleaseNativeTransform();
  decoder->m_nativeProfile.clear();
  if ((format.IsType(PixelCmyk32) || format.IsType(PixelCmyk64)) && info.HasIccProfile() &&
      IsCmykProfile(info.GetIccProfile(), info.GetIccProfileSize())) {
    // The rows leave in sRGB, and so the picture's profile is sRGB from here on.
    const std::vector<uint8_t>& srgb = SrgbProfileBytes();
    if (!srgb.empty()) {
      decoder->m_nativeProfile.assign(info.GetIccProfile(), info.GetIccProfile() + info.GetIccProfileSize());
      info.SetIccProfile(srgb.data(), uint32_t(srgb.size()), "sRGB");
    }
  }
  if (info.alphaKind == 255 && info.GetPixelFormat().HasAlpha()) info.alphaKind = 1;
}

namespace {
// Cost of storing a picture of one colour model (row) in another (column); index 0 is the
// paletted model.
const uint8_t kModelCost[8][8] = {
    // pal gray agray RGB BGR ARGB CMYK Lab
    {9, 3, 4, 0, 0, 1, 5, 8},  // paletted
    {9, 0, 1, 2, 2, 3, 5, 8},  // gray
    {9, 2, 0, 3, 3, 1, 5, 8},  // alpha-gray
    {9, 4, 5, 0, 0, 1, 3, 8},  // RGB
    {9, 4, 5, 0, 0, 2, 3, 8},  // BGR
    {9, 5, 4, 1, 2, 0, 3, 8},  // ARGB
    {9, 4, 5, 1, 3, 2, 0, 8},  // CMYK
    {9, 5, 6, 1, 2, 3, 4, 0},  // Lab
};

int ModelCost(int from, int to) {
  if (from < ColorModelPaletted || from > ColorModelLab || to < ColorModelPaletted || to > ColorModelLab) return 999;
  return kModelCost[from - 1][to - 1];
}
}  // namespace

PixelFormat ChoosePixelFormat(const PixelFormat& source, const PixelFormat* candidates, int count) {
  if (count <= 0 || !candidates) return source;
  if (count == 1 && candidates[0].IsType(PixelNone)) return source;
  const int sourceModel = source.GetColorModel(true);
  const int sourceBits = source.GetBitsPerSample();
  int best = -1;
  int64_t bestKey = 0;
  for (int i = 0; i < count; ++i) {
    const PixelFormat& candidate = candidates[i];
    if (candidate == source) return candidate;
    int model = candidate.GetColorModel(true);
    if (model > ColorModelArgb) continue;
    int d = candidate.GetBitsPerSample() - sourceBits;
    if (d < 0) d += 256;
    int64_t key = int64_t(ModelCost(sourceModel, model)) * 65536 + d;
    if (best < 0 || key < bestKey) {
      best = i;
      bestKey = key;
    }
  }
  return candidates[best < 0 ? 0 : best];
}

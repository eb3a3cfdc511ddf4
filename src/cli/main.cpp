// magnora-cli: resizes photographs from the command line with the same document and resize job
// as the wizard, so every resize it makes is the one the wizard would make.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "cli/cliargs.h"
#include "formats/codec.h"
#include "formats/metadata.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "methods/filtertessel.h"
#include "methods/filtertesselxl.h"
#include "methods/registry.h"
#include "resize/filterdoc.h"
#include "resize/jobsignals.h"
#include "resize/resizers.h"
#include "resize/sourceimage.h"
#include "util/duzthread.h"
#include "util/memorylimit.h"
#include "util/version.h"

namespace {

const char kUsage[] =
    "Usage: magnora-cli [options] INPUT... [-o OUTPUT | --output-dir DIR]\n"
    "  --width V[UNIT]  --height V[UNIT]     UNIT: px (default), %, mm, cm, in, pica, pt\n"
    "  --resolution V[UNIT]                  UNIT: dpi (default), dpcm, %\n"
    "  --method tessel|tesselxl              default tessel\n"
    "  --preset NAME                         default: the method's first listed preset\n"
    "  --set KEY=VALUE   (repeatable)        a method setting by its key (below); KEY=off\n"
    "                                        switches it off\n"
    "  --reduce-noise                        Tessel XL with \"Reduce noise/artifacts\"\n"
    "  --crop X,Y,W,H  --rotate 90|180|270  --flip h|v   (after the picture is turned\n"
    "                                        upright by its EXIF orientation)\n"
    "  --keep-orientation                    keep the pixels as stored and carry the EXIF\n"
    "                                        orientation into the output\n"
    "  --format EXT      --force (replace an existing output)      --quiet\n"
    "  --memory-limit N[K|M|G]               most memory for a decoded input (default: a quarter\n"
    "                                        of the machine's, or MAGNORA_MEMORY_LIMIT)\n"
    "  --list-presets    --version    --help\n"
    "\n"
    "Method settings (--set KEY=VALUE). A number switched off with KEY=off counts as 0, which\n"
    "turns its effect off; nousm=off and aa=off turn the switch off.\n"
    "  tessel:\n"
    "    nousm  unsharp masking after resampling: 1 on, 0 off\n"
    "    in     unsharp masking intensity, 0 to 5 (0: no sharpening)\n"
    "    ra     unsharp masking radius in pixels, 0 to 10 (0: no sharpening)\n"
    "    de     artificial detail: fine texture added where the picture has some, 0 to 100\n"
    "    st     edge strength: how much edges are smoothed and pushed toward their\n"
    "           neighbourhood's extremes, 0 to 100 (0: plain Lanczos interpolation)\n"
    "    se     sensitivity: how far around each pixel the contrast curve looks, 0 to 100\n"
    "           (0: no contrast curve)\n"
    "    aa     staircase anti-aliasing of diagonal edges: 1 on, 0 off\n"
    "  tesselxl:\n"
    "    nousm, in, ra  unsharp masking as for tessel (intensity and radius x 0.75)\n"
    "    sh     sharpness of the interpolation, 0 (smooth B-spline) to 100 (Catmull-Rom)\n"
    "    de     film grain, 0 to 100 (0: none)\n"
    "    eb     edge boost: contrast across edges, 0 to 100 (0: none)\n"
    "    db     detail boost: local contrast of fine detail, 0 to 100 (0: none)\n";

const char kReduceNoisePreset[] = "Reduce noise/artifacts";

enum { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

void Complain(const std::string& text) {
  std::fprintf(stderr, "magnora-cli: %s\n", text.c_str());
}

std::string Utf8(const wxString& s) {
  return std::string(s.utf8_str());
}
wxString FromUtf8(const std::string& s) {
  return wxString::FromUTF8(s.c_str());
}

// The toolkit's error log on stderr; counts what it printed, so that a failed resize is not
// reported twice.
class CliLog : public wxLog {
public:
  int errors = 0;

protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level > wxLOG_Warning) return;
    if (level <= wxLOG_Error) ++errors;
    Complain(Utf8(msg));
  }
};

// ---- Method ----

int FindMethodByKey(const std::string& key) {
  for (int i = 0; i < GetMethodCount(); ++i)
    if (Filter* m = GetMethod(i))
      if (Utf8(m->GetKey()) == key) return i;
  return -1;
}

// The method with its preset and settings, as the size page would hand it to the document;
// null with a message for a usage error.
std::unique_ptr<Filter> BuildMethod(const CliOptions& options, std::string& error) {
  const std::string key = options.reduceNoise ? "tesselxl" : options.method.empty() ? "tessel" : options.method;
  const int index = FindMethodByKey(key);
  if (index < 0) {
    error = "unknown method '" + key + "' (tessel or tesselxl)";
    return nullptr;
  }
  std::unique_ptr<Filter> method(CreateMethod(index));
  if (!method) {
    error = "the method '" + key + "' cannot be made";
    return nullptr;
  }
  const std::string presetName = options.reduceNoise ? kReduceNoisePreset : options.preset;
  if (!presetName.empty()) {
    mgMethodPreset* preset = FindPreset(index, FromUtf8(presetName));
    if (!preset) preset = FindPreset(index, FromUtf8(presetName), true);
    if (!preset) {
      error = "unknown preset '" + presetName + "' for " + key + " (see --list-presets)";
      return nullptr;
    }
    for (int i = 0; i < preset->GetValueCount(); ++i) method->SetFrom(i, preset->values[size_t(i)]);
  }
  const DynList<FilterSettingInfo>* infos = GetSettingInfos(index);
  for (const auto& setting : options.settings) {
    int found = -1;
    for (int i = 0; infos && i < int(infos->GetCount()); ++i)
      if (!(*infos)[i]->key.empty() && Utf8((*infos)[i]->key) == setting.first) found = i;
    if (found < 0) {
      error = "the method " + key + " has no setting '" + setting.first + "' (see --list-presets)";
      return nullptr;
    }
    const FilterSettingInfo& info = *(*infos)[found];
    if (setting.second == "off") {
      method->SetValueState(found, 0);
      continue;
    }
    char* end = nullptr;
    const double value = std::strtod(setting.second.c_str(), &end);
    if (end == setting.second.c_str() || *end || !std::isfinite(value) || value < info.minimum ||
        value > info.maximum) {
      char range[64];
      std::snprintf(range, sizeof range, "%g to %g", double(info.minimum), double(info.maximum));
      error = "bad value '" + setting.second + "' for " + setting.first + " (" + range + ", or off)";
      return nullptr;
    }
    method->SetValue(found, 1, float(value));
  }
  return method;
}

void ListPresets(const CliOptions& options) {
  for (int index = 0; index < GetMethodCount(); ++index) {
    Filter* method = GetMethod(index);
    const std::string key = Utf8(method->GetKey());
    if (options.reduceNoise && key != "tesselxl") continue;
    if (!options.method.empty() && key != options.method) continue;
    std::printf("%s (%s):\n", key.c_str(), Utf8(method->GetName()).c_str());
    for (mgMethodPreset* preset : ListedPresets(index)) std::printf("  %s\n", Utf8(preset->name).c_str());
    std::string keys;
    if (const DynList<FilterSettingInfo>* infos = GetSettingInfos(index))
      for (FilterSettingInfo* info : *infos)
        if (!info->key.empty()) keys += " " + Utf8(info->key);
    std::printf("  settings:%s\n", keys.c_str());
  }
}

// ---- Output name and format ----

bool IsWritable(const std::string& extension) {
  FormatCodec* codec = FindCodecByExtension(extension.c_str());
  return codec && !codec->IsHidden() && codec->CanWrite();
}

// The output path and format for an input, as the output page would propose them; false with
// a message when no format can be written.
bool ChooseOutput(const CliOptions& options, const std::string& input, wxFileName& output, std::string& format,
                  std::string& error) {
  const bool named = !options.output.empty();
  if (named) {
    output = wxFileName(FromUtf8(options.output));
  } else {
    // "photo.jpg" becomes "photo-Resized.jpg", beside the input or in the output folder.
    output = wxFileName(FromUtf8(input));
    output.SetName(output.GetName() + "-Resized");
    if (!options.outputDir.empty()) output.SetPath(FromUtf8(options.outputDir));
  }
  output.MakeAbsolute();
  const std::string extension = Utf8(output.GetExt());
  if (!options.format.empty()) {
    format = options.format;
    if (!IsWritable(format)) {
      error = "cannot write the format '" + format + "'";
      return false;
    }
    if (!named) output.SetExt(FromUtf8(format));
  } else if (IsWritable(extension)) {
    format = extension;
  } else if (named && !extension.empty()) {
    error = "cannot write '" + extension + "' files; choose another name or --format";
    return false;
  } else {
    // Like the output page: a name without a writable extension gets a BMP file.
    format = "bmp";
    if (!named) output.SetExt("bmp");
  }
  // An output folder that does not exist yet is made, as a user of --output-dir expects.
  if (!options.outputDir.empty() && !wxFileName::DirExists(output.GetPath())) {
    wxLogNull quiet;
    if (!wxFileName::Mkdir(output.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) {
      error = "cannot create the folder '" + Utf8(output.GetPath()) + "'";
      return false;
    }
  }
  return true;
}

// The output of an input as a key that two spellings of one place share: the folder's real path
// and the name.
std::string OutputKey(const wxFileName& output) {
  const std::string folder = Utf8(output.GetPath());
  char* real = ::realpath(folder.c_str(), nullptr);
  std::string key = real ? real : folder;
  std::free(real);
  return key + "/" + Utf8(output.GetFullName());
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// ---- Progress ----

std::string FormatDuration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%d:%02d", int(seconds / 60), int(seconds % 60));
  return text;
}

void DrawProgress(const std::string& name, float fraction, int64_t elapsedMs) {
  const int kBar = 30;
  fraction = std::min(std::max(fraction, 0.0f), 1.0f);
  const int filled = int(fraction * kBar);
  std::string bar(size_t(filled), '=');
  if (filled < kBar) bar += '>';
  bar.resize(kBar, ' ');
  std::string left = "--:--";
  if (fraction > 0.01f && elapsedMs > 500)
    left = FormatDuration(int64_t(double(elapsedMs) * (1 - fraction) / fraction / 1000 + 0.5));
  std::fprintf(stderr, "\r%s [%s] %3d%%  %s left ", name.c_str(), bar.c_str(), int(fraction * 100), left.c_str());
  std::fflush(stderr);
}

// The wizard's job, which also tells a waiting thread the moment it has finished.
class CliResizer : public WizardResizer {
public:
  // Whether the job finished within `timeout`.
  bool WaitUntilFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_finishedSignal.wait_for(hold, timeout, [this] { return m_finished; });
  }

private:
  void OnFinished() override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_finished = true;
    }
    m_finishedSignal.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_finishedSignal;
  bool m_finished = false;
};

// ---- One resize ----

// claimed: the outputs of the inputs before this one; a second input with the same output is
// refused, so that one run never replaces a picture it has just made.
bool Resize(const std::string& input, const Filter& method, const CliOptions& options, CliLog& log,
            std::set<std::string>& claimed) {
  const int errorsBefore = log.errors;
  auto fail = [&](const std::string& text) {
    wxLog::FlushActive();
    if (!text.empty()) Complain(text);
    return false;
  };

  ResampleJobMain doc;
  doc.SetUprightOnOpen(!options.keepOrientation);
  if (!doc.SetSourceFile(FromUtf8(input))) return fail("");

  // Crop, orientation and mirror go first: the size asked for is that of the result.
  if (options.crop) {
    const IntSize view = GetCroppedSize(doc.GetSourceRecord());
    // The crop works in whole pixels: a smaller rectangle would be dropped without a word.
    if (options.cropWidth < 1 || options.cropHeight < 1) return fail("the crop rectangle must be at least 1 x 1 pixel");
    if (options.cropX + options.cropWidth > view.x || options.cropY + options.cropHeight > view.y)
      return fail("the crop rectangle lies outside the " + std::to_string(view.x) + " x " + std::to_string(view.y) +
                  " image '" + input + "'");
    doc.Crop(
        FloatRect(float(options.cropX), float(options.cropY), float(options.cropWidth), float(options.cropHeight)));
  }
  if (options.rotate == 90 || options.rotate == 180) doc.RotateRight();
  if (options.rotate == 180) doc.RotateRight();
  if (options.rotate == 270) doc.RotateLeft();
  if (options.flip == 'h') doc.FlipHorizontal();
  if (options.flip == 'v') doc.FlipVertical();

  // One side keeps the proportions, both sides are set independently.
  doc.ClearSizeRequests();
  auto request = [&doc](const CliQuantity& q, bool width) {
    const bool print = UnitCategory(q.unit) == CategoryLength;
    if (width)
      print ? doc.SetPrintWidth(q.unit, q.value) : doc.SetPixelWidth(q.unit, q.value);
    else
      print ? doc.SetPrintHeight(q.unit, q.value) : doc.SetPixelHeight(q.unit, q.value);
  };
  if (options.width.given) request(options.width, true);
  if (options.height.given) request(options.height, false);
  if (options.width.given && options.height.given)
    doc.SetProportionMode(ProportionFree);
  else if (options.width.given)
    doc.SetProportionMode(ProportionByWidth);
  else if (options.height.given)
    doc.SetProportionMode(ProportionByHeight);
  if (options.resolution.given) doc.SetResolution(options.resolution.unit, options.resolution.value);
  doc.SetMethod(&method);

  wxFileName output;
  std::string format, error;
  if (!ChooseOutput(options, input, output, format, error)) return fail(error);
  const std::string outputPath = Utf8(output.GetFullPath());
  if (!claimed.insert(OutputKey(output)).second)
    return fail("'" + input + "' would be written to '" + outputPath +
                "', the output of an earlier input of this run; it was skipped and that file was left unchanged");
  // A folder at the output path is the job's to refuse, before it computes anything.
  struct stat existing;
  const bool existed = ::lstat(outputPath.c_str(), &existing) == 0;
  if (existed && !S_ISDIR(existing.st_mode) && !options.force)
    return fail("'" + outputPath + "' already exists; use --force to replace it");
  const std::string kept = existed ? "'" + outputPath + "' was left unchanged" : "no file was written";
  doc.SetOutputPath(output);
  doc.SetOutputFormat(FromUtf8(format));

  unsigned width = 0, height = 0;
  doc.GetOutputPixelSize(width, height);
  // A size beyond the limit per side is refused before any work, with the largest size of the
  // same proportions that can be made.
  double wantedWidth = 0, wantedHeight = 0;
  doc.GetRequestedPixelSize(wantedWidth, wantedHeight);
  const double larger = std::max(wantedWidth, wantedHeight);
  if (!(larger <= kMaxOutputSide + 1e-6)) {
    const double f = std::isfinite(larger) ? kMaxOutputSide / larger : 0;
    const double fitWidth = std::max(1.0, std::ceil(wantedWidth * f - 1e-6));
    const double fitHeight = std::max(1.0, std::ceil(wantedHeight * f - 1e-6));
    char text[200];
    std::snprintf(text, sizeof text,
                  "the requested size %.15g x %.15g pixels is beyond the limit of %.0f pixels per side; "
                  "the largest size that fits with these proportions is %.0f x %.0f",
                  std::ceil(wantedWidth - 1e-6), std::ceil(wantedHeight - 1e-6), kMaxOutputSide, fitWidth, fitHeight);
    return fail(std::string(text) + "; " + kept);
  }
  const bool bar = !options.quiet && isatty(STDERR_FILENO);
  const std::string name = Utf8(wxFileName(FromUtf8(input)).GetFullName());

  // The wizard's job on its worker thread, watched from here as the confirmation page does.
  ClearLastCodecMessage();
  CliResizer job;
  job.StartJob(&doc, nullptr);
  // The bar is redrawn about every 100 ms; the end of the job wakes this thread at once.
  const auto kBarInterval = std::chrono::milliseconds(100);
  while (job.IsJobRunning()) {
    if (job.WaitUntilFinished(kBarInterval)) {
      // The worker is past its last step and about to end.
      while (job.IsJobRunning()) DuzThread::Sleep(1);
      break;
    }
    float overall = 0, pass = 0;
    if (bar && job.GetProgress(overall, pass)) DrawProgress(name, overall, job.GetElapsedMs());
  }
  if (bar) {
    DrawProgress(name, job.Succeeded() ? 1.0f : 0.0f, job.GetElapsedMs());
    std::fputc('\n', stderr);
  }
  wxLog::FlushActive();
  if (!job.Succeeded()) {
    // The job's own messages say what was kept.
    if (log.errors != errorsBefore) return false;
    if (job.IsAborted() && GetJobStopSignal() != 0)
      return fail(std::string("stopped by ") + SignalName(GetJobStopSignal()) + "; " + kept);
    const std::string codec = Utf8(wxString::FromUTF8(GetLastCodecMessage().c_str()));
    return fail((codec.empty() ? "resizing '" + input + "' failed" : codec) + "; " + kept);
  }
  if (!options.quiet) std::printf("%s -> %s (%u x %u)\n", input.c_str(), outputPath.c_str(), width, height);
  return true;
}

// What the application does at start: names, metadata library, codecs, methods, language.
struct Engine {
  FilterTessel tessel;
  FilterTesselXl tesselXl;

  Engine() {
    wxTheApp->SetVendorName(MAGNORA_VENDOR_NAME);
    wxTheApp->SetAppName(MAGNORA_APP_NAME);
    InitMetadataLibrary();
    RegisterAllCodecs();
    RegisterMethod(&tessel);    // index 0
    RegisterMethod(&tesselXl);  // index 1
    // The tool speaks English; its messages are the catalogue's keys. English is the
    // catalogue's state at start, so no toolkit locale is made: probing the system for one
    // takes longer than a small resize where no locales are installed.
  }
  ~Engine() {
    UnregisterAll();
    ClearCodecs();
    ReleaseLanguage();
    DisableThreading();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CliOptions options;
  std::string error;
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return ExitUsage;
  }
  if (!ParseCliArguments(args, options, error)) {
    Complain(error);
    std::fputs("Try 'magnora-cli --help'.\n", stderr);
    return ExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return ExitOk;
  }
  if (options.version) {
    std::printf("magnora-cli %s\n", MAGNORA_VERSION);
    return ExitOk;
  }

  if (options.memoryLimit) SetMemoryLimit(options.memoryLimit);
  // Each input is resized once: its rows are decoded as the job reads them, so that decoding
  // and resampling overlap.
  SetSourcesReadOnce(true);
  wxInitializer toolkit(argc, argv);
  if (!toolkit.IsOk()) {
    Complain("the toolkit could not be initialised");
    return ExitFailed;
  }
  CliLog* log = new CliLog;
  delete wxLog::SetActiveTarget(log);
  int status = ExitOk;
  {
    Engine engine;
    if (options.listPresets) {
      if (!options.method.empty() && FindMethodByKey(options.method) < 0) {
        Complain("unknown method '" + options.method + "' (tessel or tesselxl)");
        status = ExitUsage;
      } else {
        ListPresets(options);
      }
    } else {
      std::unique_ptr<Filter> method = BuildMethod(options, error);
      if (!method) {
        Complain(error);
        status = ExitUsage;
      } else if (!options.format.empty() && !IsWritable(options.format)) {
        Complain("cannot write the format '" + options.format + "'");
        status = ExitUsage;
      } else {
        // SIGINT, SIGTERM and SIGHUP stop the running job at its next row; its temporary file
        // goes, and the tool ends with the status of that signal.
        InstallJobStopSignals();
        std::set<std::string> claimed;
        // One failure does not stop the others; the status tells that one failed.
        for (const std::string& input : options.inputs) {
          if (GetJobStopSignal() != 0) break;
          if (!Resize(input, *method, options, *log, claimed)) status = ExitFailed;
        }
        if (const int signal = GetJobStopSignal()) status = 128 + signal;
      }
    }
  }
  wxLog::FlushActive();
  delete wxLog::SetActiveTarget(nullptr);
  return status;
}

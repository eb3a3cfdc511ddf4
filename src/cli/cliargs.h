// The command line of magnora-cli: what the user asked for, checked for form only (whether a
// preset, a setting key or a format exists is checked once the registries are filled).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "resize/sizeunits.h"

// A size or resolution as given: the number and its unit.
struct CliQuantity {
  bool given = false;
  double value = 0;
  SizeUnit unit = UnitNone;
};

struct CliOptions {
  std::vector<std::string> inputs;
  std::string output;     // -o: one input only
  std::string outputDir;  // --output-dir
  CliQuantity width, height, resolution;
  std::string method;                                         // method key; empty: "tessel"
  std::string preset;                                         // empty: the method's first listed preset
  std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE in order
  bool reduceNoise = false;
  bool crop = false;
  double cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
  int rotate = 0;  // 0, 90, 180 or 270 degrees clockwise
  char flip = 0;   // 0, 'h' or 'v'
  // The pixels stay as stored and the output carries the source's orientation tag; without it
  // a picture with an EXIF orientation is turned upright first and tagged as upright.
  bool keepOrientation = false;
  std::string format;
  uint64_t memoryLimit = 0;  // --memory-limit in bytes; 0: the default
  bool force = false;
  bool quiet = false;
  bool listPresets = false;
  bool version = false;
  bool help = false;
};

// Parses the arguments after the program name. False with a message for a usage error.
bool ParseCliArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error);

// "800", "800px", "250%", "4in", ... for a width or height; "300", "300dpi", "118dpcm", "150%"
// for a resolution. False when the number or the unit is not understood or the number is not
// positive.
bool ParseCliSize(const std::string& text, CliQuantity& quantity);
bool ParseCliResolution(const std::string& text, CliQuantity& quantity);
